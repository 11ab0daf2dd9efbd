/* ntdll on the hosted platform: UTF-8 against UTF-16, and the host's bytes
 * by the byte rule, where a byte that is not part of valid UTF-8 travels as
 * the lone surrogate U+DC80..U+DCFF so that any host name survives the round
 * trip. Everything that converts builds on this: the formatter, the
 * runtime's start-up and kernel32's code pages. */

#include <windows.h>
#include <hosted/unicode.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* The length of the well-formed UTF-8 sequence at s, with its code point in
 * *cp; or minus the length of the longest ill-formed start, so that each
 * maximal ill-formed part is replaced once. Overlong forms, surrogates and
 * values beyond U+10FFFF are ill-formed. */
int utf8_sequence(const unsigned char *s, size_t avail, unsigned *cp)
{
    unsigned c = s[0], lo = 0x80, hi = 0xbf;
    int need;

    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if (c < 0xc2)
        return -1;
    if (c < 0xe0) {
        need = 1;
        c &= 0x1f;
    } else if (c < 0xf0) {
        need = 2;
        if (c == 0xe0)
            lo = 0xa0;
        if (c == 0xed)
            hi = 0x9f;
        c &= 0x0f;
    } else if (c < 0xf5) {
        need = 3;
        if (c == 0xf0)
            lo = 0x90;
        if (c == 0xf4)
            hi = 0x8f;
        c &= 0x07;
    } else
        return -1;
    for (int i = 1; i <= need; i++) {
        if ((size_t)i >= avail || s[i] < lo || s[i] > hi)
            return -i;
        c = (c << 6) | (s[i] & 0x3f);
        lo = 0x80;
        hi = 0xbf;
    }
    *cp = c;
    return need + 1;
}

/* The units before the terminator. */
size_t units_before_nul(const WCHAR *str)
{
    size_t n = 0;

    while (str[n])
        n++;
    return n;
}

/* ASCII, the common case (the environment, most names), in one pass. */
WCHAR *wide_from_ascii(const char *bytes, size_t n)
{
    WCHAR *wide = (WCHAR *)malloc((n + 1) * sizeof(WCHAR));

    if (!wide)
        return nullptr;
    for (size_t i = 0; i < n; i++)
        wide[i] = (unsigned char)bytes[i];
    wide[n] = 0;
    return wide;
}

}  // namespace

bool host_all_ascii(const char *bytes, size_t n)
{
    const uint64_t high = 0x8080808080808080ull;
    size_t i = 0;
    uint64_t word;

    for (; i + 8 <= n; i += 8) {
        memcpy(&word, bytes + i, 8);
        if (word & high)
            return false;
    }
    for (; i < n; i++)
        if ((unsigned char)bytes[i] >= 0x80)
            return false;
    return true;
}

DWORD host_utf8_to_wide(bool byte_rule, BOOL strict, const unsigned char *src, size_t n,
                        struct wide_out *out)
{
    size_t i = 0;

    while (i < n) {
        unsigned cp;
        int len = utf8_sequence(src + i, n - i, &cp);

        if (len > 0) {
            if (cp >= 0x10000) {
                host_put_wide(out, 0xd800 + ((cp - 0x10000) >> 10));
                host_put_wide(out, 0xdc00 + (cp & 0x3ff));
            } else
                host_put_wide(out, cp);
            i += len;
            continue;
        }
        if (byte_rule) {
            for (int k = 0; k < -len; k++)
                host_put_wide(out, 0xdc00 | src[i + k]);
        } else if (strict)
            return ERROR_NO_UNICODE_TRANSLATION;
        else
            host_put_wide(out, 0xfffd);
        i += -len;
    }
    return ERROR_SUCCESS;
}

DWORD host_wide_to_utf8(bool byte_rule, BOOL strict, const WCHAR *src, size_t n,
                        struct byte_out *out)
{
    for (size_t i = 0; i < n; i++) {
        unsigned c = src[i];

        if (c < 0x80) {
            /* A run of ASCII with one look at the room: the bytes go out
             * through locals, where a store through out->dst would make
             * the compiler reload out at each one. */
            size_t end = i + 1;
            while (end < n && src[end] < 0x80)
                end++;
            size_t room = out->len < out->cap ? out->cap - out->len : 0;
            size_t fits = end - i < room ? end - i : room;
            if (fits) {
                char *to = out->dst + out->len;
                const WCHAR *from = src + i;
                for (size_t k = 0; k < fits; k++)
                    to[k] = (char)from[k];
            }
            out->len += end - i;
            i = end - 1;
        } else if (c < 0x800) {
            host_put_byte(out, 0xc0 | (c >> 6));
            host_put_byte(out, 0x80 | (c & 0x3f));
        } else if (host_is_high_surrogate(c) && i + 1 < n && host_is_low_surrogate(src[i + 1])) {
            unsigned cp = 0x10000 + ((c - 0xd800) << 10) + (src[++i] - 0xdc00);
            host_put_byte(out, 0xf0 | (cp >> 18));
            host_put_byte(out, 0x80 | ((cp >> 12) & 0x3f));
            host_put_byte(out, 0x80 | ((cp >> 6) & 0x3f));
            host_put_byte(out, 0x80 | (cp & 0x3f));
        } else if (host_is_high_surrogate(c) || host_is_low_surrogate(c)) {
            if (byte_rule && c >= 0xdc80 && c <= 0xdcff)
                host_put_byte(out, c & 0xff);
            else if (strict)
                return ERROR_NO_UNICODE_TRANSLATION;
            else {
                host_put_byte(out, 0xef);
                host_put_byte(out, 0xbf);
                host_put_byte(out, 0xbd);
            }
        } else {
            host_put_byte(out, 0xe0 | (c >> 12));
            host_put_byte(out, 0x80 | ((c >> 6) & 0x3f));
            host_put_byte(out, 0x80 | (c & 0x3f));
        }
    }
    return ERROR_SUCCESS;
}

WCHAR *host_wide_from_bytes(const char *bytes, int len)
{
    size_t n = len < 0 ? strlen(bytes) : (size_t)len;
    struct wide_out out = {nullptr, 0, 0};
    WCHAR *wide;

    /* A NUL is ASCII too: with an explicit length it is kept as a unit. */
    if (host_all_ascii(bytes, n))
        return wide_from_ascii(bytes, n);
    host_utf8_to_wide(true, FALSE, (const unsigned char *)bytes, n, &out);
    if (!(wide = (WCHAR *)malloc((out.len + 1) * sizeof(WCHAR))))
        return nullptr;
    out.dst = wide;
    out.cap = out.len;
    out.len = 0;
    host_utf8_to_wide(true, FALSE, (const unsigned char *)bytes, n, &out);
    wide[out.len] = 0;
    return wide;
}

char *host_bytes_from_wide(const WCHAR *wide, int len)
{
    size_t n = len < 0 ? units_before_nul(wide) : (size_t)len;
    struct byte_out out = {nullptr, 0, 0};
    char *bytes;

    host_wide_to_utf8(true, FALSE, wide, n, &out);
    if (!(bytes = (char *)malloc(out.len + 1)))
        return nullptr;
    out.dst = bytes;
    out.cap = out.len;
    out.len = 0;
    host_wide_to_utf8(true, FALSE, wide, n, &out);
    bytes[out.len] = 0;
    return bytes;
}

WCHAR **host_wide_vector(char *const *strings, int count, host_wide_conversion convert)
{
    size_t units = 0;

    /* A string never takes more units than it has bytes, so its length
     * sizes the block and each string is converted once: exactly for ASCII,
     * with room to spare for the rest. */
    for (int i = 0; i < count; i++)
        units += strlen(strings[i]) + 1;
    size_t head = ((size_t)count + 1) * sizeof(WCHAR *);
    WCHAR **vector = (WCHAR **)malloc(head + units * sizeof(WCHAR));
    if (!vector)
        return nullptr;
    WCHAR *at = (WCHAR *)((char *)vector + head);
    for (int i = 0; i < count; i++) {
        size_t n = convert(strings[i], at);
        at[n] = 0;
        vector[i] = at;
        at += n + 1;
    }
    vector[count] = nullptr;
    return vector;
}

namespace {

/* A string as host_wide_from_bytes converts it, without the terminator. */
size_t wide_units_of_bytes(const char *s, WCHAR *out)
{
    size_t n = strlen(s);
    struct wide_out to = {out, n, 0};

    if (!host_all_ascii(s, n)) {
        host_utf8_to_wide(true, FALSE, (const unsigned char *)s, n, &to);
        return to.len;
    }
    for (size_t k = 0; k < n; k++)
        out[k] = (unsigned char)s[k];
    return n;
}

}  // namespace

WCHAR **host_wide_vector_from_bytes(char *const *strings, int count)
{
    return host_wide_vector(strings, count, wide_units_of_bytes);
}

int host_bytes_from_wide_buf(const WCHAR *wide, int len, char *out, int size)
{
    size_t n = len < 0 ? units_before_nul(wide) : (size_t)len;
    struct byte_out dst = {out, size > 0 ? (size_t)size : 0, 0};

    host_wide_to_utf8(true, FALSE, wide, n, &dst);
    if (dst.len >= dst.cap) {
        if (size > 0)
            out[0] = 0;
        return -1;
    }
    out[dst.len] = 0;
    return (int)dst.len;
}

int host_wide_step(const char *s, WCHAR out[2], int *units)
{
    struct wide_out dst = {out, 2, 0};
    unsigned cp;
    /* The NUL that ends s is never a continuation byte, so the sequence
     * stops there: no byte beyond it is read. */
    int len = utf8_sequence((const unsigned char *)s, (size_t)-1, &cp);

    if (len < 0)
        len = 1;
    host_utf8_to_wide(true, FALSE, (const unsigned char *)s, (size_t)len, &dst);
    *units = (int)dst.len;
    return len;
}

int host_bytes_step(const WCHAR *s, char out[4], int *bytes)
{
    int n = host_is_high_surrogate(s[0]) && host_is_low_surrogate(s[1]) ? 2 : 1;
    struct byte_out dst = {out, 4, 0};

    host_wide_to_utf8(true, FALSE, s, (size_t)n, &dst);
    *bytes = (int)dst.len;
    return n;
}
