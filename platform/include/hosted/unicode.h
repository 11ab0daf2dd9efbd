/* UTF-8 and UTF-16, and the host's bytes. Host names are bytes: a byte that
 * is not part of valid UTF-8 travels in UTF-16 as the lone surrogate
 * U+DC80..U+DCFF and becomes the same byte again on the way out (code page
 * 65010). ntdll holds these conversions, below everything that converts:
 * the formatter, the runtime's start-up and kernel32's code pages. */
#ifndef VELK_HOSTED_UNICODE_H
#define VELK_HOSTED_UNICODE_H

#include <windows.h>

#include <stddef.h>

inline bool host_is_high_surrogate(unsigned c)
{
    return c >= 0xd800 && c <= 0xdbff;
}

inline bool host_is_low_surrogate(unsigned c)
{
    return c >= 0xdc00 && c <= 0xdfff;
}

/* Output that counts everything and stores what fits. */
struct wide_out {
    WCHAR *dst;
    size_t cap;
    size_t len;
};

struct byte_out {
    char *dst;
    size_t cap;
    size_t len;
};

inline void host_put_wide(struct wide_out *out, unsigned c)
{
    if (out->len < out->cap)
        out->dst[out->len] = (WCHAR)c;
    out->len++;
}

inline void host_put_byte(struct byte_out *out, unsigned c)
{
    if (out->len < out->cap)
        out->dst[out->len] = (char)c;
    out->len++;
}

/* n bytes of UTF-8 to UTF-16. Under the byte rule nothing is ill-formed:
 * each byte of an ill-formed part becomes its lone surrogate. Otherwise a
 * strict conversion fails with ERROR_NO_UNICODE_TRANSLATION and any other
 * replaces each maximal ill-formed part with U+FFFD. */
DWORD host_utf8_to_wide(bool byte_rule, BOOL strict, const unsigned char *src, size_t n,
                        struct wide_out *out);
/* n units of UTF-16 to UTF-8. Under the byte rule U+DC80..U+DCFF become
 * their byte again; any other lone surrogate fails a strict conversion and
 * is U+FFFD otherwise. */
DWORD host_wide_to_utf8(bool byte_rule, BOOL strict, const WCHAR *src, size_t n,
                        struct byte_out *out);

/* Host bytes (len bytes, or up to the NUL with len -1) to a malloc'd,
 * NUL-terminated UTF-16 string; null when out of memory. */
WCHAR *host_wide_from_bytes(const char *bytes, int len);

/* UTF-16 (len units, or up to the NUL with len -1) to malloc'd, NUL-terminated
 * host bytes, lone surrogates U+DC80..U+DCFF back to their byte, any other
 * lone surrogate as U+FFFD; null when out of memory. */
char *host_bytes_from_wide(const WCHAR *wide, int len);

/* The same conversion into a caller's buffer: returns the byte count
 * without the terminator, or -1 when it does not fit in size bytes. */
int host_bytes_from_wide_buf(const WCHAR *wide, int len, char *out, int size);

/* How the strings of a vector become wide: the units of s written to out,
 * which has room for as many units as s has bytes (no conversion takes
 * more); returns their count, without a terminator. */
typedef size_t (*host_wide_conversion)(const char *s, WCHAR *out);

/* The first count strings converted by convert, as a null-terminated vector:
 * the pointers and every string in one block, which one free() releases.
 * Null when out of memory. */
WCHAR **host_wide_vector(char *const *strings, int count, host_wide_conversion convert);

/* The first count strings converted as host_wide_from_bytes does, as a
 * null-terminated vector: the pointers and every string in one block, which
 * one free() releases. Null when out of memory. Many arguments cost their
 * characters, not an allocation each. */
WCHAR **host_wide_vector_from_bytes(char *const *strings, int count);

/* Whether the n bytes are all ASCII, eight at a time. */
bool host_all_ascii(const char *bytes, size_t n);

/* One character at a time, for formatters that must not read past what they
 * use. host_wide_step: the character of host bytes at s (s[0] not NUL) as 1 or
 * 2 UTF-16 units in out, their count in *units; returns the bytes taken. A NUL
 * after s[0] ends the character, so nothing beyond a terminator is read.
 * host_bytes_step: the character at s (s[0] not NUL) as 1 to 4 host bytes in
 * out, their count in *bytes; returns the units taken (2 for a pair). */
int host_wide_step(const char *s, WCHAR out[2], int *units);
int host_bytes_step(const WCHAR *s, char out[4], int *bytes);

#endif
