// The hash of host names that the directory listings index by: names equal
// with case ignored must hash alike, whatever their byte lengths and
// wherever ASCII gives way to other characters.

#include <windows.h>
#include <hosted/name.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

unsigned hash_of(const std::string& s)
{
    return host_name_hash_nocase(s.data(), s.size());
}

bool equal_nocase(const std::string& a, const std::string& b)
{
    return host_names_equal_nocase(a.data(), a.size(), b.data(), b.size());
}

TEST(NameHash, NamesEqualWithCaseIgnoredHashAlike)
{
    struct {
        std::string a, b;
        bool equal;
    } rows[] = {
        {"", "", true},
        {"a", "A", true},
        {"ls", "LS", true},
        {"tool.exe", "TOOL.EXE", true},
        {"toolbox.exe", "ToolBox.Exe", true},
        {"a-name-of-twenty-one", "A-NAME-OF-TWENTY-ONE", true},
        {"exactly8", "EXACTLY8", true},
        {"exactly-sixteen!", "EXACTLY-SIXTEEN!", true},
        {"[at]`{~}_@", "[AT]`{~}_@", true},
        {"@", "`", false},
        {"tool.exe", "tool.ex", false},
        {"tool.exe", "tool.exe ", false},
        // Non-ASCII at the start, inside the first word, at its end and
        // after it.
        {"\xc3\xa4rger", "\xc3\x84RGER", true},
        {"abcdef\xc3\xa4g", "ABCDEF\xc3\x84G", true},
        {"abcdefg\xc3\xa4", "ABCDEFG\xc3\x84", true},
        {"abcdefgh\xc3\xa4-then-more", "ABCDEFGH\xc3\x84-THEN-MORE", true},
        {"\xd0\xbf\xd1\x80\xd0\xbe\xd0\xb3\xd1\x80\xd0\xb0\xd0\xbc\xd0\xbc\xd0\xb0.exe",
         "\xd0\x9f\xd0\xa0\xd0\x9e\xd0\x93\xd0\xa0\xd0\x90\xd0\x9c\xd0\x9c\xd0\x90.EXE", true},
        {"\xc3\xa4rger", "\xc3\xa4rges", false},
        // Bytes that are not UTF-8 stand for themselves.
        {"bad\xff-name-long", "BAD\xff-NAME-LONG", true},
        {"bad\xff", "bad\xfe", false},
        // Characters beyond the BMP.
        {"x\xf0\x9f\x98\x80y-is-long", "X\xf0\x9f\x98\x80Y-IS-LONG", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(equal_nocase(r.a, r.b), r.equal) << r.a << " / " << r.b;
        if (r.equal) {
            EXPECT_EQ(hash_of(r.a), hash_of(r.b)) << r.a << " / " << r.b;
        }
    }
}

// A non-ASCII character that folds to an ASCII one makes two names of
// different byte lengths equal; whichever such characters the case table
// has, their names hash as the ASCII spelling does.
TEST(NameHash, NamesOfDifferentByteLengthsThatFoldAlike)
{
    const std::string folds[] = {"\xc5\xbf", "\xc4\xb1", "\xe2\x84\xaa", "\xe2\x84\xab"};
    // Every length of what follows, so that the ASCII spelling is hashed in
    // whole and partial words where the other is hashed byte by byte.
    std::vector<std::pair<std::string, std::string>> around;
    const std::string text = "abcdefghijklmnopq";
    for (size_t before : {0, 1, 7, 8})
        for (size_t after = 0; after <= text.size(); after++)
            around.emplace_back(text.substr(0, before), text.substr(0, after));
    int equal_pairs = 0;
    for (const std::string& f : folds) {
        for (unsigned c = 0x20; c < 0x7f; c++) {
            for (const auto& a : around) {
                std::string wide = a.first + f + a.second;
                std::string ascii = a.first + std::string(1, static_cast<char>(c)) + a.second;
                if (!equal_nocase(wide, ascii))
                    continue;
                equal_pairs++;
                EXPECT_EQ(hash_of(wide), hash_of(ascii)) << wide << " / " << ascii;
            }
        }
    }
    // At least the long s folds to S in the Windows case table.
    EXPECT_GT(equal_pairs, 0);
}

}  // namespace
