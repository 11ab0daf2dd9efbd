// The runtime library's bounded formatted output, 8-bit and UTF-16: the
// launcher's command-line format, conversions checked against the host's
// snprintf where the meanings agree, Windows meanings where they differ, and
// the truncation rules of the option bits, and strings read no further
// than their precision.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const unsigned long long STANDARD = _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR;
const unsigned long long LEGACY_TERMINATION = _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION;
const unsigned long long LEGACY_WIDE = _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS;

std::string narrow_opts(unsigned long long options, const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    int len = __stdio_common_vsprintf(options, buf, sizeof(buf), format, nullptr, args);
    va_end(args);
    return len < 0 ? "<-1>" : std::string(buf, len);
}

std::u16string wide_opts(unsigned long long options, const char16_t *format, ...)
{
    char16_t buf[512];
    va_list args;
    va_start(args, format);
    int len = __stdio_common_vswprintf(options, buf, 512, format, nullptr, args);
    va_end(args);
    return len < 0 ? u"<-1>" : std::u16string(buf, len);
}

std::string host(const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    return std::string(buf, len);
}

std::u16string widen(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

#define ours(...) narrow_opts(STANDARD | LEGACY_WIDE, __VA_ARGS__)
#define ours_w(...) wide_opts(STANDARD | LEGACY_WIDE, __VA_ARGS__)

// Same result as the host's snprintf, in both widths.
#define AGREES(format, ...)                                                                        \
    do {                                                                                           \
        std::string expected = host(format, __VA_ARGS__);                                          \
        EXPECT_EQ(ours(format, __VA_ARGS__), expected) << format;                                  \
        EXPECT_EQ(ours_w(u"" format, __VA_ARGS__), widen(expected)) << format;                     \
    } while (0)

TEST(FormatPrintf, TheLaunchersCommandLine)
{
    const char16_t *file = u"Z:\\usr\\bin\\my prog";
    const char16_t *params = u"a \"b c\" \u00e9\U0001F600";
    const std::u16string expected = u"\"Z:\\usr\\bin\\my prog\" a \"b c\" \u00e9\U0001F600";
    // Exactly the room the launcher gives it: both lengths plus 4.
    size_t len =
        std::char_traits<char16_t>::length(file) + 4 + std::char_traits<char16_t>::length(params);
    std::u16string buf(len + 4, u'#');
    auto format = [&](size_t count, ...) {
        va_list args;
        va_start(args, count);
        int r =
            __stdio_common_vswprintf(LEGACY_WIDE, buf.data(), count, u"\"%s\" %s", nullptr, args);
        va_end(args);
        return r;
    };
    EXPECT_EQ(format(len, file, params), (int)expected.size());
    EXPECT_EQ(std::u16string(buf.c_str()), expected);
    EXPECT_EQ(buf[len], u'#');

    // No parameters: the line ends in the space.
    size_t bare = std::char_traits<char16_t>::length(file) + 4;
    EXPECT_EQ(format(bare, file, u""), (int)bare - 1);
    EXPECT_EQ(std::u16string(buf.c_str()), u"\"Z:\\usr\\bin\\my prog\" ");
}

TEST(FormatPrintf, IntegersAgreeWithTheHost)
{
    AGREES("%d|%i|%u", 42, -42, 42u);
    AGREES("[%5d][%-5d][%05d][%+d][% d][%+05d]", -7, -7, -7, 7, 7, 7);
    AGREES("[%.3d][%.0d][%5.0d][%-8.3d][%08.3d]", 5, 0, 0, -5, 5);
    AGREES("[%x][%X][%#x][%#X][%#x][%o][%#o][%#.0o][%#5o]", 0xbeefu, 0xbeefu, 255u, 255u, 0u, 8u,
           8u, 0u, 0u);
    AGREES("[%*d][%-*d][%*d][%.*d][%.*d]", 6, 1, 6, 2, -6, 3, 4, 9, -1, 9);
    AGREES("[%hhd][%hhu][%hd][%hu]", 300, 300, 70000, 70000);
    AGREES("[%lld][%llu][%llx][%zu][%jd]", -9000000000ll, 18000000000000000000ull,
           0x123456789abcull, (size_t)1 << 40, (intmax_t)-1);
    AGREES("[%d][%d]", 2147483647, (int)-2147483647 - 1);
    AGREES("[%10.4x][%-#10x][%#010x]", 0xabu, 0xabu, 0xabu);
    AGREES("100%% %c", 'x');
}

TEST(FormatPrintf, FloatsAgreeWithTheHost)
{
    AGREES("[%f][%.2f][%10.3e][%-10g][%G][%+.1f][%a]", 3.14159, 2.005, 12345.678, 0.0001, 1e20, 2.0,
           1.0);
    AGREES("[%.0f][%#.0f][%010.2f]", 2.5, 2.0, -1.5);
    AGREES("[%Lf]", (long double)1.25);
}

TEST(FormatPrintf, WindowsMeaningsOfSizesAndPointers)
{
    // 'l' is the 32 bits of a Windows long; I64 and ll are 64 bits.
    EXPECT_EQ(ours("%ld %lu %lx", -5, 0xffffffffu, 0xabcu), "-5 4294967295 abc");
    EXPECT_EQ(
        ours("%I64d %I64u %I32d %Ix", -9000000000ll, 9000000000ull, -3, (size_t)0x1122334455ull),
        "-9000000000 9000000000 -3 1122334455");
    EXPECT_EQ(ours_w(u"%ld %I64x", -5, 0xfedcba9876ull), u"-5 fedcba9876");
    EXPECT_EQ(ours("%p", (void *)0x1234abcd), "000000001234ABCD");
    EXPECT_EQ(ours_w(u"[%20p]", (void *)0xff), u"[    00000000000000FF]");
    // %n would write through an argument: refused.
    int n = 0;
    EXPECT_EQ(ours("ab%n", &n), "<-1>");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ours("%y", 1), "<-1>");
    EXPECT_EQ(ours("tail %"), "<-1>");
}

TEST(FormatPrintf, StringsOfBothWidths)
{
    const char16_t *w = u"w\u00e9";
    const char *a = "a\xc3\xa9";
    // 8-bit function: %s 8-bit, %S, %ls, %ws wide (to UTF-8).
    EXPECT_EQ(ours("%s|%S|%ls|%ws|%hs", a, w, w, w, a),
              "a\xc3\xa9|w\xc3\xa9|w\xc3\xa9|w\xc3\xa9|a\xc3\xa9");
    // Wide function with legacy specifiers: %s wide, %S and %hs 8-bit.
    EXPECT_EQ(ours_w(u"%s|%S|%hs|%ls|%ws", w, a, a, w, w),
              u"w\u00e9|a\u00e9|a\u00e9|w\u00e9|w\u00e9");
    // Without them the C meanings: %s 8-bit, %ls and %S wide.
    EXPECT_EQ(wide_opts(STANDARD, u"%s|%ls|%S", a, w, w), u"a\u00e9|w\u00e9|w\u00e9");

    EXPECT_EQ(ours_w(u"[%6s][%-6s][%.2s][%6.1s]", u"abc", u"abc", u"abc", u"abc"),
              u"[   abc][abc   ][ab][     a]");
    EXPECT_EQ(ours_w(u"[%s][%hs]", (const char16_t *)nullptr, (const char *)nullptr),
              u"[(null)][(null)]");
    EXPECT_EQ(ours("[%s][%ls]", (const char *)nullptr, (const char16_t *)nullptr),
              "[(null)][(null)]");
}

TEST(FormatPrintf, ConvertedTextKeepsHostBytesAndWholeCharacters)
{
    EXPECT_EQ(ours("%ls", u"a\xdcff\xdc80"
                          "b"),
              "a\xff\x80"
              "b");
    EXPECT_EQ(ours_w(u"%hs", "a\xff\x80"
                             "b"),
              u"a\xdcff\xdc80"
              "b");
    EXPECT_EQ(ours("%ls", u"\xd800!"), "\xef\xbf\xbd!");
    // Precision counts output units and never cuts a character.
    EXPECT_EQ(ours("[%.2ls][%.3ls][%4.2ls]", u"a\u00e9", u"a\u00e9", u"a\u00e9"),
              "[a][a\xc3\xa9][   a]");
    EXPECT_EQ(ours_w(u"[%.1hs][%.2hs]", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"), u"[][\U0001F600]");
    // An unterminated 8-bit array read only as far as the precision needs.
    const char exact[3] = {'x', 'y', 'z'};
    EXPECT_EQ(ours_w(u"%.3hs", exact), u"xyz");
}

TEST(FormatPrintf, Characters)
{
    EXPECT_EQ(ours("[%c][%3c][%-3c][%lc][%C][%hc]", 'a', 'b', 'c', (unsigned)u'\u00e9',
                   (unsigned)u'\u20ac', 'd'),
              "[a][  b][c  ][\xc3\xa9][\xe2\x82\xac][d]");
    EXPECT_EQ(ours_w(u"[%c][%C][%hc][%lc][%wc]", (unsigned)u'\u00e9', 'x', 0xff,
                     (unsigned)u'\u20ac', (unsigned)u'z'),
              u"[\u00e9][x][\xdcff][\u20ac][z]");
    // A zero character counts.
    EXPECT_EQ(ours("a%cb", 0), std::string("a\0b", 3));
}

struct Truncation {
    unsigned long long options;
    size_t count;
    int result;
    const char *content;  // the first count units, '\0' where a terminator stands
    size_t content_len;
};

TEST(FormatPrintf, TruncationByOption)
{
    const Truncation cases[] = {
        {STANDARD, 3, 6, "ab\0", 3},
        {STANDARD, 6, 6, "abcde\0", 6},
        {STANDARD, 7, 6, "abcdef\0", 7},
        {STANDARD, 1, 6, "\0", 1},
        {STANDARD, 0, 6, "", 0},
        {LEGACY_TERMINATION, 3, -1, "abc", 3},
        {LEGACY_TERMINATION, 6, 6, "abcdef", 6},
        {LEGACY_TERMINATION, 7, 6, "abcdef\0", 7},
        {LEGACY_TERMINATION, 0, -1, "", 0},
        {0, 3, -1, "ab\0", 3},
        {0, 6, -1, "abcde\0", 6},
        {0, 7, 6, "abcdef\0", 7},
        {0, 0, -1, "", 0},
        {STANDARD | LEGACY_TERMINATION, 3, 6, "ab\0", 3},
    };
    for (const Truncation& c : cases) {
        char nbuf[16];
        char16_t wbuf[16];
        for (int i = 0; i < 16; i++) {
            nbuf[i] = '#';
            wbuf[i] = u'#';
        }
        auto narrow = [&](const char *format, ...) {
            va_list args;
            va_start(args, format);
            int r = __stdio_common_vsprintf(c.options, nbuf, c.count, format, nullptr, args);
            va_end(args);
            return r;
        };
        auto wide = [&](const char16_t *format, ...) {
            va_list args;
            va_start(args, format);
            int r = __stdio_common_vswprintf(c.options | LEGACY_WIDE, wbuf, c.count, format,
                                             nullptr, args);
            va_end(args);
            return r;
        };
        std::string where =
            "options " + std::to_string(c.options) + " count " + std::to_string(c.count);
        EXPECT_EQ(narrow("%s%s", "abc", "def"), c.result) << where;
        EXPECT_EQ(std::string(nbuf, c.count), std::string(c.content, c.content_len)) << where;
        EXPECT_EQ(wide(u"%s%s", u"abc", u"def"), c.result) << where;
        EXPECT_EQ(std::u16string(wbuf, c.count), widen(std::string(c.content, c.content_len)))
            << where;
        for (size_t i = c.count; i < 16; i++) {
            EXPECT_EQ(nbuf[i], '#') << where << " at " << i;
            EXPECT_EQ(wbuf[i], u'#') << where << " at " << i;
        }
    }
}

TEST(FormatPrintf, LengthQueriesAndBadCalls)
{
    auto query = [](unsigned long long options, char16_t *buf, size_t count, const char16_t *format,
                    ...) {
        va_list args;
        va_start(args, format);
        int r = __stdio_common_vswprintf(options, buf, count, format, nullptr, args);
        va_end(args);
        return r;
    };
    for (unsigned long long options : {0ull, STANDARD, LEGACY_TERMINATION})
        EXPECT_EQ(query(options | LEGACY_WIDE, nullptr, 0, u"%s-%d", u"four", 12345), 10);
    char16_t buf[4];
    EXPECT_EQ(query(STANDARD, nullptr, 4, u"x"), -1);
    EXPECT_EQ(query(STANDARD, buf, 4, nullptr), -1);
    // A huge width is counted, not written past the buffer.
    EXPECT_EQ(query(STANDARD, buf, 4, u"%100000d", 1), 100000);
    EXPECT_EQ(std::u16string(buf), u"   ");
}

// Two pages, the second without access; returns where the first one ends.
char *end_of_readable_page(void **mapping, size_t *length)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    *length = 2 * page;
    *mapping = mmap(nullptr, *length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (*mapping == MAP_FAILED)
        return nullptr;
    mprotect((char *)*mapping + page, page, PROT_NONE);
    return (char *)*mapping + page;
}

// A precision bounds what the formatter reads of a string, not only what it
// writes: an array without a terminator is read exactly as far as the
// precision needs. The text here ends where a page without access begins,
// so one unit read too many is a crash in any build.
TEST(FormatPrintf, AnUnterminatedStringIsReadNoFurtherThanThePrecision)
{
    void *mapping;
    size_t length;
    char *end = end_of_readable_page(&mapping, &length);
    ASSERT_NE(end, nullptr);

    memcpy(end - 3, "xyz", 3);
    EXPECT_EQ(narrow_opts(STANDARD, "[%.3s]", end - 3), "[xyz]");
    EXPECT_EQ(wide_opts(STANDARD, u"[%.3hs]", end - 3), u"[xyz]");
    EXPECT_EQ(narrow_opts(STANDARD, "[%.2s]", end - 3), "[xy]");

    char16_t *wend = (char16_t *)end;
    memcpy(wend - 3, u"abc", 3 * sizeof(char16_t));
    EXPECT_EQ(wide_opts(STANDARD, u"[%.3ls]", wend - 3), u"[abc]");
    EXPECT_EQ(narrow_opts(STANDARD, "[%.3ls]", wend - 3), "[abc]");
    EXPECT_EQ(wide_opts(STANDARD, u"[%5.3ls]", wend - 3), u"[  abc]");

    munmap(mapping, length);
}

int ntdll(char *buffer, size_t count, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int len = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return len;
}

int runtime(char *buffer, size_t count, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int len = __stdio_common_vsprintf(LEGACY_TERMINATION, buffer, count, format, nullptr, args);
    va_end(args);
    return len;
}

// ntdll's _vsnprintf and the runtime's formatter give the same text for the
// same format: the text expected, the same length, and in a buffer too short
// for it the same bytes.
#define SAME_ENGINE(expected, format, ...)                                                         \
    do {                                                                                           \
        char a[64], b[64];                                                                         \
        EXPECT_EQ(ntdll(a, sizeof(a), format, __VA_ARGS__), (int)strlen(expected)) << format;      \
        EXPECT_EQ(std::string(a), expected) << format;                                             \
        EXPECT_EQ(runtime(b, sizeof(b), format, __VA_ARGS__), (int)strlen(expected)) << format;    \
        EXPECT_EQ(std::string(b), expected) << format;                                             \
        memset(a, '#', sizeof(a));                                                                 \
        memset(b, '#', sizeof(b));                                                                 \
        EXPECT_EQ(ntdll(a, 5, format, __VA_ARGS__), runtime(b, 5, format, __VA_ARGS__)) << format; \
        EXPECT_EQ(std::string(a, 8), std::string(b, 8)) << format;                                 \
    } while (0)

TEST(FormatPrintf, NtdllVsnprintfIsTheSameFormatter)
{
    SAME_ENGINE("000000001234ABCD", "%p", (void *)0x1234abcd);
    SAME_ENGINE("[    00000000000000FF]", "[%20p]", (void *)0xff);
    SAME_ENGINE("-5 4294967295 abc", "%ld %lu %lx", -5, 0xffffffffu, 0xabcu);
    SAME_ENGINE("fedcba9876 -9000000000", "%I64x %I64d", 0xfedcba9876ull, -9000000000ll);
    SAME_ENGINE("1122334455 -3", "%Ix %I32d", (size_t)0x1122334455ull, -3);
    SAME_ENGINE("<wide> <narrow>", "<%ls> <%hs>", u"wide", "narrow");
    SAME_ENGINE("<wide>", "<%S>", u"wide");
    SAME_ENGINE("[ab   ][  -7][0x1f][+3][%]", "[%-5.2s][%4d][%#x][%+d][%%]", "abc", -7, 31, 3);
    SAME_ENGINE("  5.123:0024:", "%3u.%03u:%04x:", 5u, 123u, 0x24u);
}

}  // namespace
