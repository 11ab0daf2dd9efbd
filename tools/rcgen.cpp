// rcgen: the hosted build's resource compiler. Reads the launcher's resource
// script (the subset it uses: STRINGTABLE blocks under LANGUAGE statements)
// and writes a C++ source that defines host_string_table for user32's
// LoadStringW. Anything it does not understand stops the build with a
// message naming the file and line: a string that was silently dropped would
// only show up as a missing message at run time.
//
// Usage: rcgen <input.rc> <output.cpp>

#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Carries a finished message from fail up to main, which prints it and exits with 1. The place and
// the reason must already be in it, since main knows neither.
struct Failure {
    std::string message;
};

// Callers pass a path or path:line as where, giving text such as "a.rc:12: error: string too
// long". The noreturn mark matters: utf16_from_utf8 and parse_number leave variables unset on the
// branches that end here.
[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw Failure{where + ": error: " + what};
}

// Here where is the place to blame, not the file to read: for an included header it is the line of
// the #include in the script. The binary mode keeps the bytes as they are, and an empty file gives
// an empty string.
std::string read_file(const std::filesystem::path& path, const std::string& where)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(where, "cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// UTF-8 to UTF-16, rejecting anything that is not well-formed UTF-8
// (overlong forms, surrogates, values past U+10FFFF).
std::u16string utf16_from_utf8(const std::string& bytes, const std::string& where)
{
    std::u16string out;
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char lead = bytes[i];
        char32_t cp;
        int extra;
        // The lead byte settles the length and gives the top bits of the code point. Leads 0xc0
        // and 0xc1 are left out because they could only begin overlong forms, and 0xf5 and up
        // because they lie past U+10FFFF.
        if (lead < 0x80) {
            cp = lead;
            extra = 0;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            cp = lead & 0x1f;
            extra = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            cp = lead & 0x0f;
            extra = 2;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            cp = lead & 0x07;
            extra = 3;
        } else {
            fail(where, "invalid UTF-8 in a string");
        }
        // The last byte of the sequence sits at i + extra, so that index must exist before the
        // loop below reads it.
        if (i + extra >= bytes.size())
            fail(where, "truncated UTF-8 sequence in a string");
        for (int k = 1; k <= extra; k++) {
            unsigned char next = bytes[i + k];
            if ((next & 0xc0) != 0x80)
                fail(where, "invalid UTF-8 in a string");
            // Continuation bytes add six bits at a time. For the bytes c3 a9 the lead leaves 3,
            // and (3 << 6) | 0x29 gives 0xe9.
            cp = (cp << 6) | (next & 0x3f);
        }
        // The least code point that needs 0, 1, 2 or 3 extra bytes, indexed by extra. It catches
        // the overlong forms that the lead byte alone does not show: e0 80 80 decodes to 0, which
        // is below 0x800.
        static const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            fail(where, "invalid UTF-8 in a string");
        // Code points past the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is
        // 0xf600; its top ten bits, 0x3d, give 0xd83d and its low ten, 0x200, give 0xde00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

// End closes the token list, so the parser can look ahead without testing for the end of the
// vector.
enum class Tok { Ident, Number, String, Comma, LBrace, RBrace, End };

struct Token {
    Tok kind;
    std::string text;  // identifier, number as written, or the string's UTF-8 bytes
    // Set for Number tokens alone; an identifier gets its number from the defines when the parser
    // asks for it.
    unsigned long value = 0;
    int line = 0;
};

// Turns the script into tokens and a table of named numbers. Directives are carried out while
// tokenizing and leave no tokens behind. As the parser starts after load has finished, a name is
// known to it wherever in the script its #define or #include stands.
class Script {
  public:
    explicit Script(std::filesystem::path path) : path_(std::move(path)) {}

    // Must run before a Parser reads the tokens, and once per Script, because tokenize appends to
    // tokens_ without clearing it.
    void load()
    {
        std::string text = read_file(path_, path_.string());
        // A UTF-8 byte order mark is dropped here because tokenize would stop at its first byte as
        // an unexpected character.
        if (text.compare(0, 3, "\xef\xbb\xbf") == 0)
            text.erase(0, 3);
        tokenize(text);
    }

    const std::vector<Token>& tokens() const { return tokens_; }
    const std::map<std::string, unsigned long>& defines() const { return defines_; }
    std::string where(int line) const { return path_.string() + ":" + std::to_string(line); }

  private:
    // Blanks, comments and directives are consumed by the early continues; what gets past them
    // yields exactly one token or a failure. line counts line feeds as they are passed, including
    // those inside block comments, so that messages name the right line.
    void tokenize(const std::string& text)
    {
        size_t i = 0;
        int line = 1;
        // True until the line yields its first token. Blanks and comments leave it alone, so a
        // directive may be indented or follow a comment.
        bool line_start = true;
        while (i < text.size()) {
            char c = text[i];
            if (c == '\n') {
                line++;
                line_start = true;
                i++;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                i++;
                continue;
            }
            if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                while (i < text.size() && text[i] != '\n')
                    i++;
                continue;
            }
            if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                size_t close = text.find("*/", i + 2);
                if (close == std::string::npos)
                    fail(where(line), "unterminated comment");
                for (size_t k = i; k < close; k++)
                    if (text[k] == '\n')
                        line++;
                i = close + 2;
                continue;
            }
            if (c == '#') {
                if (!line_start)
                    fail(where(line), "'#' in the middle of a line");
                size_t end = text.find('\n', i);
                if (end == std::string::npos)
                    end = text.size();
                std::string directive = text.substr(i, end - i);
                if (!directive.empty() && directive.back() == '\\')
                    fail(where(line), "continued preprocessor lines are not supported");
                script_directive(directive, line);
                // Stops on the line feed, not after it, so that the top of the loop counts the
                // line and sets line_start again.
                i = end;
                continue;
            }
            line_start = false;
            // kind has no default: each branch below must set it before the token is pushed, or
            // fail.
            Token tok;
            tok.line = line;
            if (c == ',') {
                tok.kind = Tok::Comma;
                i++;
            } else if (c == '{') {
                tok.kind = Tok::LBrace;
                i++;
            } else if (c == '}') {
                tok.kind = Tok::RBrace;
                i++;
            } else if (c == '"') {
                tok.kind = Tok::String;
                // The helper fills tok.text with the unescaped bytes and returns the index to go
                // on from. A string cannot span lines, so line needs no change.
                i = string_literal(text, i, line, tok.text);
            } else if (isdigit(static_cast<unsigned char>(c))) {
                tok.kind = Tok::Number;
                size_t start = i;
                // Takes letters along with the digits so that a hex number or a suffix stays in
                // one piece, and a slip such as 12ab is reported by parse_number as a malformed
                // number, not split into 12 and ab.
                while (i < text.size() && isalnum(static_cast<unsigned char>(text[i])))
                    i++;
                tok.text = text.substr(start, i - start);
                tok.value = parse_number(tok.text, where(line));
            } else if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
                tok.kind = Tok::Ident;
                size_t start = i;
                while (i < text.size() &&
                       (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
                    i++;
                tok.text = text.substr(start, i - start);
            } else {
                fail(where(line), std::string("unexpected character '") + c + "'");
            }
            tokens_.push_back(tok);
        }
        tokens_.push_back(Token{Tok::End, "", 0, line});
    }

    // A quoted string with the escapes the script may use; returns the
    // index after the closing quotation mark. The text stays UTF-8 here.
    size_t string_literal(const std::string& text, size_t i, int line, std::string& out)
    {
        // Steps over the opening quotation mark, on which the caller leaves i.
        i++;
        for (;;) {
            if (i >= text.size() || text[i] == '\n')
                fail(where(line), "unterminated string (a line feed in a string is written \\n)");
            char c = text[i];
            if (c == '"') {
                // A doubled quotation mark stands for one inside the string. So "a""b" is a single
                // string holding a"b, while "a" "b" with a blank between is two strings, which the
                // parser joins to ab.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    out += '"';
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            if (c == '\\') {
                char e = i + 1 < text.size() ? text[i + 1] : '\0';
                switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                default:
                    fail(where(line), std::string("unsupported escape '\\") + e + "' in a string");
                }
                i += 2;
                continue;
            }
            // The comparison is made on the unsigned value, because bytes of a multi-byte UTF-8
            // character may be negative as plain char and must pass through here.
            if (c == '\r' || c == '\t' || (static_cast<unsigned char>(c) < 0x20))
                fail(where(line), "control character in a string (use an escape)");
            out += c;
            i++;
        }
    }

    // Reads decimal or 0x hex digits with an optional L at the end: 0x1FL loses its L, then 1 and
    // F give 1 * 16 + 15 = 31. A bare 0x is too short to count as hex, so its x fails as a decimal
    // digit.
    static unsigned long parse_number(const std::string& s, const std::string& where)
    {
        std::string digits = s;
        if (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l'))
            digits.pop_back();
        int base = 10;
        size_t start = 0;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            start = 2;
        }
        if (start >= digits.size())
            fail(where, "malformed number '" + s + "'");
        unsigned long value = 0;
        for (size_t k = start; k < digits.size(); k++) {
            char d = digits[k];
            int v;
            if (d >= '0' && d <= '9')
                v = d - '0';
            else if (base == 16 && d >= 'a' && d <= 'f')
                v = d - 'a' + 10;
            else if (base == 16 && d >= 'A' && d <= 'F')
                v = d - 'A' + 10;
            else
                fail(where, "malformed number '" + s + "'");
            value = value * base + v;
            // Tested after each digit, not at the end, so a long row of digits is refused as soon
            // as it passes 32 bits.
            if (value > 0xffffffffu)
                fail(where, "number too large '" + s + "'");
        }
        return value;
    }

    // Expects a directive that begins with '#' and drops that character, so "# define" and
    // "#define" give the same words. A lone '#' gives an empty list, which callers must check
    // before they look at the first word.
    static std::vector<std::string> words(const std::string& directive)
    {
        std::vector<std::string> out;
        std::istringstream in(directive.substr(1));
        std::string w;
        while (in >> w)
            out.push_back(w);
        return out;
    }

    void script_directive(const std::string& directive, int line)
    {
        std::vector<std::string> w = words(directive);
        if (w.empty())
            return;
        if (w[0] == "pragma") {
            // Only the UTF-8 code page: the script's bytes are read as UTF-8.
            std::string rest = directive.substr(directive.find("pragma") + 6);
            // Blanks are squeezed out before the comparison, so "code_page( 65001 )" is accepted
            // too.
            std::string squeezed;
            for (char c : rest)
                if (c != ' ' && c != '\t' && c != '\r')
                    squeezed += c;
            if (squeezed != "code_page(65001)")
                fail(where(line), "unsupported #pragma (only code_page(65001)): " + directive);
            return;
        }
        if (w[0] == "include") {
            include(directive, line);
            return;
        }
        if (w[0] == "define") {
            // The false means that a #define without a value is an error in the script itself; the
            // include guard form is for headers.
            define(w, where(line), false);
            return;
        }
        fail(where(line), "unsupported preprocessor directive: " + directive);
    }

    // A quoted name is looked up beside the script, whatever the current directory is. The names
    // the header defines go into the same table as the script's own.
    void include(const std::string& directive, int line)
    {
        size_t open = directive.find_first_of("\"<");
        if (open == std::string::npos)
            fail(where(line), "malformed #include: " + directive);
        if (directive[open] == '<')
            return;  // a system header: defines nothing the script uses
        size_t close = directive.find('"', open + 1);
        if (close == std::string::npos)
            fail(where(line), "malformed #include: " + directive);
        std::filesystem::path header =
            path_.parent_path() / directive.substr(open + 1, close - open - 1);
        std::string text = read_file(header, where(line));
        header_defines(header.string(), text);
    }

    // A header of ids: include guards and "#define NAME number", nothing else.
    void header_defines(const std::string& name, const std::string& text)
    {
        // The #ifndef and #endif lines are accepted but not evaluated: what stands between them is
        // read each time. Including a header twice is still fine, because define accepts a
        // repeated name with the same value.
        std::istringstream in(strip_comments(text, name));
        std::string raw;
        int line = 0;
        while (std::getline(in, raw)) {
            line++;
            std::string where_ = name + ":" + std::to_string(line);
            size_t first = raw.find_first_not_of(" \t\r");
            if (first == std::string::npos)
                continue;
            if (raw[first] != '#')
                fail(where_, "only preprocessor lines are understood in an included header");
            std::vector<std::string> w = words(raw.substr(first));
            if (w.empty())
                continue;
            if (w[0] == "define") {
                define(w, where_, true);
            } else if ((w[0] == "ifndef" && w.size() == 2) || (w[0] == "endif" && w.size() == 1)) {
                continue;
            } else {
                fail(where_, "unsupported directive in an included header: " + raw);
            }
        }
    }

    // Comments removed, line feeds kept so that line numbers still hold.
    static std::string strip_comments(const std::string& text, const std::string& name)
    {
        std::string out;
        size_t i = 0;
        while (i < text.size()) {
            if (text.compare(i, 2, "//") == 0) {
                while (i < text.size() && text[i] != '\n')
                    i++;
            } else if (text.compare(i, 2, "/*") == 0) {
                size_t close = text.find("*/", i + 2);
                if (close == std::string::npos)
                    fail(name, "unterminated comment");
                for (size_t k = i; k < close; k++)
                    if (text[k] == '\n')
                        out += '\n';
                out += ' ';
                i = close + 2;
            } else {
                out += text[i++];
            }
        }
        return out;
    }

    // Adds one name to defines_ from the words of its line: the keyword, the name and the number.
    // With guard_allowed a line of two words is skipped, so its name stays unknown to the parser.
    void define(const std::vector<std::string>& w, const std::string& where, bool guard_allowed)
    {
        if (w.size() == 2 && guard_allowed)
            return;  // an include guard
        if (w.size() != 3)
            fail(where, "#define must give a name and a number");
        std::string value = w[2];
        // Peels off nested parentheses, so ((5)) becomes 5. It works on a single word, so a value
        // with blanks inside the parentheses has already failed the word count above.
        while (value.size() > 2 && value.front() == '(' && value.back() == ')')
            value = value.substr(1, value.size() - 2);
        if (value.empty() || !isdigit(static_cast<unsigned char>(value[0])))
            fail(where, "#define " + w[1] + " is not a number");
        unsigned long v = parse_number(value, where);
        // emplace leaves an existing entry as it is, so the second value can be compared with the
        // first: the same number again is harmless, another one is an error.
        auto [it, added] = defines_.emplace(w[1], v);
        if (!added && it->second != v)
            fail(where, "#define " + w[1] + " redefined with another value");
    }

    std::filesystem::path path_;
    std::vector<Token> tokens_;
    std::map<std::string, unsigned long> defines_;
};

using StringKey = std::pair<unsigned, unsigned>;  // language id, string id

// Reads the tokens front to back with one token of lookahead and collects the strings by language
// and id. It keeps references into the Script, which must outlive it and have been loaded before
// parse is called.
class Parser {
  public:
    explicit Parser(const Script& script) : script_(script), toks_(script.tokens()) {}

    std::map<StringKey, std::u16string> parse()
    {
        while (peek().kind != Tok::End) {
            const Token& t = next();
            if (is_keyword(t, "LANGUAGE")) {
                // Stays in force for the tables that follow, until the next LANGUAGE statement at
                // this level.
                language_ = language_statement();
                have_language_ = true;
            } else if (is_keyword(t, "STRINGTABLE")) {
                string_table(t);
            } else {
                fail(script_.where(t.line),
                     "expected LANGUAGE or STRINGTABLE, found '" + t.text + "'");
            }
        }
        if (strings_.empty())
            fail(script_.where(1), "the script holds no strings");
        return strings_;
    }

  private:
    // Keywords ignore case, as they do for windres.
    static bool is_keyword(const Token& t, const char *word)
    {
        if (t.kind != Tok::Ident || t.text.size() != strlen(word))
            return false;
        for (size_t k = 0; k < t.text.size(); k++)
            if (toupper(static_cast<unsigned char>(t.text[k])) != word[k])
                return false;
        return true;
    }

    const Token& peek() const { return toks_[pos_]; }
    // Does not move past End, so peek and next stay inside the vector however often they are
    // called at the end of the script.
    const Token& next()
    {
        const Token& t = toks_[pos_];
        if (t.kind != Tok::End)
            pos_++;
        return t;
    }

    // Accepts a number or a defined name; what says in the message which kind of value was wanted.
    unsigned long value(const Token& t, const char *what)
    {
        if (t.kind == Tok::Number)
            return t.value;
        if (t.kind == Tok::Ident) {
            auto it = script_.defines().find(t.text);
            if (it != script_.defines().end())
                return it->second;
            fail(script_.where(t.line), std::string("unknown ") + what + " '" + t.text + "'");
        }
        fail(script_.where(t.line), std::string("expected ") + what);
    }

    unsigned language_statement()
    {
        const Token& p = next();
        unsigned long primary = value(p, "primary language");
        expect(Tok::Comma, "',' between the primary language and the sublanguage");
        const Token& s = next();
        unsigned long sub = value(s, "sublanguage");
        if (primary > 0x3ff)
            fail(script_.where(p.line), "primary language out of range");
        if (sub > 0x3f)
            fail(script_.where(s.line), "sublanguage out of range");
        // The primary language fills the low ten bits and the sublanguage the six above, which is
        // why the limits are 0x3ff and 0x3f. Primary 0x09 with sublanguage 0x01 gives 0x0409.
        return static_cast<unsigned>((sub << 10) | primary);
    }

    void expect(Tok kind, const char *what)
    {
        const Token& t = next();
        if (t.kind != kind)
            fail(script_.where(t.line), std::string("expected ") + what);
    }

    void string_table(const Token& keyword)
    {
        // Worked on as copies, so that a LANGUAGE between STRINGTABLE and its body holds for this
        // table alone and the next table gets the script's language again.
        unsigned lang = language_;
        bool have = have_language_;
        // Optional statements between STRINGTABLE and its body: only a
        // LANGUAGE of the table's own.
        while (is_keyword(peek(), "LANGUAGE")) {
            next();
            lang = language_statement();
            have = true;
        }
        if (!have)
            fail(script_.where(keyword.line), "STRINGTABLE before any LANGUAGE statement");
        const Token& open = next();
        if (open.kind != Tok::LBrace && !is_keyword(open, "BEGIN"))
            fail(script_.where(open.line), "expected '{' or BEGIN after STRINGTABLE");
        bool any = false;
        for (;;) {
            // Looks without consuming, because a token that does not close the table is the id
            // that entry reads itself.
            const Token& t = peek();
            if (t.kind == Tok::RBrace || is_keyword(t, "END")) {
                next();
                break;
            }
            if (t.kind == Tok::End)
                fail(script_.where(t.line), "STRINGTABLE not closed");
            entry(lang);
            any = true;
        }
        if (!any)
            fail(script_.where(keyword.line), "empty STRINGTABLE");
    }

    // One id, an optional comma and one or more strings, which are joined before the conversion to
    // UTF-16. Errors in the text are reported at the line of the id, even when the string goes on
    // over several lines.
    void entry(unsigned lang)
    {
        const Token& id_tok = next();
        unsigned long id = value(id_tok, "string id");
        if (id > 0xffff)
            fail(script_.where(id_tok.line), "string id out of range");
        if (peek().kind == Tok::Comma)
            next();
        if (peek().kind != Tok::String)
            fail(script_.where(peek().line), "expected the string for id " + std::to_string(id));
        std::string utf8;
        while (peek().kind == Tok::String)
            utf8 += next().text;
        std::u16string text = utf16_from_utf8(utf8, script_.where(id_tok.line));
        if (text.empty())
            fail(script_.where(id_tok.line), "empty string for id " + std::to_string(id));
        // The length is counted in UTF-16 units, so a character beyond U+FFFF counts as two.
        if (text.size() > 0xffff)
            fail(script_.where(id_tok.line), "string too long");
        // The key includes the language, so the same id may appear once per language, but not
        // twice in one language even across separate tables.
        auto [it, added] = strings_.emplace(StringKey{lang, static_cast<unsigned>(id)}, text);
        if (!added) {
            char buf[64];
            snprintf(buf, sizeof buf, "string id %lu defined twice for language 0x%04x", id, lang);
            fail(script_.where(id_tok.line), buf);
        }
    }

    const Script& script_;
    const std::vector<Token>& toks_;
    size_t pos_ = 0;
    unsigned language_ = 0;
    bool have_language_ = false;
    // Ordered by language and then by id, whatever the order in the script; generate writes the
    // table in this order.
    std::map<StringKey, std::u16string> strings_;
};

// A u"" literal that is pure ASCII: printable characters as they are,
// everything else escaped. Octal escapes never take more than three digits,
// so they cannot swallow a digit that follows.
std::string literal(const std::u16string& text)
{
    std::string out = "u\"";
    char buf[16];
    for (size_t i = 0; i < text.size(); i++) {
        char16_t c = text[i];
        // A line feed ends the current literal and opens another on the next source line; the
        // compiler joins adjacent literals again. Nothing is opened when the line feed is the last
        // character, and then the literal is already closed, which the test at the end allows for.
        if (c == '\n') {
            out += "\\n\"";
            if (i + 1 < text.size())
                out += "\n        u\"";
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (c < 0x80) {
            snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(c));
            out += buf;
        } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
                   text[i + 1] <= 0xdfff) {
            // Puts a surrogate pair together again, because a universal character name must not
            // name a surrogate: 0xd83d and 0xde00 give 0x10000 + 0xf400 + 0x200 = 0x1f600, written
            // \U0001F600. The extra i++ skips the second half.
            char32_t cp = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
            out += buf;
            i++;
        } else {
            // Exactly four hex digits, as the eight of \U above, so a digit that follows in the
            // text is not taken into the escape.
            snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    if (text.empty() || text.back() != '\n')
        out += '"';
    return out;
}

// Builds the whole source in memory. Only the file name of input goes into the heading, so the
// output is the same from whatever folder the script is read.
std::string generate(const std::map<StringKey, std::u16string>& strings, const std::string& input)
{
    std::string out;
    out += "/* Generated by rcgen from " + std::filesystem::path(input).filename().string() +
           "; edit the resource script instead. */\n";
    out += "#include <hosted/resource.h>\n\n";
    out += "const struct host_string_resource host_string_table[] = {\n";
    char head[64];
    for (const auto& [key, text] : strings) {
        // The limits set by the parser keep this within head: the language has at most four hex
        // digits, and the id and the length at most five decimal ones, which makes 35 characters.
        // The length leaves out the literal's terminating null.
        snprintf(head, sizeof head, "    {0x%04x, %u, %zu,\n        ", key.first, key.second,
                 text.size());
        out += head;
        out += literal(text);
        out += "},\n";
    }
    out += "};\n\n";
    out += "const unsigned host_string_table_size = " + std::to_string(strings.size()) + ";\n";
    return out;
}

void write_output(const std::filesystem::path& path, const std::string& text)
{
    // Written beside the target and renamed, so a failed run never leaves a
    // half-written table that a later build would take as current.
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            fail(path.string(), "cannot write " + tmp.string());
        out << text;
        // Closed by hand before the second test, because buffered text may reach the disk only now
        // and a full disk would show up no earlier.
        out.close();
        if (!out)
            fail(path.string(), "cannot write " + tmp.string());
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec)
        fail(path.string(), "cannot rename " + tmp.string() + ": " + ec.message());
}

}  // namespace

// Exits with 2 for wrong usage, 1 for a reported failure and 0 on success.
int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: rcgen <input.rc> <output.cpp>\n");
        return 2;
    }
    try {
        Script script(argv[1]);
        script.load();
        std::map<StringKey, std::u16string> strings = Parser(script).parse();
        // Reached once the whole script has been read and checked, so an error in the script
        // leaves an earlier output file untouched.
        write_output(argv[2], generate(strings, argv[1]));
    } catch (const Failure& f) {
        fprintf(stderr, "rcgen: %s\n", f.message.c_str());
        return 1;
    }
    return 0;
}
