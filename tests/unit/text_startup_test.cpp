// The runtime library's start-up state and its UTF-16 string routines.

#include <windows.h>
#include <hosted/startup.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TextStartup, EachHostArgumentIsOneWideArgument)
{
    // Spaces, quotes, bytes that are no UTF-8 and an empty argument must each stay within one
    // argument, with no splitting or unquoting. The casts are there because main's argv is not
    // const.
    char *argv[] = {(char *)"/usr/bin/lanvo",    (char *)"a b", (char *)"\"q\"",
                    (char *)"\xff\xfe-\xc3\xa9", (char *)"",    nullptr};
    char *envp[] = {(char *)"A=1", (char *)"NAME=\xe2\x82\xac\x80", nullptr};
    // The host's arguments have to be set first, since the two calls after it build the wide forms
    // from them. The count leaves out the closing null.
    host_set_startup_args(5, argv, envp);
    ASSERT_EQ(_configure_wide_argv(1), 0);
    ASSERT_EQ(_initialize_wide_environment(), 0);

    ASSERT_EQ(*__p___argc(), 5);
    char16_t **wargv = *__p___wargv();
    ASSERT_NE(wargv, nullptr);
    EXPECT_EQ(std::u16string(wargv[0]), u"/usr/bin/lanvo");
    EXPECT_EQ(std::u16string(wargv[1]), u"a b");
    EXPECT_EQ(std::u16string(wargv[2]), u"\"q\"");
    // FF and FE are carried as U+DCFF and U+DCFE, while the valid C3 A9 becomes one letter.
    EXPECT_EQ(std::u16string(wargv[3]), u"\xdcff\xdcfe-\u00e9");
    EXPECT_EQ(std::u16string(wargv[4]), u"");
    EXPECT_EQ(wargv[5], nullptr);

    char16_t **wenv = _get_initial_wide_environment();
    ASSERT_NE(wenv, nullptr);
    EXPECT_EQ(std::u16string(wenv[0]), u"A=1");
    EXPECT_EQ(std::u16string(wenv[1]), u"NAME=\u20ac\xdc80");
    EXPECT_EQ(wenv[2], nullptr);

    EXPECT_EQ(host_argc(), 5);
    // The same pointers come back, not copies, so the arrays must live as long as they are set.
    EXPECT_EQ(host_argv(), argv);
    EXPECT_EQ(host_envp(), envp);
    // The error is the return value itself; a mode of 7 is not accepted.
    EXPECT_EQ(_configure_wide_argv(7), EINVAL);
    // Both arrays are locals of this test, so the stored pointers are dropped before they go out
    // of scope.
    host_set_startup_args(0, nullptr, nullptr);
}

// U+F000..U+F0FF carry, in the DOS form of a host name, what a DOS name
// cannot hold; an argument holds them as a host name's form does, by their
// bytes, and the characters around that block stay characters.
TEST(TextStartup, PrivateUseCarriersArriveAsTheirBytes)
{
    // EF 81 9C is valid UTF-8 for U+F05C, yet it must arrive as three carried bytes, U+DCEF U+DC81
    // U+DC9C. The third argument tries both ends of the block, the fourth its nearest neighbours
    // outside, and the last a sequence cut short, whose bytes are carried anyway.
    char *argv[] = {(char *)"lanvo",
                    (char *)"a\xef\x81\x9c"
                            "b",                         // U+F05C
                    (char *)"\xef\x80\x80\xef\x83\xbf",  // U+F000, U+F0FF
                    (char *)"\xee\x80\x80\xef\x84\x80",  // U+E000, U+F100
                    (char *)"\xef\x81",                  // truncated
                    nullptr};
    char *envp[] = {(char *)"V=\xef\x81\x9c", nullptr};
    host_set_startup_args(5, argv, envp);
    // An earlier test may have built a wide argument list already, so this call has to build a new
    // one from the current arguments.
    ASSERT_EQ(_configure_wide_argv(1), 0);
    ASSERT_EQ(_initialize_wide_environment(), 0);

    char16_t **wargv = *__p___wargv();
    ASSERT_NE(wargv, nullptr);
    EXPECT_EQ(std::u16string(wargv[1]), u"a\xdcef\xdc81\xdc9c"
                                        u"b");
    EXPECT_EQ(std::u16string(wargv[2]), u"\xdcef\xdc80\xdc80\xdcef\xdc83\xdcbf");
    EXPECT_EQ(std::u16string(wargv[3]), u"\ue000\uf100");
    EXPECT_EQ(std::u16string(wargv[4]), u"\xdcef\xdc81");
    EXPECT_EQ(wargv[5], nullptr);
    // The environment is text, as GetEnvironmentVariableW reads it.
    char16_t **wenv = _get_initial_wide_environment();
    ASSERT_NE(wenv, nullptr);
    // The very bytes that were split up in an argument stay one character in a variable's value.
    EXPECT_EQ(std::u16string(wenv[0]), u"V=\uf05c");
    host_set_startup_args(0, nullptr, nullptr);
}

TEST(TextStartup, AppTypeAndStandardStreams)
{
    // Two different values in turn show that the last one set is reported, not a fixed one.
    _set_app_type(2);
    EXPECT_EQ(host_app_type(), 2);
    _set_app_type(1);
    EXPECT_EQ(host_app_type(), 1);
    EXPECT_EQ(__acrt_iob_func(0), stdin);
    EXPECT_EQ(__acrt_iob_func(1), stdout);
    EXPECT_EQ(__acrt_iob_func(2), stderr);
    EXPECT_EQ(__acrt_iob_func(3), nullptr);
}

TEST(TextStartup, WideStringRoutines)
{
    // Six units, with backslashes at 1 and 3. The last unit, 0xFFFF, is text and must not be taken
    // for an end.
    const char16_t *s = u"a\\b\\c\xffff";
    EXPECT_EQ(wcslen(s), 6u);
    EXPECT_EQ(wcslen(u""), 0u);
    EXPECT_EQ(wcschr(s, u'\\'), s + 1);
    EXPECT_EQ(wcsrchr(s, u'\\'), s + 3);
    EXPECT_EQ(wcschr(s, u'z'), nullptr);
    EXPECT_EQ(wcsrchr(s, u'z'), nullptr);
    // The terminator counts as part of the string when zero is searched for, so both directions
    // find it at index 6.
    EXPECT_EQ(wcschr(s, 0), s + 6);
    EXPECT_EQ(wcsrchr(s, 0), s + 6);

    EXPECT_EQ(wcscmp(u"abc", u"abc"), 0);
    // Only the sign of the result is checked; its size is not to be relied on.
    EXPECT_LT(wcscmp(u"ab", u"abc"), 0);
    EXPECT_GT(wcscmp(u"abd", u"abc"), 0);
    EXPECT_GT(wcscmp(u"\xffff", u"a"), 0);  // units compare unsigned
    // A limit of 3 stops before the units that differ, 4 reaches them, and 10 must stop at the
    // common terminator.
    EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);
    EXPECT_LT(wcsncmp(u"abcX", u"abcY", 4), 0);
    EXPECT_EQ(wcsncmp(u"ab", u"ab", 10), 0);

    char16_t buf[8];
    EXPECT_EQ(wcscpy(buf, u"ab"), buf);
    EXPECT_EQ(wcscat(buf, u"cd"), buf);
    EXPECT_EQ(std::u16string(buf), u"abcd");
    for (char16_t& c : buf)
        c = u'#';
    // A short source is padded with zeros up to the count of 5; the sixth unit keeps its filler.
    wcsncpy(buf, u"xy", 5);
    EXPECT_EQ(std::u16string(buf, 6), std::u16string(u"xy\0\0\0#", 6));
    // A source longer than the count gets no terminator. The zero at index 3 is left from the
    // padding of the call before.
    wcsncpy(buf, u"longer", 3);
    EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"lon\0", 4));

    // The copy belongs to the caller and is released with free. A null source gives null.
    char16_t *dup = _wcsdup(u"d\u00fcp");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(std::u16string(dup), u"d\u00fcp");
    free(dup);
    EXPECT_EQ(_wcsdup(nullptr), nullptr);
    char *adup = _strdup("x\xff");
    ASSERT_NE(adup, nullptr);
    EXPECT_EQ(std::string(adup), "x\xff");
    free(adup);
    EXPECT_EQ(_strdup(nullptr), nullptr);
}

}  // namespace
