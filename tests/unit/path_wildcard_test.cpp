// The DOS wildcard matcher behind FindFirstFileW.

#include <windows.h>
#include <hosted/path.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct WildcardCase {
    const char16_t *pattern;
    const char16_t *name;
    bool matches;
};

const WildcardCase kCases[] = {
    {u"*", u"anything.at.all", true},
    {u"*.*", u"noext", true},
    {u"*.*", u"a.b", true},
    {u"*.exe", u"setup.EXE", true},
    {u"*.exe", u"setup.exe.bak", false},
    {u"*.exe", u"setupexe", false},
    // A trailing ".*" also matches a name without a dot.
    {u"ls.*", u"ls", true},
    {u"ls.*", u"ls.exe", true},
    {u"LS.*", u"ls", true},
    {u"ls.*", u"Ls.Tar.Gz", true},
    {u"ls.*", u"lsx", false},
    {u"ls.*", u"l", false},
    {u"ls.*", u"xls", false},
    {u"l*.*", u"lab", true},
    {u"ls.", u"ls", false},
    // A character that a DOS name carries as U+F000 + c is that character,
    // typed either way; '/' is never carried, and the host's own U+F0xx
    // travels as bytes, so it is no carried character.
    {u"e\" x*", u"e\uf022 x \uf022z", true},
    {u"E\uf022 X*", u"e\uf022 x \uf022z", true},
    {u"prog.", u"prog\uf02e", true},
    {u"a\\b", u"a\uf05cb", true},
    {u"a/b", u"a\uf02fb", false},
    {u"pu\"x", u"pu\xdcef\xdc80\xdca2x", false},
    {u"c:d", u"c\uf03ad", true},
    // '?' is exactly one character.
    {u"a?c", u"abc", true},
    {u"a?c", u"a.c", true},
    {u"a?c", u"ac", false},
    {u"a?c", u"abbc", false},
    {u"???", u"abc", true},
    {u"???", u"abcd", false},
    {u"*?", u"a", true},
    // Stars backtrack.
    {u"a*b*c", u"axxbyyc", true},
    {u"a*b*c", u"axxbyy", false},
    {u"*a", u"aaa", true},
    {u"a*", u"a", true},
    {u"*ab", u"aab", true},
    {u"*a*a*a*a*a*a*a*b", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    // Plain names: case ignored, nothing else.
    {u"Setup.Exe", u"SETUP.EXE", true},
    {u"setup", u"setup.exe", false},
    {u"setup.exe", u"setup", false},
    {u"[a]", u"a", false},
    {u"\u00e9t\u00e9.*", u"\u00c9T\u00c9", true},
    {u"\u00e9t\u00e9", u"ete", false},
};

TEST(PathWildcard, DosRulesWithCaseIgnored)
{
    for (const auto& c : kCases) {
        std::u16string p = c.pattern, n = c.name;
        EXPECT_EQ(host_wildcard_match(p.c_str(), n.c_str()) != FALSE, c.matches)
            << "pattern #" << (&c - kCases);
    }
}

TEST(PathWildcard, NullNeverMatches)
{
    EXPECT_FALSE(host_wildcard_match(nullptr, u"a"));
    EXPECT_FALSE(host_wildcard_match(u"*", nullptr));
}

}  // namespace
