// Rendering of strings for debug lines: wide strings through debugstr_w and
// velk_dbgstr_wn, host strings through debugstr_a, formatted copies through
// velk_dbg_sprintf. In this process no shared object provides the services,
// so the copies come from the runtime's own ring.
#include <velk/debug.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace {

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

std::string render(const std::u16string& s)
{
    return debugstr_w(s.c_str());
}

struct WideCase {
    const char *what;
    std::u16string input;
    std::string expected;
};

class WideRendering : public testing::TestWithParam<WideCase> {};

TEST_P(WideRendering, MatchesExpected)
{
    EXPECT_EQ(render(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WideRendering,
    testing::Values(
        WideCase{"empty", u"", "L\"\""}, WideCase{"plain", u"search_path", "L\"search_path\""},
        WideCase{"tab", u"a\tb", "L\"a\\tb\""},
        WideCase{"escapes", u"\n\r\"\\", "L\"\\n\\r\\\"\\\\\""},
        WideCase{"e acute", u"\u00e9", "L\"\\00e9\""}, WideCase{"delete", u"\u007f", "L\"\\007f\""},
        WideCase{"escape char", u"\u001b", "L\"\\001b\""},
        WideCase{"space and tilde", u" ~", "L\" ~\""},
        WideCase{"high", u"\uffff\u0100", "L\"\\ffff\\0100\""},
        WideCase{"289 printable", std::u16string(289, u'x'), "L\"" + std::string(289, 'x') + "\""},
        WideCase{"290 printable", std::u16string(290, u'x'), "L\"" + std::string(289, 'x') + "\""},
        WideCase{"291 printable", std::u16string(291, u'x'),
                 "L\"" + std::string(289, 'x') + "\"..."},
        WideCase{"200 newlines", std::u16string(200, u'\n'), "L\"" + repeat("\\n", 145) + "\"..."},
        WideCase{"146 newlines", std::u16string(146, u'\n'), "L\"" + repeat("\\n", 145) + "\""},
        WideCase{"100 hex escapes", std::u16string(100, u'\u00e9'),
                 "L\"" + repeat("\\00e9", 58) + "\"..."},
        WideCase{"59 hex escapes", std::u16string(59, u'\u00e9'),
                 "L\"" + repeat("\\00e9", 58) + "\""},
        // The last character may be a 5-byte escape after 288 printable ones.
        WideCase{"escape at the edge", std::u16string(288, u'x') + u"\u00e9" + u"yz",
                 "L\"" + std::string(288, 'x') + "\\00e9\"..."}),
    [](const testing::TestParamInfo<WideCase>& case_info) {
        std::string name;
        for (const char *p = case_info.param.what; *p; p++)
            name += isalnum((unsigned char)*p) ? *p : '_';
        return name;
    });

TEST(WideRendering, NeverExceedsTheBuffer)
{
    // The longest possible rendering: 290 bytes, one 5-byte escape, the
    // quotation mark, the dots and the terminator.
    std::u16string worst = std::u16string(57, u'\u00e9') + u"abc" + std::u16string(300, u'\u00e9');
    for (size_t cut = 0; cut < 20; cut++) {
        std::string out = render(worst.substr(cut));
        EXPECT_LE(out.size() + 1, 300u) << cut;
    }
}

TEST(WideRendering, NullSmallIntegerAndCount)
{
    EXPECT_STREQ(debugstr_w(nullptr), "(null)");
    EXPECT_STREQ(debugstr_w((const WCHAR *)(ULONG_PTR)0x1234), "#1234");
    EXPECT_STREQ(debugstr_w((const WCHAR *)(ULONG_PTR)0xffff), "#ffff");
    EXPECT_STREQ(debugstr_w((const WCHAR *)(ULONG_PTR)0x7), "#0007");

    EXPECT_STREQ(velk_dbgstr_wn(u"abcdef", 3), "L\"abc\"");
    EXPECT_STREQ(velk_dbgstr_wn(u"abcdef", 0), "L\"\"");
    // A count beyond the terminator stops there: nothing past it is read.
    EXPECT_STREQ(velk_dbgstr_wn(u"ab\0cd", 5), "L\"ab\"");
}

// A page that is readable followed by one that is not.
class GuardedPage : public testing::Test {
  protected:
    void SetUp() override
    {
        page = sysconf(_SC_PAGESIZE);
        base = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        ASSERT_NE(base, MAP_FAILED);
        ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    }
    void TearDown() override { munmap(base, 2 * page); }

    // Wide characters that end exactly at the unreadable page.
    char16_t *wide_tail(size_t chars) { return (char16_t *)(base + page) - chars; }

    long page = 0;
    char *base = nullptr;
};

TEST_F(GuardedPage, UnreadablePointersRenderAsInvalid)
{
    EXPECT_STREQ(debugstr_w((const WCHAR *)(base + page)), "(invalid)");
    EXPECT_STREQ(debugstr_a(base + page), "(invalid)");

    // No terminator before the unreadable page.
    char16_t *tail = wide_tail(3);
    tail[0] = u'a', tail[1] = u'b', tail[2] = u'c';
    EXPECT_STREQ(debugstr_w(tail), "(invalid)");
    // Three characters are readable, so a count of three needs nothing more.
    EXPECT_STREQ(velk_dbgstr_wn(tail, 3), "L\"abc\"");
    EXPECT_STREQ(velk_dbgstr_wn(tail, 4), "(invalid)");

    // With the terminator as the page's last character, all is readable.
    tail[2] = 0;
    EXPECT_STREQ(debugstr_w(tail), "L\"ab\"");
}

TEST_F(GuardedPage, ProbeReportsExactlyTheReadableExtent)
{
    char *tail = base + page - 4;
    memcpy(tail, "abcd", 4);
    EXPECT_FALSE(IsBadStringPtrA(tail, 4));
    EXPECT_TRUE(IsBadStringPtrA(tail, 5));
    EXPECT_TRUE(IsBadStringPtrA(tail, (UINT_PTR)-1));
    EXPECT_FALSE(IsBadStringPtrA(tail + 4, 0));
    tail[3] = 0;
    EXPECT_FALSE(IsBadStringPtrA(tail, (UINT_PTR)-1));

    // A string that spans two readable pages is probed across the boundary.
    ASSERT_EQ(mprotect(base + page, page, PROT_READ | PROT_WRITE), 0);
    char16_t *span = (char16_t *)(base + page) - 2;
    span[0] = u'x', span[1] = u'y', span[2] = u'z', span[3] = 0;
    EXPECT_FALSE(IsBadStringPtrW(span, (UINT_PTR)-1));
    EXPECT_STREQ(debugstr_w(span), "L\"xyz\"");

    EXPECT_TRUE(IsBadStringPtrW(nullptr, 1));
    EXPECT_TRUE(IsBadStringPtrW((const WCHAR *)16, (UINT_PTR)-1));
}

TEST(WideRendering, MisalignedStringIsProbedAndRead)
{
    alignas(2) char bytes[16] = {};
    char16_t text[] = u"hi";
    memcpy(bytes + 1, text, sizeof(text));
    EXPECT_FALSE(IsBadStringPtrW((const WCHAR *)(bytes + 1), (UINT_PTR)-1));
}

struct NarrowCase {
    std::string input;
    std::string expected;
};

TEST(NarrowRendering, BytesAreEscapedLikeWideCharacters)
{
    const NarrowCase cases[] = {
        {"", "\"\""},
        {"/usr/bin", "\"/usr/bin\""},
        {"a\tb\n", "\"a\\tb\\n\""},
        {"\xc3\xa9", "\"\\xc3\\xa9\""},
        {"\x7f\x01", "\"\\x7f\\x01\""},
        {"q\"\\", "\"q\\\"\\\\\""},
        {std::string(290, 'x'), "\"" + std::string(290, 'x') + "\""},
        {std::string(292, 'x'), "\"" + std::string(290, 'x') + "\"..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(debugstr_a(c.input.c_str()), c.expected) << c.input;
    EXPECT_STREQ(debugstr_a(nullptr), "(null)");
    EXPECT_STREQ(debugstr_a((const char *)(ULONG_PTR)0x42), "#0042");
}

TEST(FormattedCopy, IsCutAt199Characters)
{
    std::string long_text(250, 'y');
    EXPECT_EQ(velk_dbg_sprintf("%s", long_text.c_str()), std::string(199, 'y'));
    EXPECT_STREQ(velk_dbg_sprintf("%d-%s", 42, "x"), "42-x");
}

TEST(FormattedCopy, StaysValidForTheNext31Copies)
{
    const char *kept = velk_dbg_sprintf("kept %d", 7);
    const char *later[31];
    for (int i = 0; i < 31; i++)
        later[i] = velk_dbg_sprintf("later %d", i);
    EXPECT_STREQ(kept, "kept 7");
    for (int i = 0; i < 31; i++)
        EXPECT_NE(later[i], kept);
}

}  // namespace
