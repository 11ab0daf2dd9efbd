// CompareStringW as the option parser uses it, and the simple upper-casing
// behind every comparison that ignores case.

#include <windows.h>
#include <hosted/text.h>

#include <gtest/gtest.h>

namespace {

// One row of the table. A negative length asks for the text up to its terminator, any other is a
// count of UTF-16 units. expected is a CSTR_ value from 1 to 3, so it can't be mistaken for 0, the
// result of a failed call.
struct Comparison {
    const char16_t *a;
    int len_a;
    const char16_t *b;
    int len_b;
    DWORD flags;
    int expected;
};

TEST(TextCompare, CaseIgnoredAndExact)
{
    // Rows that ignore case follow from upper-casing unit by unit: U+03C2 and U+03A3 both become
    // U+03A3 and are equal, while U+00DF has no single upper-case letter, stays 0xDF and sorts
    // after 'S', 0x53. With flags 0 case only breaks ties: "Ab" comes before "ac" because b and c
    // differ, whatever the A does. A length of 5 cuts "/waitXYZ" to "/wait".
    const Comparison cases[] = {
        {u"/WAIT", -1, u"/wait", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"/Min", -1, u"/min", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"/minimized", -1, u"/min", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
        {u"/min", -1, u"/minimized", -1, NORM_IGNORECASE, CSTR_LESS_THAN},
        {u"/w", -1, u"/wait", -1, NORM_IGNORECASE, CSTR_LESS_THAN},
        {u"/progIDOpen", -1, u"/PROGIDOPEN", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"", -1, u"", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"", -1, u"/", -1, NORM_IGNORECASE, CSTR_LESS_THAN},
        // Letters beyond ASCII
        {u"\u00c9T\u00c9", -1, u"\u00e9t\u00e9", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"\u03a3\u039f\u03a6\u0399\u0391", -1, u"\u03c3\u03bf\u03c6\u03b9\u03b1", -1,
         NORM_IGNORECASE, CSTR_EQUAL},
        {u"\u03c2", -1, u"\u03a3", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"\u0414\u043e\u043c", -1, u"\u0434\u041e\u041c", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"\u00ff", -1, u"\u0178", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"\uff41", -1, u"\uff21", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"\u00df", -1, u"SS", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},  // one letter, not two
        // Case kept: the lower-case form sorts first, other differences first of all
        {u"\u00e9", -1, u"\u00c9", -1, 0, CSTR_LESS_THAN},
        {u"\u00c9", -1, u"\u00e9", -1, 0, CSTR_GREATER_THAN},
        {u"/wait", -1, u"/WAIT", -1, 0, CSTR_LESS_THAN},
        {u"/wait", -1, u"/wait", -1, 0, CSTR_EQUAL},
        {u"a", -1, u"B", -1, 0, CSTR_LESS_THAN},
        {u"Ab", -1, u"ac", -1, 0, CSTR_LESS_THAN},
        // Explicit lengths
        {u"/waitXYZ", 5, u"/WAIT", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"/wait", -1, u"/WAITING", 5, NORM_IGNORECASE, CSTR_EQUAL},
        {u"/wait", 0, u"", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {u"ab", -7, u"AB", -1, NORM_IGNORECASE, CSTR_EQUAL},
        // Code point order: a pair sorts after every BMP character
        {u"\U0001F600", -1, u"\uFFFD", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
        {u"\U00010400", -1, u"\U00010400", -1, NORM_IGNORECASE, CSTR_EQUAL},
    };
    for (const Comparison& c : cases) {
        // Cleared so that the check after the call shows that a successful comparison leaves the
        // last error alone.
        SetLastError(0);
        // The loop variable is a reference into the table, so its distance from the start is the
        // row number printed on failure.
        EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, c.flags, c.a, c.len_a, c.b, c.len_b),
                  c.expected)
            << "case " << (&c - cases);
        EXPECT_EQ(GetLastError(), 0u);
    }
}

TEST(TextCompare, BadArgumentsFail)
{
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, nullptr, -1, u"a", -1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // The call before left the same code behind. Without this reset the second check would pass
    // even if the call set no error.
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"a", -1, nullptr, -1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0);
    // Both strings are valid and equal here, so the unknown flag bit is the one reason to fail,
    // and it has an error code of its own.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE | 0x40000000, u"a", -1, u"a", -1),
              0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
}

TEST(TextCompare, SimpleUpperCasing)
{
    // One unit in, one unit out. A result may leave the block of its source (U+00FF gives U+0178)
    // or land in ASCII (U+0131 gives 'I'). The title-case U+01C5 goes to U+01C4 like its
    // lower-case form. Units with no single-unit upper case, such as U+00DF, and a lone surrogate
    // come back unchanged.
    const struct {
        char16_t in, out;
    } cases[] = {
        {u'a', u'A'},     {u'z', u'Z'},     {u'A', u'A'},     {u'0', u'0'},     {u'{', u'{'},
        {0x00e9, 0x00c9}, {0x00f7, 0x00f7}, {0x00ff, 0x0178}, {0x00b5, 0x039c}, {0x0101, 0x0100},
        {0x0100, 0x0100}, {0x0131, 0x0049}, {0x01c6, 0x01c4}, {0x01c5, 0x01c4}, {0x03c3, 0x03a3},
        {0x03c2, 0x03a3}, {0x0434, 0x0414}, {0x0450, 0x0400}, {0x1e01, 0x1e00}, {0x1f80, 0x1f88},
        {0x2170, 0x2160}, {0x24d0, 0x24b6}, {0xff41, 0xff21}, {0x00df, 0x00df}, {0xd800, 0xd800},
        {0x4e00, 0x4e00},
    };
    // The cast prints the failing unit as a hexadecimal number.
    for (const auto& c : cases)
        EXPECT_EQ(host_towupper(c.in), c.out) << std::hex << (unsigned)c.in;
}

}  // namespace
