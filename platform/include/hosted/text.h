/* UTF-16 and the host's bytes. Host names are bytes: a byte that is not part
 * of valid UTF-8 travels in UTF-16 as the lone surrogate U+DC80..U+DCFF and
 * becomes the same byte again on the way out (code page 65010). */
#ifndef VELK_HOSTED_TEXT_H
#define VELK_HOSTED_TEXT_H

#include <windows.h>

/* The code page that the console writes in, GetOEMCP's: the locale's
 * character set. */
UINT host_console_codepage(void);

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

/* The first count strings converted as host_wide_from_bytes and
 * host_bytes_from_wide do, as a null-terminated vector: the pointers and
 * every string in one block, which one free() releases. Null when out of
 * memory. Many arguments cost their characters, not an allocation each. */
WCHAR **host_wide_vector_from_bytes(char *const *strings, int count);
char **host_bytes_vector_from_wide(WCHAR *const *strings, int count);

/* One character at a time, for formatters that must not read past what they
 * use. host_wide_step: the character of host bytes at s (s[0] not NUL) as 1 or
 * 2 UTF-16 units in out, their count in *units; returns the bytes taken. A NUL
 * after s[0] ends the character, so nothing beyond a terminator is read.
 * host_bytes_step: the character at s (s[0] not NUL) as 1 to 4 host bytes in
 * out, their count in *bytes; returns the units taken (2 for a pair). */
int host_wide_step(const char *s, WCHAR out[2], int *units);
int host_bytes_step(const WCHAR *s, char out[4], int *bytes);

/* Case folding for the comparisons that ignore case (file names,
 * option texts): simple one-to-one upper-casing of a UTF-16 unit. */
WCHAR host_towupper(WCHAR c);

#endif
