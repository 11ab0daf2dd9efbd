// Command-line splitting: the program-name rule for the first word, the
// modern C runtime rule for the arguments.
#include <hosted/cmdline.h>
#include <hosted/text.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::u16string>;

Words collect(WCHAR **argv, int argc)
{
    Words words;
    if (!argv)
        return words;
    for (int i = 0; i < argc; ++i)
        words.emplace_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    std::free(argv);
    return words;
}

Words split_command_line(const std::u16string& text)
{
    int argc = -1;
    WCHAR **argv = host_split_command_line(text.c_str(), &argc);
    EXPECT_NE(argv, nullptr);
    return collect(argv, argc);
}

Words split_arguments(const std::u16string& text)
{
    int argc = -1;
    WCHAR **argv = host_split_arguments(text.c_str(), &argc);
    EXPECT_NE(argv, nullptr);
    return collect(argv, argc);
}

struct Case {
    std::u16string text;
    Words words;
};

// C runtime rule, as host_split_arguments applies it.
const Case argument_cases[] = {
    {u"", {}},
    {u"   \t ", {}},
    {u"a b", {u"a", u"b"}},
    {u" a\t\tb  ", {u"a", u"b"}},
    {u"\"a b\" c", {u"a b", u"c"}},
    {u"\"\"", {u""}},
    {u"\"\" \"\"", {u"", u""}},
    {u"a\"b c\"d", {u"ab cd"}},
    {u"\\\"a", {u"\"a"}},
    {u"\\\\\"a b\"", {u"\\a b"}},
    {u"\\\\\\\"a", {u"\\\"a"}},
    {u"a\\\\b", {u"a\\\\b"}},
    {u"a\\", {u"a\\"}},
    {u"\"a\\\\\"", {u"a\\"}},
    {u"\"a\\\\\\\\\" b", {u"a\\\\", u"b"}},
    // A doubled mark inside quotes is one literal mark and quoting goes on.
    {u"\"a\"\"b c\"", {u"a\"b c"}},
    {u"\"\"\"\"", {u"\""}},
    // Outside quotes a doubled mark opens and closes an empty stretch.
    {u"a\"\"b", {u"ab"}},
    {u"\"unterminated x", {u"unterminated x"}},
    {u"a\nb", {u"a\nb"}},
    {u"\u00e9t\u00e9 \U0001F600", {u"\u00e9t\u00e9", u"\U0001F600"}},
};

TEST(CmdlineSplit, ArgumentsFollowTheRuntimeRule)
{
    for (const auto& c : argument_cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(split_arguments(c.text), c.words);
    }
}

TEST(CmdlineSplit, ProgramNameTakesQuotesAsTogglesAndBackslashesLiterally)
{
    const Case cases[] = {
        {u"", {u""}},
        {u"prog", {u"prog"}},
        {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
        {u"Z:\\dir\\\"x y\" a", {u"Z:\\dir\\x y", u"a"}},
        {u"a\\\\\"b c\" d", {u"a\\\\b c", u"d"}},
        {u"\"Z:\\bin\\sh\" ", {u"Z:\\bin\\sh"}},
        {u"p\\\" \"x y\"", {u"p\\ x", u"y"}},
        // The arguments after it are split by the runtime rule.
        {u"p \\\"a \"b\"\"c d\"", {u"p", u"\"a", u"b\"c d"}},
        // No skipping of leading blanks: the program name is empty.
        {u" a", {u"", u"a"}},
        {u"\"\" a", {u"", u"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(split_command_line(c.text), c.words);
    }
}

// The application name given with the command line: when the line begins
// with it in quotation marks as a word of its own, that word is the name
// whole, quotation marks in it included; otherwise the program-name rule.
TEST(CmdlineSplit, TheApplicationNameInQuotationMarksIsTheFirstWordWhole)
{
    struct {
        std::u16string app, text;
        Words words;
    } cases[] = {
        {u"Z:\\d\\e\" x \"z", u"\"Z:\\d\\e\" x \"z\" hello", {u"Z:\\d\\e\" x \"z", u"hello"}},
        {u"f\"g", u"\"f\"g\" \"hello world\"", {u"f\"g", u"hello world"}},
        {u"a\"b", u"\"a\"b\"", {u"a\"b"}},
        {u"a\"b", u"\"a\"b\"\tc", {u"a\"b", u"c"}},
        {u"plain", u"\"plain\" x", {u"plain", u"x"}},
        // Not the name as a word of its own: the program-name rule.
        {u"a\"b", u"\"a\"b\"c d", {u"abc d"}},
        {u"a\"b", u"\"a\"bc\" d", {u"abc d"}},
        {u"other", u"\"a\"b\" c", {u"ab c"}},
        {u"", u"\"\" c", {u"", u"c"}},
    };
    for (const auto& c : cases) {
        int argc = -1;
        WCHAR **argv = host_split_command_line_of(c.app.c_str(), c.text.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(collect(argv, argc), c.words);
    }
    int argc = -1;
    WCHAR **argv = host_split_command_line_of(nullptr, u"\"a b\" c", &argc);
    EXPECT_EQ(collect(argv, argc), (Words{u"a b", u"c"}));
}

TEST(CmdlineSplit, NullTextIsEmpty)
{
    int argc = -1;
    WCHAR **argv = host_split_arguments(nullptr, &argc);
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv[0], nullptr);
    std::free(argv);

    argv = host_split_command_line(nullptr, &argc);
    EXPECT_EQ(collect(argv, argc), Words{u""});
}

// Quotes an argument the way the launcher builds its parameter string:
// wrapped when empty or holding a blank, a mark after n backslashes as 2n+1
// backslashes and the mark, a trailing run doubled only inside the wrapping.
std::u16string quote(const std::u16string& arg)
{
    bool wrap = arg.empty() || arg.find_first_of(u" \t") != std::u16string::npos;
    std::u16string out;
    if (wrap)
        out += u'"';
    size_t run = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++run;
        } else {
            if (c == u'"')
                out.append(run + 1, u'\\');
            run = 0;
        }
        out += c;
    }
    if (wrap) {
        out.append(run, u'\\');
        out += u'"';
    }
    return out;
}

TEST(CmdlineSplit, QuotedArgumentsRoundTrip)
{
    const char16_t alphabet[] = {u'a',  u'b',  u' ',      u'\t',     u'"',   u'\\',
                                 u'\\', u'\n', u'\u00e9', u'\u4e2d', 0xdc80, 0xdcff};
    std::mt19937 rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        Words args(rng() % 6);
        for (auto& arg : args) {
            size_t len = rng() % 9;
            for (size_t i = 0; i < len; ++i)
                arg += alphabet[rng() % std::size(alphabet)];
        }
        std::u16string line = u"\"Z:\\some dir\\prog\"";
        for (const auto& arg : args)
            line += u" " + quote(arg);

        Words expected{u"Z:\\some dir\\prog"};
        expected.insert(expected.end(), args.begin(), args.end());
        ASSERT_EQ(split_command_line(line), expected) << "round " << round;
    }
}

// A word passed on as it came points to the caller's string at the same
// place from the end, never the first word; any other word is a copy.
TEST(CmdlineSplit, WordsEqualToTheSharedStringsAtTheirPlacePointToThem)
{
    char *shared[] = {(char *)"lanvo", (char *)"/wait", (char *)"/unix", (char *)"/bin/x",
                      (char *)"a",     (char *)"b c",   (char *)"d"};
    struct SharedCase {
        const char16_t *text;
        int shared_count;
        std::vector<int> from;  // each word's index in shared, or -1 for a copy
    } cases[] = {
        {u"\"/bin/x\" a \"b c\" d", 7, {-1, 4, 5, 6}},
        {u"\"/bin/x\" a \"b c\" e", 7, {-1, 4, 5, -1}},
        {u"\"/bin/x\" a d", 7, {-1, -1, 6}},
        {u"lanvo /wait", 2, {-1, 1}},
        {u"p q lanvo", 1, {-1, -1, 0}},
        {u"p a", 0, {-1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        int argc = -1, wide_argc = -1;
        WCHAR *first = nullptr;
        WCHAR **wide = host_split_command_line_of(nullptr, c.text, &wide_argc);
        char **bytes =
            host_split_command_line_bytes(nullptr, c.text, &argc, &first, shared, c.shared_count);
        ASSERT_NE(wide, nullptr);
        ASSERT_NE(bytes, nullptr);
        ASSERT_EQ(argc, (int)c.from.size());
        for (int i = 0; i < argc; ++i) {
            char *expected = host_bytes_from_wide(wide[i], -1);
            EXPECT_STREQ(bytes[i], expected) << i;
            std::free(expected);
            if (c.from[i] >= 0)
                EXPECT_EQ(bytes[i], shared[c.from[i]]) << i;
            else
                for (char *s : shared)
                    EXPECT_NE(bytes[i], s) << i;
        }
        EXPECT_EQ(bytes[argc], nullptr);
        std::free(wide);
        std::free(bytes);
        std::free(first);
    }
}

}  // namespace

// The byte split gives the wide split's words, each converted by the host
// rule (lone surrogates included), and the first word wide.
TEST(CmdlineSplit, BytesMatchTheWideWords)
{
    struct {
        const char16_t *app, *text;
    } cases[] = {
        {u"/bin/echo", u"\"/bin/echo\" a b"},
        {nullptr, u"prog \"a b\" c\\\\\"d e\" \"\""},
        {u"a\"b", u"\"a\"b\"\tc"},
        {nullptr, u"x \xd800\"\xdc00\" \xd83d\xde00 \xdcff \xe9t\xe9"},
        {nullptr, u""},
        {nullptr, u"   "},
    };
    for (const auto& c : cases) {
        int wide_argc = -1, argc = -1;
        WCHAR **wide = host_split_command_line_of(c.app, c.text, &wide_argc);
        WCHAR *first = nullptr;
        char **bytes = host_split_command_line_bytes(c.app, c.text, &argc, &first, nullptr, 0);
        ASSERT_NE(wide, nullptr);
        ASSERT_NE(bytes, nullptr);
        ASSERT_EQ(argc, wide_argc);
        EXPECT_EQ(std::u16string(first), std::u16string(wide[0]));
        for (int i = 0; i < argc; ++i) {
            char *expected = host_bytes_from_wide(wide[i], -1);
            EXPECT_STREQ(bytes[i], expected) << i;
            std::free(expected);
        }
        EXPECT_EQ(bytes[argc], nullptr);
        std::free(wide);
        std::free(bytes);
        std::free(first);
    }
}
