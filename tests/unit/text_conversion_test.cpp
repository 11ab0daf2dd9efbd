// Text conversions: ntdll's UTF-8 decoding, proper and under the host's byte
// rule, and kernel32's encodings for UTF-8 (65001, and the ANSI and OEM code
// pages that map to it), the host's file-name encoding (65010) and the
// single-byte sets.

#include <windows.h>
#include <hosted/text.h>

#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace {

// Picks the first argument of host_utf8_to_wide: true for host, false for utf8.
enum class Rule { utf8, host };

// Bytes decoded as UTF-8 proper, where an ill-formed part is U+FFFD, or
// under the host's byte rule: the size asked first, then the text.
std::u16string to_wide(Rule rule, const std::string& bytes)
{
    const auto *src = reinterpret_cast<const unsigned char *>(bytes.data());
    // No buffer and no room: the call then only counts the units needed, in len.
    wide_out count = {nullptr, 0, 0};
    EXPECT_EQ(host_utf8_to_wide(rule == Rule::host, FALSE, src, bytes.size(), &count),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::u16string out(count.len, u'\0');
    // Room for exactly the units counted, with no terminator, since the source length is explicit.
    wide_out into = {reinterpret_cast<WCHAR *>(out.data()), out.size(), 0};
    EXPECT_EQ(host_utf8_to_wide(rule == Rule::host, FALSE, src, bytes.size(), &into),
              static_cast<DWORD>(ERROR_SUCCESS));
    // If the two passes disagreed, a caller that sizes its buffer by the first would get cut or
    // padded text.
    EXPECT_EQ(into.len, count.len);
    return out;
}

// Encodes in the usual two calls, size and then text. The length is explicit, so no terminator is
// counted or written. The text must not be empty, because a size of 0 is taken as a failure.
std::string to_bytes(UINT cp, const std::u16string& wide, DWORD flags = 0)
{
    int n =
        WideCharToMultiByte(cp, flags, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    EXPECT_GT(n, 0) << "error " << GetLastError();
    std::string out(n, '\0');
    // The buffer has exactly the size the query gave, so this also checks that an exact fit is
    // accepted.
    EXPECT_EQ(WideCharToMultiByte(cp, flags, wide.data(), (int)wide.size(), out.data(), n, nullptr,
                                  nullptr),
              n);
    return out;
}

TEST(TextConversion, EveryNonUtf8ByteInANameTravelsAsItsSurrogate)
{
    // A single byte from 0x80 up between two ASCII letters is never valid UTF-8, so each value
    // must be carried: 0x80 as U+DC80, 0xFF as U+DCFF.
    for (unsigned b = 0x80; b <= 0xff; b++) {
        std::string name = std::string("a") + (char)b + "z";
        std::u16string wide = to_wide(Rule::host, name);
        ASSERT_EQ(wide, (std::u16string{u'a', (char16_t)(0xdc00 | b), u'z'})) << std::hex << b;
        EXPECT_EQ(to_bytes(CP_UNIXCP, wide), name) << std::hex << b;
    }

    // All of them in one name: no two neighbours form a valid sequence.
    std::string all;
    std::u16string expected;
    // In rising order the continuation bytes come first, with no lead before them, and each byte
    // from 0xC0 up is followed by another such byte or by the end.
    for (unsigned b = 0x80; b <= 0xff; b++) {
        all += (char)b;
        expected += (char16_t)(0xdc00 | b);
    }
    EXPECT_EQ(to_wide(Rule::host, all), expected);
    EXPECT_EQ(to_bytes(CP_UNIXCP, expected), all);

    // With -1 the source is read up to its terminator. The result is zero-terminated and belongs
    // to the caller, who releases it with free, as is the one from host_bytes_from_wide below.
    WCHAR *w = host_wide_from_bytes(all.c_str(), -1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), expected);
    char *back = host_bytes_from_wide(w, -1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), all);
    free(w);
    free(back);
}

TEST(TextConversion, AnyByteStringSurvivesTheHostRoundTrip)
{
    // The seed is fixed, so a round number in a failure message leads to the same bytes on the
    // next run.
    std::mt19937 gen(20261220);
    // Bytes biased towards lead and continuation bytes, where mistakes hide.
    std::uniform_int_distribution<int> pick(0, 9), any(1, 255), high(0x80, 0xff);
    for (int round = 0; round < 2000; round++) {
        std::string bytes;
        // Lengths run from 1 to 17 and start over, which leaves many sequences cut off at the end
        // of the text.
        int len = 1 + round % 17;
        // Seven bytes in ten are drawn from 0x80 up and the others from the whole range except
        // zero.
        for (int i = 0; i < len; i++)
            bytes += (char)(pick(gen) < 7 ? high(gen) : any(gen));
        std::u16string wide = to_wide(Rule::host, bytes);
        // Getting the same bytes back also means that no two different names share one wide form,
        // or one of them would come back wrong.
        ASSERT_EQ(to_bytes(CP_UNIXCP, wide), bytes) << "round " << round;
    }
}

TEST(TextConversion, WellFormedUtf8DecodesTheSameUnderBothRules)
{
    // One character each of one, two, three and four bytes, then U+FFFF, which is a noncharacter
    // but still well formed. The 13 bytes make 7 units, since U+1F600 takes a pair.
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf";
    const std::u16string expected = u"a\u00e9\u20ac\U0001F600\uFFFF";
    EXPECT_EQ(to_wide(Rule::utf8, text), expected);
    EXPECT_EQ(to_wide(Rule::host, text), expected);
    // With no lone surrogate in the text, these code pages have no reason to differ.
    for (UINT cp : {(UINT)CP_UTF8, (UINT)CP_UNIXCP, (UINT)CP_ACP, (UINT)CP_OEMCP})
        EXPECT_EQ(to_bytes(cp, expected), text) << cp;
}

// There is no column for the host rule: its result is checked by the range of its units and by the
// way back to the same bytes.
struct IllFormed {
    const char *what;
    std::string bytes;
    std::u16string utf8;  // under 65001: one U+FFFD per maximal ill-formed part
};

TEST(TextConversion, IllFormedUtf8IsReplacedOrCarriedByte)
{
    // A part is as long as it could still begin a valid sequence. E2 82 could, so a truncated one
    // gives a single U+FFFD. E0 must be followed by A0 to BF, so in E0 80 AF each byte is a part
    // of its own and gives three. In C3 C3 A9 decoding starts afresh at the second C3 and still
    // finds the letter.
    const IllFormed cases[] = {
        {"overlong slash", "\xc0\xaf", u"\uFFFD\uFFFD"},
        {"overlong 3-byte", "\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong 4-byte", "\xf0\x80\x80\xaf", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded high surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate pair", "\xed\xa0\xbd\xed\xb8\x80",
         u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at the end", "x\xe2\x82", u"x\uFFFD"},
        {"truncated before ASCII",
         "\xe2\x82"
         "A",
         u"\uFFFD"
         "A"},
        {"lone continuation",
         "\x80"
         "b",
         u"\uFFFD"
         "b"},
        {"never a lead byte", "\xf5\xff", u"\uFFFD\uFFFD"},
        {"valid after invalid", "\xc3\xc3\xa9", u"\uFFFD\u00e9"},
    };
    for (const IllFormed& c : cases) {
        EXPECT_EQ(to_wide(Rule::utf8, c.bytes), c.utf8) << c.what;

        // A unit may be ASCII, a carried byte from U+DC80 to U+DCFF, or 0xE9, the one real letter
        // in the table. A U+FFFD here would mean that a byte was lost.
        std::u16string host = to_wide(Rule::host, c.bytes);
        for (char16_t u : host)
            EXPECT_TRUE(u < 0x80 || (u >= 0xdc80 && u <= 0xdcff) || u == 0xe9) << c.what;
        EXPECT_EQ(to_bytes(CP_UNIXCP, host), c.bytes) << c.what;

        // The strict calls are tried without a buffer, so ill-formed input has to be reported even
        // when only the size is asked.
        wide_out none = {nullptr, 0, 0};
        EXPECT_EQ(host_utf8_to_wide(false, TRUE,
                                    reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                    c.bytes.size(), &none),
                  (DWORD)ERROR_NO_UNICODE_TRANSLATION)
            << c.what;
        // The byte rule has nothing ill-formed, strict or not.
        EXPECT_EQ(host_utf8_to_wide(true, TRUE,
                                    reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                    c.bytes.size(), &none),
                  (DWORD)ERROR_SUCCESS)
            << c.what;
    }
}

TEST(TextConversion, LoneSurrogatesOnTheWayOut)
{
    // Only U+DC80 to U+DCFF turn back into bytes, and only for CP_UNIXCP: U+DCFF gives FF there
    // and EF BF BD elsewhere. U+DC7F would stand for an ASCII byte, which decoding never carries,
    // so it is replaced. A pair in the wrong order is two lone surrogates. The literals are split
    // because a hexadecimal escape would take in a following letter such as b.
    struct {
        std::u16string wide;
        std::string utf8, host;
    } cases[] = {
        {u"a\xdc80"
         "b",
         "a\xef\xbf\xbd"
         "b",
         "a\x80"
         "b"},
        {u"\xdcff", "\xef\xbf\xbd", "\xff"},
        {u"\xdc7f", "\xef\xbf\xbd", "\xef\xbf\xbd"},  // not a carried byte
        {u"\xd800"
         "x",
         "\xef\xbf\xbd"
         "x",
         "\xef\xbf\xbd"
         "x"},
        {u"x\xd83d", "x\xef\xbf\xbd", "x\xef\xbf\xbd"},
        {u"\xde00\xd83d", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
        {u"\xd83d\xde00", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_bytes(CP_UTF8, c.wide), c.utf8);
        EXPECT_EQ(to_bytes(CP_OEMCP, c.wide), c.utf8);
        EXPECT_EQ(to_bytes(CP_UNIXCP, c.wide), c.host);
    }
    SetLastError(0);
    // Strict encoding refuses a lone high surrogate already at the size query.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xd800", 2, nullptr, 0, nullptr,
                                  nullptr),
              0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
}

TEST(TextConversion, SizeQueriesCountTheTerminatorOnlyWithMinusOne)
{
    // One byte for h, two for the e-acute and one for the terminator make 4; with the length given
    // as 2 the terminator is left out.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9", 2, nullptr, 0, nullptr, nullptr), 3);

    // Filled with x so that the comparison below ends in the right place only if the terminator
    // was written.
    char bytes[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(WideCharToMultiByte(CP_UNIXCP, 0,
                                  u"\xdcff"
                                  "a",
                                  -1, bytes, 3, nullptr, nullptr),
              3);
    EXPECT_EQ(std::string(bytes), "\xff"
                                  "a");
}

TEST(TextConversion, TooSmallBufferFailsWithoutWritingPastIt)
{
    // The decoding counts all and stores what fits, a pair's units both or
    // the first alone.
    WCHAR wide[8];
    // The filler shows which units were touched.
    for (WCHAR& w : wide)
        w = u'#';
    const unsigned char text[] = "ab\xf0\x9f\x98\x80z";
    // The source needs 5 units: a, b, a pair and z. With room for 3, the high half D83D is the
    // last one stored.
    wide_out out = {wide, 3, 0};
    // The result is success even though the text was cut, so a caller has to compare len with its
    // room. The subtraction leaves out the literal's terminator.
    EXPECT_EQ(host_utf8_to_wide(false, FALSE, text, sizeof text - 1, &out), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(out.len, 5u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(wide), 3), u"ab\xd83d");
    for (int i = 3; i < 8; i++)
        EXPECT_EQ(wide[i], u'#');

    // A pair needs both of its units.
    char bytes[8];
    for (char& b : bytes)
        b = '#';
    SetLastError(0);
    // One byte for a and four for the pair make 5, one more than there is room for. What the first
    // four bytes hold after the failure is left open.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a\U0001F600", 3, bytes, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    for (int i = 4; i < 8; i++)
        EXPECT_EQ(bytes[i], '#');
    // The same text with exactly enough room must succeed.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a\U0001F600", 3, bytes, 5, nullptr, nullptr), 5);
}

TEST(TextConversion, BadArgumentsAreRefused)
{
    char bytes[8];
    BOOL used = FALSE;
    // Each row spoils one argument of an otherwise good call, so the error can come from that
    // argument alone. A bad flag has its own code; the others share ERROR_INVALID_PARAMETER.
    struct {
        const char *what;
        std::function<int()> call;
        DWORD error;
    } cases[] = {
        {"null wide source",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, nullptr, 1, bytes, 8, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"default char",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 8, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"used flag",
         [&] { return WideCharToMultiByte(CP_UNIXCP, 0, u"a", 1, bytes, 8, nullptr, &used); },
         ERROR_INVALID_PARAMETER},
        {"best-fit flag",
         [&] { return WideCharToMultiByte(CP_UTF8, 0x400, u"a", 1, bytes, 8, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
        {"unknown code page out",
         [&] { return WideCharToMultiByte(437, 0, u"a", 1, bytes, 8, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

// ISO 8859-1 and 8859-15, the character sets of the single-byte locales
// that the console writes in: every byte a character's; a character the set
// lacks '?' (or, strictly, a failure); a host byte that was no UTF-8 as it
// was.
TEST(TextConversion, SingleByteCodePages)
{
    const UINT latin1 = 28591, latin9 = 28605;
    // U+20AC is not in this set and becomes '?', while U+00A4 is byte A4. The carried byte U+DCF6
    // goes out as F6, and the pair gives one '?' for its two units. In the other set below A4 is
    // the euro, so the two signs change roles.
    EXPECT_EQ(to_bytes(latin1, u"f\u00fcr \u20ac\u00a4 \xdcf6 \U0001f600!"),
              "f\xfcr ?\xa4 \xf6 ?!");
    EXPECT_EQ(to_bytes(latin9, u"f\u00fcr \u20ac\u00a4 \u0152\u0178"), "f\xfcr \xa4? \xbc\xbe");
    std::string all;
    std::u16string wide;
    // In ISO 8859-1 a character's code is its byte, the control range 0x80 to 0x9F included.
    for (int b = 1; b < 256; b++) {
        all += (char)b;
        wide += (char16_t)b;
    }
    EXPECT_EQ(to_bytes(latin1, wide), all);
    EXPECT_EQ(to_bytes(latin9, u"\u20ac\u0160\u0178\u00ff"), "\xa4\xa6\xbe\xff");
    SetLastError(0);
    // With the strict flag the missing euro is a failure, not a '?'.
    EXPECT_EQ(WideCharToMultiByte(latin1, WC_ERR_INVALID_CHARS, u"\u20ac", 1, nullptr, 0, nullptr,
                                  nullptr),
              0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
}

// The OEM code page, the console's, is the locale's character set, UTF-8
// where that is ASCII (the C locale) or UTF-8.
TEST(TextConversion, TheOemCodePageIsTheLocales)
{
    // The empty name selects the locale from the environment without changing the process's own.
    // It yields no locale if the one named is not installed, and the name of the C locale's
    // character set is used then.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
    // The name is copied into a string because the pointer may not outlive freelocale.
    std::string set = locale ? nl_langinfo_l(CODESET, locale) : "ANSI_X3.4-1968";
    if (locale)
        freelocale(locale);
    // Any character set other than the two single-byte ones is expected to give UTF-8.
    UINT expected = set == "ISO-8859-1" ? 28591 : set == "ISO-8859-15" ? 28605 : CP_UTF8;
    EXPECT_EQ(GetOEMCP(), expected) << set;
    EXPECT_EQ(host_console_codepage(), expected) << set;
}

TEST(TextConversion, HostBytesIntoACallersBuffer)
{
    char out[6];
    // The result counts bytes without the terminator, though room for it is needed: 5 letters fit
    // in 6 bytes and fail in 5 with -1.
    EXPECT_EQ(host_bytes_from_wide_buf(u"ab\xdcff", -1, out, sizeof(out)), 3);
    EXPECT_EQ(std::string(out), "ab\xff");
    EXPECT_EQ(host_bytes_from_wide_buf(u"abcde", -1, out, 6), 5);
    EXPECT_EQ(std::string(out), "abcde");
    // Five bytes and the terminator do not fit in five.
    EXPECT_EQ(host_bytes_from_wide_buf(u"abcde", -1, out, 5), -1);
    // Only 2 of the 3 letters are taken, which gives 4 bytes. A terminator follows even with an
    // explicit length, as the comparison below reads up to it.
    EXPECT_EQ(host_bytes_from_wide_buf(u"\u00e9\u00e9\u00e9", 2, out, 6), 4);
    EXPECT_EQ(std::string(out), "\xc3\xa9\xc3\xa9");
}

// A run of ASCII is written as a whole where it fits: at every size of the
// buffer, nothing lands beyond it, and the text comes out whole or not at all.
TEST(TextConversion, HostBytesNeverWriteBeyondTheBuffer)
{
    // A long run of ASCII, runs broken by characters of two and three bytes, and a run that starts
    // after one. There are no surrogates, so the small encoder below needs no four-byte case.
    const std::u16string texts[] = {u"abcdefghijklmnopqrstu", u"abc\u00e9defgh\u4e2dij",
                                    u"\u00e9abcdefgh"};
    for (const auto& text : texts) {
        std::string expected;
        for (char16_t c : text)
            expected +=
                c < 0x80 ? std::string(1, (char)c)
                : c < 0x800
                    ? std::string{(char)(0xc0 | (c >> 6)), (char)(0x80 | (c & 0x3f))}
                    : std::string{(char)(0xe0 | (c >> 12)), (char)(0x80 | ((c >> 6) & 0x3f)),
                                  (char)(0x80 | (c & 0x3f))};
        // From no room at all to two bytes more than the text and its terminator strictly need
        // less one, so both sides of the limit are tried.
        for (int size = 0; size <= (int)expected.size() + 2; size++) {
            SCOPED_TRACE(testing::Message() << "size " << size);
            // Eight spare bytes after the text catch writes beyond the size passed in.
            std::string out(expected.size() + 8, '#');
            int n = host_bytes_from_wide_buf(text.c_str(), -1, out.data(), size);
            // Strictly greater, because the terminator needs a byte too: at a size equal to the
            // text's length the call must fail.
            if (size > (int)expected.size()) {
                ASSERT_EQ(n, (int)expected.size());
                EXPECT_EQ(out.substr(0, n), expected);
                EXPECT_EQ(out[n], '\0');
            } else
                EXPECT_EQ(n, -1);
            // Checking starts at the size given, after success and failure alike. Bytes before it
            // may have been changed by a failed call.
            for (size_t i = (size_t)size; i < out.size(); i++)
                ASSERT_EQ(out[i], '#') << "byte " << i;
        }
    }
}

// ASCII is widened in a pass of its own, checked a word at a time: a byte
// beyond ASCII anywhere in a word, or after it, still takes the full rules.
TEST(TextConversion, AsciiAndOneOtherByteAtEveryPlace)
{
    // Up to 19 letters, so that the odd bytes fall at each offset of an eight-byte word, in a
    // later word and in a short rest.
    for (size_t len = 0; len <= 19; len++) {
        // When at equals len the odd bytes are never put in, which gives the pure ASCII case. With
        // len 0 that is the empty text, which must still yield a string and not null.
        for (size_t at = 0; at <= len; at++) {
            std::string bytes;
            std::u16string expected;
            for (size_t i = 0; i < len; i++) {
                // With len 3 and at 1 the bytes are a, C3 A9 FF, b, c and the units a, U+00E9,
                // U+DCFF, b, c.
                if (i == at) {
                    bytes += "\xc3\xa9\xff";  // an e-acute, then a byte that is no UTF-8
                    expected += u"\u00e9\xdcff";
                }
                bytes += (char)('a' + i);
                expected += (char16_t)('a' + i);
            }
            SCOPED_TRACE(testing::Message() << "length " << len << ", other bytes at " << at);
            WCHAR *w = host_wide_from_bytes(bytes.c_str(), -1);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(std::u16string(w), expected);
            free(w);
            // An explicit length must give the same text and still end it with a terminator.
            w = host_wide_from_bytes(bytes.c_str(), (int)bytes.size());
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(std::u16string(w), expected);
            free(w);
        }
    }
    // Zero counts as ASCII and, with a length given, does not end the text. The 9 bytes give 9
    // units, and the tenth compared is the added terminator.
    const char zeros[] = {'a', 0, 'b', 0, 'c', 'd', 'e', 'f', 'g'};
    WCHAR *w = host_wide_from_bytes(zeros, 9);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w, 10), std::u16string(u"a\0b\0cdefg\0", 10));
    free(w);
}

TEST(TextConversion, EmbeddedZerosWithExplicitLengths)
{
    const char bytes[] = {'a', 0, '\xff'};
    WCHAR *w = host_wide_from_bytes(bytes, 3);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], u'a');
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 0xdcff);
    // The terminator comes after the three units asked for, so the result holds one unit more than
    // the length passed in.
    EXPECT_EQ(w[3], 0);
    free(w);
}

}  // namespace
