// The generated string table, checked block by block: every language holds
// the three messages with their line structure, the messages that stay in
// English are the English ones byte for byte, the others are translations,
// and the translated usage texts keep the options and the column layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <windows.h>
#include <hosted/resource.h>

namespace {

// Other tests reach into this text by line number. Split at the line feeds, entries 3 and 4 are
// the two command forms, 6 is the options heading and 7 to 26 are the twenty options, so a line
// added or removed here also changes the indices in english_option_columns and TranslatedUsage.
const char16_t kEnglishUsage[] =
    u"Start a program, or open a document in the program normally used for files\n"
    u"with that suffix.\n"
    u"Usage:\n"
    u"lanvo [options] program_filename [...]\n"
    u"lanvo [options] document_filename\n"
    u"\n"
    u"Options:\n"
    u"\"title\"        Specifies the title of the child windows.\n"
    u"/d directory   Start the program in the specified directory.\n"
    u"/b             Don't create a new console for the program.\n"
    u"/i             Start the program with fresh environment variables.\n"
    u"/min           Start the program minimized.\n"
    u"/max           Start the program maximized.\n"
    u"/low           Start the program in the idle priority class.\n"
    u"/normal        Start the program in the normal priority class.\n"
    u"/high          Start the program in the high priority class.\n"
    u"/realtime      Start the program in the realtime priority class.\n"
    u"/abovenormal   Start the program in the abovenormal priority class.\n"
    u"/belownormal   Start the program in the belownormal priority class.\n"
    u"/node n        Start the program on the specified NUMA node.\n"
    u"/affinity mask Start the program with the specified affinity mask.\n"
    u"/machine arch  Force using a specific architecture (x86,arm,amd64,arm64).\n"
    u"/wait          Wait for the program to finish, then exit with its exit code.\n"
    u"/unix          Use a Unix filename and start the file like Windows Explorer.\n"
    u"/exec          Exec the specified file (for internal Velk usage).\n"
    u"/ProgIDOpen    Open a document using the specified progID.\n"
    u"/?             Display this help and exit.\n";
// The single line feed makes two lines; LineEndsAndCharacters requires both in every language and
// looks for ShellExecuteEx in the second.
const char16_t kEnglishLaunchFailed[] =
    u"Application could not be started, or no application associated with the specified "
    u"file.\nShellExecuteEx failed";
const char16_t kEnglishUnixPathFailed[] =
    u"Could not translate the specified Unix filename to a DOS filename.";

// Language id -> the ids it holds in English word for word.
const std::map<LANGID, std::set<WORD>> kBlocks = {
    {0x0001, {101}}, {0x0003, {101}},           {0x0005, {101}},      {0x0006, {101}},
    {0x0007, {101}}, {0x0009, {101, 103, 104}}, {0x000a, {101}},      {0x000b, {101}},
    {0x000c, {101}}, {0x000d, {101, 103, 104}}, {0x000e, {101}},      {0x0010, {101}},
    {0x0011, {101}}, {0x0012, {101}},           {0x0013, {}},         {0x0015, {101}},
    {0x0018, {101}}, {0x0019, {101}},           {0x001a, {101}},      {0x001d, {101}},
    {0x001f, {101}}, {0x0022, {101}},           {0x0024, {101}},      {0x0027, {}},
    {0x0404, {101}}, {0x0409, {101, 103, 104}}, {0x0414, {101}},      {0x0416, {101}},
    {0x0804, {101}}, {0x0816, {101}},           {0x8018, {101, 104}},
};

// Keyed by message id, so a loop over this map visits the three messages that each language block
// must hold.
const std::map<WORD, std::u16string> kEnglish = {
    {101, kEnglishUsage}, {103, kEnglishLaunchFailed}, {104, kEnglishUnixPathFailed}};

// The length comes from the entry, not from a search for a terminator, so a zero unit inside a
// text stays in the copy and fails the control character check.
std::u16string text_of(const host_string_resource& r)
{
    return std::u16string(r.text, r.length);
}

// Comparisons of texts go through UTF-8 so that a failing EXPECT_EQ prints them readably; gtest
// gets plain std::string values.
std::string utf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        char32_t c = s[i];
        // A high surrogate takes the next unit with it, and ++i keeps that unit from being encoded
        // again: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The bounds test keeps a
        // high surrogate at the very end from reading past the text.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size())
            c = 0x10000 + ((c - 0xd800) << 10) + (s[++i] - 0xdc00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 + 6 bits: U+00E9 becomes c3 a9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes e2 82 ac.
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Gives one element more than there are line feeds: "a\nb\n" becomes "a", "b" and an empty string,
// and an empty text becomes one empty string. The result therefore has at least one element, which
// lets callers use back() at once.
std::vector<std::u16string> split_lines(const std::u16string& text)
{
    std::vector<std::u16string> out;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Matches language and id exactly, where host_find_string would fall back to another block and
// hide a missing one. The linear walk also keeps the lookup independent of the sort order, which
// has its own test.
const host_string_resource *find(LANGID lang, WORD id)
{
    for (unsigned i = 0; i < host_string_table_size; i++)
        if (host_string_table[i].lang == lang && host_string_table[i].id == id)
            return &host_string_table[i];
    return nullptr;
}

TEST(StringTable, SortedByLanguageThenIdWithoutDuplicates)
{
    // Without this an empty table would pass, as the loop would have no pair to compare.
    ASSERT_GT(host_string_table_size, 0u);
    for (unsigned i = 1; i < host_string_table_size; i++) {
        const auto& a = host_string_table[i - 1];
        const auto& b = host_string_table[i];
        // Both comparisons are strict, so a repeated (language, id) pair fails just like a wrong
        // order.
        EXPECT_TRUE(a.lang < b.lang || (a.lang == b.lang && a.id < b.id)) << "entry " << i;
    }
}

TEST(StringTable, HoldsExactlyTheThirtyOneBlocksWithTheThreeMessages)
{
    std::map<LANGID, std::set<WORD>> seen;
    for (unsigned i = 0; i < host_string_table_size; i++)
        seen[host_string_table[i].lang].insert(host_string_table[i].id);
    // Equal sizes together with each seen language being in kBlocks mean that the two sets of
    // languages are the same. A repeated id would vanish in the set here; the sorting test catches
    // it.
    ASSERT_EQ(seen.size(), kBlocks.size());
    for (const auto& [lang, ids] : seen) {
        EXPECT_TRUE(kBlocks.count(lang)) << std::hex << lang;
        EXPECT_EQ(ids, (std::set<WORD>{101, 103, 104})) << std::hex << lang;
    }
}

TEST(StringTable, EnglishTextsAreTheFixedOnes)
{
    for (LANGID lang : {0x0409, 0x0009})
        for (const auto& [id, text] : kEnglish) {
            const host_string_resource *r = find(lang, id);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(utf8(text_of(*r)), utf8(text))
                << std::hex << lang << " id " << std::dec << id;
        }
}

// kBlocks decides which way each text is checked: 0x8018 holds 101 and 104 in English, so only its
// 103 must differ. The second branch shows just that a text is not the English one, not that it is
// a good translation.
TEST(StringTable, EnglishHeldMessagesAreEnglishAndTheRestTranslated)
{
    for (const auto& [lang, english_ids] : kBlocks)
        for (const auto& [id, english] : kEnglish) {
            const host_string_resource *r = find(lang, id);
            ASSERT_NE(r, nullptr) << std::hex << lang << " id " << std::dec << id;
            if (english_ids.count(id))
                EXPECT_EQ(utf8(text_of(*r)), utf8(english))
                    << std::hex << lang << " " << std::dec << id;
            else
                EXPECT_NE(text_of(*r), english) << std::hex << lang << " " << std::dec << id;
        }
}

TEST(StringTable, LineEndsAndCharacters)
{
    for (unsigned i = 0; i < host_string_table_size; i++) {
        const host_string_resource& r = host_string_table[i];
        std::u16string t = text_of(r);
        SCOPED_TRACE(::testing::Message() << std::hex << r.lang << " id " << std::dec << r.id);
        ASSERT_FALSE(t.empty());
        // The launcher loads into 2048 units, terminator included.
        EXPECT_LT(t.size(), 2048u);
        for (size_t k = 0; k < t.size(); k++) {
            char16_t c = t[k];
            // The line feed is the one control character allowed; a tab or a carriage return
            // fails.
            EXPECT_TRUE(c == u'\n' || c >= 0x20) << "control character at " << k;
            EXPECT_NE(c, 0x7f);
            if (c >= 0xd800 && c < 0xdc00) {
                EXPECT_TRUE(k + 1 < t.size() && t[k + 1] >= 0xdc00 && t[k + 1] < 0xe000);
                // Steps over the low half of the pair, which the next round would otherwise report
                // as a lone surrogate.
                k++;
            } else {
                EXPECT_FALSE(c >= 0xdc00 && c < 0xe000) << "lone surrogate at " << k;
            }
        }
        auto lines = split_lines(t);
        switch (r.id) {
        case 101: EXPECT_EQ(t.back(), u'\n'); break;
        case 103:
            // An ASSERT because lines[1] is read below; a wrong count ends the whole test, not
            // just this entry.
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_FALSE(lines[0].empty());
            EXPECT_FALSE(lines[1].empty());
            EXPECT_NE(lines[1].find(u"ShellExecuteEx"), std::u16string::npos);
            break;
        case 104: EXPECT_EQ(lines.size(), 1u); break;
        }
        for (const auto& line : lines) {
            // Only the usage text may have lines that begin with a space, since its wrapped
            // descriptions are indented. The empty() test comes first because front() and back()
            // need a character.
            EXPECT_TRUE(line.empty() || (line.front() != u' ' || r.id == 101)) << utf8(line);
            EXPECT_TRUE(line.empty() || line.back() != u' ') << "trailing space: " << utf8(line);
        }
    }
}

// The option column of the English usage text: the first 15 characters of
// lines 8 to 27.
std::vector<std::u16string> english_option_columns()
{
    auto lines = split_lines(kEnglishUsage);
    std::vector<std::u16string> out;
    // Zero-based 7 to 26. Fifteen characters is the longest option, "/affinity mask", plus one
    // space.
    for (size_t i = 7; i < 27; i++)
        out.push_back(lines[i].substr(0, 15));
    return out;
}

class TranslatedUsage : public ::testing::TestWithParam<LANGID> {};

TEST_P(TranslatedUsage, KeepsCommandFormsOptionsAndColumns)
{
    const host_string_resource *r = find(GetParam(), 101);
    ASSERT_NE(r, nullptr);
    auto lines = split_lines(text_of(*r));
    auto english = split_lines(kEnglishUsage);
    // The empty last element has to go, or the loop over the options would fail it as too short.
    ASSERT_TRUE(lines.back().empty());  // the text ends with its line feed
    lines.pop_back();

    // The description, the heading, the two command forms as they are
    // typed, one empty line, the options heading.
    auto forms = std::find(lines.begin(), lines.end(), english[3]);
    // The form is searched for as a whole line instead of expected at index 3, because a
    // translated description may take more or fewer lines than the English one.
    ASSERT_NE(forms, lines.end()) << "no program form";
    size_t f = forms - lines.begin();
    ASSERT_GE(f, 2u);
    // Covers the reads up to lines[f + 3] and leaves at least one option line; in the English text
    // f is 3 and the options start at 7.
    ASSERT_LT(f + 4, lines.size());
    EXPECT_EQ(lines[f + 1], english[4]);
    EXPECT_TRUE(lines[f + 2].empty());
    EXPECT_FALSE(lines[f + 3].empty());
    EXPECT_NE(lines[f + 3][0], u' ');
    for (size_t i = 0; i < f; i++)
        EXPECT_FALSE(lines[i].empty()) << i;

    // Then each option, in the English order, with its description in column
    // 16; a description that goes on does so on lines of exactly 15 spaces
    // and then text.
    auto options = english_option_columns();
    size_t next_option = 0;
    bool wrapped = false;
    for (size_t i = f + 4; i < lines.size(); i++) {
        const std::u16string& line = lines[i];
        SCOPED_TRACE(utf8(line));
        // Lets line[15] and the 15-character prefix be read below, and refuses an option without a
        // description.
        ASSERT_GT(line.size(), 15u);
        EXPECT_NE(line[15], u' ');
        EXPECT_LE(line.size(), 79u) << "wider than an 80-column terminal";
        // Fifteen leading spaces mark a continuation, which uses up no option: next_option stays
        // where it is.
        if (line.compare(0, 15, std::u16string(15, u' ')) == 0) {
            EXPECT_GT(next_option, 0u) << "a continuation before any option";
            wrapped = true;
            continue;
        }
        ASSERT_LT(next_option, options.size()) << "more options than the English text";
        EXPECT_EQ(utf8(line.substr(0, 15)), utf8(options[next_option]));
        next_option++;
    }
    // The loop only refuses wrong or surplus options; this catches a text that stops early.
    EXPECT_EQ(next_option, options.size());
    EXPECT_TRUE(wrapped) << "no description wraps onto a second line";
}

// These are the two blocks for which kBlocks lists no English message, so the only ones with a
// translated 101. A block that gains a translated usage text belongs here too.
INSTANTIATE_TEST_SUITE_P(DutchAndLithuanian, TranslatedUsage, ::testing::Values(0x0013, 0x0027));

}  // namespace
