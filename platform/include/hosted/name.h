/* One host file name component and its DOS form. A DOS name cannot hold
 * \ : * ? " < > |, the control characters U+0001..U+001F, or a trailing dot
 * or space; such a character c of a host name is carried as U+F000 + c, and
 * a host name's own character of U+F000..U+F0FF as its three UTF-8 bytes by
 * the byte rule (lone surrogates U+DC80..U+DCFF). So every host name has
 * exactly one DOS form and no two host names share one. On the way back
 * U+F001..U+F07F (but for '/', which no host name holds) is the character
 * itself again, and so is the character typed as it is. */
#ifndef VELK_HOSTED_NAME_H
#define VELK_HOSTED_NAME_H

#include <windows.h>
#include <stddef.h>

/* The DOS form of the host name component name (n bytes, no '/') into out,
 * which has room for n units (the form never has more units than the name
 * has bytes); returns the units written. */
size_t host_dos_name(const char *name, size_t n, WCHAR *out);

/* The host bytes of a DOS name component (n units, no separator) into out of
 * size bytes (3 per unit is always enough); returns the count without the
 * terminator, which is written, or -1 when it does not fit. */
int host_name_of_dos(const WCHAR *dos, size_t n, char *out, size_t size);

/* A host path (n bytes) with each component in its DOS form and '/' as '\',
 * malloc'd and terminated; null when out of memory. */
WCHAR *host_dos_names_of_path(const char *path, size_t n);

/* The same into out, which has room for n + 1 units; returns the units
 * written before the terminator. */
size_t host_dos_names_into(const char *path, size_t n, WCHAR *out);

/* A DOS unit as the name comparisons see it: U+F001..U+F07F as the
 * character it carries, then upper-cased. */
WCHAR host_dos_fold(WCHAR c);

/* Host names compared with case ignored, as the DOS names they carry would
 * be: ASCII bytes directly, anything else decoded first. */
BOOL host_names_equal_nocase(const char *a, size_t an, const char *b, size_t bn);

/* Whether the host name begins with prefix (ASCII only, upper case) with case
 * ignored, as host_names_equal_nocase compares. */
BOOL host_name_has_prefix_nocase(const char *name, size_t n, const char *prefix, size_t pn);

/* A hash of a host name that equal names with case ignored share. */
unsigned host_name_hash_nocase(const char *name, size_t n);

#endif
