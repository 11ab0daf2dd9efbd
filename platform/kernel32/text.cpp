/* kernel32 on the hosted platform: code pages and string comparison. UTF-16
 * against UTF-8 (65001) and against the host's file-name encoding (65010)
 * are ntdll's conversions (unicode.cpp); the single-byte sets of the
 * locales whose output is not UTF-8 are here. */

#include <windows.h>
#include <hosted/text.h>
#include <hosted/unicode.h>
#include <velk/debug.h>

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>

VELK_DEFAULT_DEBUG_CHANNEL(text);

/* Simple uppercase mappings of the BMP (UnicodeData.txt, field 12), as runs:
 * every step-th character from first to last maps to itself plus delta. */
struct upper_run {
    WCHAR first;
    WCHAR last;
    int delta;
    int step;
};

namespace {

const struct upper_run upper_runs[] = {
    {0x0061, 0x007a, -32, 1},    {0x00b5, 0x00b5, 743, 1},   {0x00e0, 0x00f6, -32, 1},
    {0x00f8, 0x00fe, -32, 1},    {0x00ff, 0x00ff, 121, 1},   {0x0101, 0x012f, -1, 2},
    {0x0131, 0x0131, -232, 1},   {0x0133, 0x0137, -1, 2},    {0x013a, 0x0148, -1, 2},
    {0x014b, 0x0177, -1, 2},     {0x017a, 0x017e, -1, 2},    {0x017f, 0x017f, -300, 1},
    {0x0180, 0x0180, 195, 1},    {0x0183, 0x0185, -1, 2},    {0x0188, 0x0188, -1, 1},
    {0x018c, 0x018c, -1, 1},     {0x0192, 0x0192, -1, 1},    {0x0195, 0x0195, 97, 1},
    {0x0199, 0x0199, -1, 1},     {0x019a, 0x019a, 163, 1},   {0x019e, 0x019e, 130, 1},
    {0x01a1, 0x01a5, -1, 2},     {0x01a8, 0x01a8, -1, 1},    {0x01ad, 0x01ad, -1, 1},
    {0x01b0, 0x01b0, -1, 1},     {0x01b4, 0x01b6, -1, 2},    {0x01b9, 0x01b9, -1, 1},
    {0x01bd, 0x01bd, -1, 1},     {0x01bf, 0x01bf, 56, 1},    {0x01c5, 0x01c5, -1, 1},
    {0x01c6, 0x01c6, -2, 1},     {0x01c8, 0x01c8, -1, 1},    {0x01c9, 0x01c9, -2, 1},
    {0x01cb, 0x01cb, -1, 1},     {0x01cc, 0x01cc, -2, 1},    {0x01ce, 0x01dc, -1, 2},
    {0x01dd, 0x01dd, -79, 1},    {0x01df, 0x01ef, -1, 2},    {0x01f2, 0x01f2, -1, 1},
    {0x01f3, 0x01f3, -2, 1},     {0x01f5, 0x01f5, -1, 1},    {0x01f9, 0x021f, -1, 2},
    {0x0223, 0x0233, -1, 2},     {0x023c, 0x023c, -1, 1},    {0x023f, 0x0240, 10815, 1},
    {0x0242, 0x0242, -1, 1},     {0x0247, 0x024f, -1, 2},    {0x0250, 0x0250, 10783, 1},
    {0x0251, 0x0251, 10780, 1},  {0x0252, 0x0252, 10782, 1}, {0x0253, 0x0253, -210, 1},
    {0x0254, 0x0254, -206, 1},   {0x0256, 0x0257, -205, 1},  {0x0259, 0x0259, -202, 1},
    {0x025b, 0x025b, -203, 1},   {0x025c, 0x025c, 42319, 1}, {0x0260, 0x0260, -205, 1},
    {0x0261, 0x0261, 42315, 1},  {0x0263, 0x0263, -207, 1},  {0x0265, 0x0265, 42280, 1},
    {0x0266, 0x0266, 42308, 1},  {0x0268, 0x0268, -209, 1},  {0x0269, 0x0269, -211, 1},
    {0x026a, 0x026a, 42308, 1},  {0x026b, 0x026b, 10743, 1}, {0x026c, 0x026c, 42305, 1},
    {0x026f, 0x026f, -211, 1},   {0x0271, 0x0271, 10749, 1}, {0x0272, 0x0272, -213, 1},
    {0x0275, 0x0275, -214, 1},   {0x027d, 0x027d, 10727, 1}, {0x0280, 0x0280, -218, 1},
    {0x0282, 0x0282, 42307, 1},  {0x0283, 0x0283, -218, 1},  {0x0287, 0x0287, 42282, 1},
    {0x0288, 0x0288, -218, 1},   {0x0289, 0x0289, -69, 1},   {0x028a, 0x028b, -217, 1},
    {0x028c, 0x028c, -71, 1},    {0x0292, 0x0292, -219, 1},  {0x029d, 0x029d, 42261, 1},
    {0x029e, 0x029e, 42258, 1},  {0x0345, 0x0345, 84, 1},    {0x0371, 0x0373, -1, 2},
    {0x0377, 0x0377, -1, 1},     {0x037b, 0x037d, 130, 1},   {0x03ac, 0x03ac, -38, 1},
    {0x03ad, 0x03af, -37, 1},    {0x03b1, 0x03c1, -32, 1},   {0x03c2, 0x03c2, -31, 1},
    {0x03c3, 0x03cb, -32, 1},    {0x03cc, 0x03cc, -64, 1},   {0x03cd, 0x03ce, -63, 1},
    {0x03d0, 0x03d0, -62, 1},    {0x03d1, 0x03d1, -57, 1},   {0x03d5, 0x03d5, -47, 1},
    {0x03d6, 0x03d6, -54, 1},    {0x03d7, 0x03d7, -8, 1},    {0x03d9, 0x03ef, -1, 2},
    {0x03f0, 0x03f0, -86, 1},    {0x03f1, 0x03f1, -80, 1},   {0x03f2, 0x03f2, 7, 1},
    {0x03f3, 0x03f3, -116, 1},   {0x03f5, 0x03f5, -96, 1},   {0x03f8, 0x03f8, -1, 1},
    {0x03fb, 0x03fb, -1, 1},     {0x0430, 0x044f, -32, 1},   {0x0450, 0x045f, -80, 1},
    {0x0461, 0x0481, -1, 2},     {0x048b, 0x04bf, -1, 2},    {0x04c2, 0x04ce, -1, 2},
    {0x04cf, 0x04cf, -15, 1},    {0x04d1, 0x052f, -1, 2},    {0x0561, 0x0586, -48, 1},
    {0x10d0, 0x10fa, 3008, 1},   {0x10fd, 0x10ff, 3008, 1},  {0x13f8, 0x13fd, -8, 1},
    {0x1c80, 0x1c80, -6254, 1},  {0x1c81, 0x1c81, -6253, 1}, {0x1c82, 0x1c82, -6244, 1},
    {0x1c83, 0x1c84, -6242, 1},  {0x1c85, 0x1c85, -6243, 1}, {0x1c86, 0x1c86, -6236, 1},
    {0x1c87, 0x1c87, -6181, 1},  {0x1c88, 0x1c88, 35266, 1}, {0x1d79, 0x1d79, 35332, 1},
    {0x1d7d, 0x1d7d, 3814, 1},   {0x1d8e, 0x1d8e, 35384, 1}, {0x1e01, 0x1e95, -1, 2},
    {0x1e9b, 0x1e9b, -59, 1},    {0x1ea1, 0x1eff, -1, 2},    {0x1f00, 0x1f07, 8, 1},
    {0x1f10, 0x1f15, 8, 1},      {0x1f20, 0x1f27, 8, 1},     {0x1f30, 0x1f37, 8, 1},
    {0x1f40, 0x1f45, 8, 1},      {0x1f51, 0x1f57, 8, 2},     {0x1f60, 0x1f67, 8, 1},
    {0x1f70, 0x1f71, 74, 1},     {0x1f72, 0x1f75, 86, 1},    {0x1f76, 0x1f77, 100, 1},
    {0x1f78, 0x1f79, 128, 1},    {0x1f7a, 0x1f7b, 112, 1},   {0x1f7c, 0x1f7d, 126, 1},
    {0x1f80, 0x1f87, 8, 1},      {0x1f90, 0x1f97, 8, 1},     {0x1fa0, 0x1fa7, 8, 1},
    {0x1fb0, 0x1fb1, 8, 1},      {0x1fb3, 0x1fb3, 9, 1},     {0x1fbe, 0x1fbe, -7205, 1},
    {0x1fc3, 0x1fc3, 9, 1},      {0x1fd0, 0x1fd1, 8, 1},     {0x1fe0, 0x1fe1, 8, 1},
    {0x1fe5, 0x1fe5, 7, 1},      {0x1ff3, 0x1ff3, 9, 1},     {0x214e, 0x214e, -28, 1},
    {0x2170, 0x217f, -16, 1},    {0x2184, 0x2184, -1, 1},    {0x24d0, 0x24e9, -26, 1},
    {0x2c30, 0x2c5f, -48, 1},    {0x2c61, 0x2c61, -1, 1},    {0x2c65, 0x2c65, -10795, 1},
    {0x2c66, 0x2c66, -10792, 1}, {0x2c68, 0x2c6c, -1, 2},    {0x2c73, 0x2c73, -1, 1},
    {0x2c76, 0x2c76, -1, 1},     {0x2c81, 0x2ce3, -1, 2},    {0x2cec, 0x2cee, -1, 2},
    {0x2cf3, 0x2cf3, -1, 1},     {0x2d00, 0x2d25, -7264, 1}, {0x2d27, 0x2d27, -7264, 1},
    {0x2d2d, 0x2d2d, -7264, 1},  {0xa641, 0xa66d, -1, 2},    {0xa681, 0xa69b, -1, 2},
    {0xa723, 0xa72f, -1, 2},     {0xa733, 0xa76f, -1, 2},    {0xa77a, 0xa77c, -1, 2},
    {0xa77f, 0xa787, -1, 2},     {0xa78c, 0xa78c, -1, 1},    {0xa791, 0xa793, -1, 2},
    {0xa794, 0xa794, 48, 1},     {0xa797, 0xa7a9, -1, 2},    {0xa7b5, 0xa7c3, -1, 2},
    {0xa7c8, 0xa7ca, -1, 2},     {0xa7d1, 0xa7d1, -1, 1},    {0xa7d7, 0xa7d9, -1, 2},
    {0xa7f6, 0xa7f6, -1, 1},     {0xab53, 0xab53, -928, 1},  {0xab70, 0xabbf, -38864, 1},
    {0xff41, 0xff5a, -32, 1},
};

}  // namespace

WCHAR host_towupper(WCHAR c)
{
    size_t lo = 0, hi = sizeof(upper_runs) / sizeof(upper_runs[0]);

    if (c < 0x80)
        return c >= 'a' && c <= 'z' ? (WCHAR)(c - 32) : c;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const struct upper_run *run = &upper_runs[mid];

        if (c < run->first)
            hi = mid;
        else if (c > run->last)
            lo = mid + 1;
        else
            return (c - run->first) % run->step ? c : (WCHAR)(c + run->delta);
    }
    return c;
}

/* UTF-8 proper, or the host's names with the byte rule. */
/* RULE_LATIN1 and RULE_LATIN9: ISO 8859-1 and ISO 8859-15, the single-byte
 * character sets of the locales whose output is not UTF-8. */
enum text_rule { RULE_UTF8, RULE_HOST, RULE_LATIN1, RULE_LATIN9 };

namespace {

/* Where ISO 8859-15 differs from ISO 8859-1. */
const struct {
    unsigned char byte;
    WCHAR wide;
} latin9_changes[] = {{0xa4, 0x20ac}, {0xa6, 0x0160}, {0xa8, 0x0161}, {0xb4, 0x017d},
                      {0xb8, 0x017e}, {0xbc, 0x0152}, {0xbd, 0x0153}, {0xbe, 0x0178}};

/* The byte for c, or -1 where the character set has none. */
int wide_to_single_byte(enum text_rule rule, unsigned c)
{
    if (rule == RULE_LATIN9)
        for (const auto& change : latin9_changes) {
            if (change.wide == c)
                return change.byte;
            if (change.byte == c)
                return -1;
        }
    return c < 0x100 ? (int)c : -1;
}

/* A character the set lacks becomes '?', as Windows' default character; a
 * host byte that was no UTF-8 (U+DC80..U+DCFF) is written as it was read. */
DWORD encode_single_bytes(enum text_rule rule, BOOL strict, const WCHAR *src, size_t n,
                          struct byte_out *out)
{
    for (size_t i = 0; i < n; i++) {
        unsigned c = src[i];
        int byte = wide_to_single_byte(rule, c);

        if (byte >= 0) {
            host_put_byte(out, (unsigned)byte);
            continue;
        }
        if (c >= 0xdc80 && c <= 0xdcff) {
            host_put_byte(out, c & 0xff);
            continue;
        }
        if (strict)
            return ERROR_NO_UNICODE_TRANSLATION;
        if (host_is_high_surrogate(c) && i + 1 < n && host_is_low_surrogate(src[i + 1]))
            i++;
        host_put_byte(out, '?');
    }
    return ERROR_SUCCESS;
}

DWORD encode_wide(enum text_rule rule, BOOL strict, const WCHAR *src, size_t n,
                  struct byte_out *out)
{
    if (rule == RULE_LATIN1 || rule == RULE_LATIN9)
        return encode_single_bytes(rule, strict, src, n, out);
    return host_wide_to_utf8(rule == RULE_HOST, strict, src, n, out);
}

#define CP_THREAD_ACP 3
#define CP_ISO_8859_1 28591
#define CP_ISO_8859_15 28605

/* The OEM code page, which the console writes in, is the character set of
 * the locale (LC_ALL, LC_CTYPE, LANG), as every host program's output is:
 * UTF-8, or one of the single-byte sets. The C locale's ASCII, and a set
 * the platform cannot write, keep UTF-8. The process's own locale is left
 * as it is. */
UINT locale_codepage_now(void)
{
    locale_t locale = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
    UINT cp = CP_UTF8;

    if (!locale)
        return cp;
    const char *set = nl_langinfo_l(CODESET, locale);
    if (!strcmp(set, "ISO-8859-1"))
        cp = CP_ISO_8859_1;
    else if (!strcmp(set, "ISO-8859-15"))
        cp = CP_ISO_8859_15;
    TRACE("locale character set %s: code page %u\n", set, cp);
    freelocale(locale);
    return cp;
}

/* Asked once. Not a guarded local static: its guard and unwinding would
 * bring in the C++ runtime library, whose loading costs a plain launch
 * more than all the rest of lanvo's start. Two threads that ask at once
 * both compute the same answer. */
UINT locale_codepage(void)
{
    static UINT codepage;
    UINT cp = __atomic_load_n(&codepage, __ATOMIC_RELAXED);

    if (!cp) {
        cp = locale_codepage_now();
        __atomic_store_n(&codepage, cp, __ATOMIC_RELAXED);
    }
    return cp;
}

/* The ANSI code page of the hosted platform is UTF-8. */
DWORD text_rule_of(UINT codepage, enum text_rule *rule)
{
    if (codepage == CP_OEMCP)
        codepage = locale_codepage();
    switch (codepage) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case CP_UTF8: *rule = RULE_UTF8; return ERROR_SUCCESS;
    case CP_UNIXCP: *rule = RULE_HOST; return ERROR_SUCCESS;
    case CP_ISO_8859_1: *rule = RULE_LATIN1; return ERROR_SUCCESS;
    case CP_ISO_8859_15: *rule = RULE_LATIN9; return ERROR_SUCCESS;
    default: WARN("code page %u is not available\n", codepage); return ERROR_INVALID_PARAMETER;
    }
}

DWORD wide_to_multi_byte(UINT codepage, DWORD flags, LPCWSTR src, int srclen, LPSTR dst, int dstlen,
                         LPCSTR defchar, LPBOOL used, int *result)
{
    enum text_rule rule;
    DWORD err;

    if (!src || !srclen || srclen < -1 || dstlen < 0 || (dstlen && !dst) ||
        (dst && (const void *)src == (const void *)dst))
        return ERROR_INVALID_PARAMETER;
    if ((err = text_rule_of(codepage, &rule)))
        return err;
    /* Every character has a UTF-8 form: there is no default character (and
     * a single-byte set's is '?'). */
    if (defchar || used)
        return ERROR_INVALID_PARAMETER;
    if (flags & ~(DWORD)WC_ERR_INVALID_CHARS)
        return ERROR_INVALID_FLAGS;

    size_t n = srclen < 0 ? wcslen(src) + 1 : (size_t)srclen;
    struct byte_out out = {dst, (size_t)dstlen, 0};

    if ((err = encode_wide(rule, (flags & WC_ERR_INVALID_CHARS) != 0, src, n, &out)))
        return err;
    if (out.len > 0x7fffffff)
        return ERROR_INVALID_PARAMETER;
    if (dstlen && out.len > (size_t)dstlen)
        return ERROR_INSUFFICIENT_BUFFER;
    *result = (int)out.len;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" int WINAPI WideCharToMultiByte(UINT codepage, DWORD flags, LPCWSTR src, int srclen,
                                          LPSTR dst, int dstlen, LPCSTR defchar, LPBOOL used)
{
    int result = 0;
    DWORD err =
        wide_to_multi_byte(codepage, flags, src, srclen, dst, dstlen, defchar, used, &result);

    if (err) {
        SetLastError(err);
        return 0;
    }
    return result;
}

extern "C" UINT WINAPI GetOEMCP(void)
{
    return locale_codepage();
}

UINT host_console_codepage(void)
{
    return locale_codepage();
}

#define NORM_IGNORENONSPACE 0x00000002
#define NORM_IGNORESYMBOLS 0x00000004
#define SORT_DIGITSASNUMBERS 0x00000008
#define LINGUISTIC_IGNORECASE 0x00000010
#define LINGUISTIC_IGNOREDIACRITIC 0x00000020
#define SORT_STRINGSORT 0x00001000
#define NORM_IGNOREKANATYPE 0x00010000
#define NORM_IGNOREWIDTH 0x00020000
#define NORM_LINGUISTIC_CASING 0x08000000

namespace {

const DWORD compare_flags = NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS |
                            SORT_DIGITSASNUMBERS | LINGUISTIC_IGNORECASE |
                            LINGUISTIC_IGNOREDIACRITIC | SORT_STRINGSORT | NORM_IGNOREKANATYPE |
                            NORM_IGNOREWIDTH | NORM_LINGUISTIC_CASING;

/* Flags that make no difference here: the order is not linguistic, so
 * there is no word sort to turn off, and casing is always the simple one. */
const DWORD compare_flags_done =
    NORM_IGNORECASE | LINGUISTIC_IGNORECASE | SORT_STRINGSORT | NORM_LINGUISTIC_CASING;

unsigned next_code_point(const WCHAR *str, size_t len, size_t *pos)
{
    unsigned c = str[(*pos)++];

    if (host_is_high_surrogate(c) && *pos < len && host_is_low_surrogate(str[*pos]))
        c = 0x10000 + ((c - 0xd800) << 10) + (str[(*pos)++] - 0xdc00);
    return c;
}

unsigned fold_code_point(unsigned c)
{
    return c < 0x10000 ? host_towupper((WCHAR)c) : c;
}

/* Code point order of the upper-cased texts. Without NORM_IGNORECASE, texts
 * that differ in case only are ordered by their first such difference, the
 * lower-case form first, as the Windows sort orders them. */
int compare_texts(const WCHAR *a, size_t na, const WCHAR *b, size_t nb, BOOL ignore_case)
{
    size_t i = 0, j = 0;
    int case_order = 0;

    while (i < na && j < nb) {
        unsigned ca = next_code_point(a, na, &i), cb = next_code_point(b, nb, &j);
        unsigned fa = fold_code_point(ca), fb = fold_code_point(cb);

        if (fa != fb)
            return fa < fb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
        if (!case_order && ca != cb)
            case_order = ca != fa ? -1 : 1;
    }
    if (i < na)
        return CSTR_GREATER_THAN;
    if (j < nb)
        return CSTR_LESS_THAN;
    if (ignore_case || !case_order)
        return CSTR_EQUAL;
    return case_order < 0 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

}  // namespace

extern "C" int WINAPI CompareStringW(LCID /*lcid*/, DWORD flags, LPCWSTR str1, int len1,
                                     LPCWSTR str2, int len2)
{
    if (!str1 || !str2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~compare_flags) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (flags & ~compare_flags_done)
        FIXME("flags %#x not supported, ignored\n", flags & ~compare_flags_done);

    /* A negative length, not only -1, stands for a terminated string. */
    size_t n1 = len1 < 0 ? wcslen(str1) : (size_t)len1;
    size_t n2 = len2 < 0 ? wcslen(str2) : (size_t)len2;

    return compare_texts(str1, n1, str2, n2,
                         (flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE)) != 0);
}
