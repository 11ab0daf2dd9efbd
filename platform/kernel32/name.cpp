/* Host file name components in their DOS form and back, and the comparisons
 * with case ignored that the name lookups make on host bytes. */

#include <windows.h>
#include <hosted/name.h>
#include <hosted/text.h>

#include <stdlib.h>
#include <string.h>

namespace {

const WCHAR carried_base = 0xf000;

/* What a DOS name cannot hold anywhere in it. */
bool dos_illegal(unsigned char c)
{
    return (c >= 1 && c < 0x20) || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
           c == '<' || c == '>' || c == '|';
}

bool carried(WCHAR c)
{
    return c > carried_base && c < carried_base + 0x80 && c != carried_base + '/';
}

/* The next character of a host name as the comparisons see it: ASCII
 * upper-cased, other characters decoded and upper-cased, a byte that is not
 * UTF-8 as its lone surrogate. */
unsigned folded_at(const char *s, size_t n, size_t *i)
{
    unsigned char c = (unsigned char)s[*i];
    if (c < 0x80) {
        (*i)++;
        return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    }
    WCHAR units[2];
    int count;
    int took = host_wide_step(s + *i, units, &count);
    if ((size_t)took > n - *i) {
        (*i)++;
        return 0xdc00 | c;
    }
    *i += (size_t)took;
    if (count == 2)
        return 0x10000 + (((unsigned)units[0] - 0xd800) << 10) + ((unsigned)units[1] - 0xdc00);
    return host_towupper(units[0]);
}

}  // namespace

size_t host_dos_name(const char *name, size_t n, WCHAR *out)
{
    size_t len = 0;
    /* "." and ".." are the same names on both sides. */
    if ((n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.')) {
        for (; len < n; len++)
            out[len] = '.';
        return len;
    }
    for (size_t i = 0; i < n;) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x80) {
            /* Windows strips a trailing dot or space, so the last one is
             * carried like a character that no name may hold. */
            bool last = i + 1 == n && (c == '.' || c == ' ');
            out[len++] = dos_illegal(c) || last ? (WCHAR)(carried_base + c) : (WCHAR)c;
            i++;
            continue;
        }
        WCHAR units[2];
        int count;
        int took = host_wide_step(name + i, units, &count);
        if ((size_t)took > n - i)
            took = (int)(n - i), count = 0;
        if (count == 1 && units[0] >= carried_base && units[0] <= carried_base + 0xff) {
            /* The host's own U+F0xx: its bytes, so that it cannot be taken
             * for a carried character. */
            for (int k = 0; k < took; k++)
                out[len++] = (WCHAR)(0xdc00 | (unsigned char)name[i + k]);
        } else if (count == 0) {
            for (int k = 0; k < took; k++)
                out[len++] = (WCHAR)(0xdc00 | (unsigned char)name[i + k]);
        } else {
            for (int k = 0; k < count; k++)
                out[len++] = units[k];
        }
        i += (size_t)took;
    }
    return len;
}

int host_name_of_dos(const WCHAR *dos, size_t n, char *out, size_t size)
{
    size_t len = 0;
    for (size_t i = 0; i < n;) {
        char bytes[4];
        int count;
        size_t took;
        if (carried(dos[i])) {
            bytes[0] = (char)(dos[i] - carried_base);
            count = 1;
            took = 1;
        } else {
            WCHAR pair[3] = {dos[i], i + 1 < n ? dos[i + 1] : (WCHAR)0, 0};
            took = (size_t)host_bytes_step(pair, bytes, &count);
        }
        if (len + (size_t)count >= size)
            return -1;
        memcpy(out + len, bytes, (size_t)count);
        len += (size_t)count;
        i += took;
    }
    if (len >= size)
        return -1;
    out[len] = 0;
    return (int)len;
}

WCHAR *host_dos_names_of_path(const char *path, size_t n)
{
    WCHAR *out = (WCHAR *)malloc((n + 1) * sizeof(WCHAR));
    if (!out)
        return nullptr;
    size_t len = 0;
    for (size_t i = 0; i < n;) {
        if (path[i] == '/') {
            out[len++] = '\\';
            i++;
            continue;
        }
        size_t end = i;
        while (end < n && path[end] != '/')
            end++;
        len += host_dos_name(path + i, end - i, out + len);
        i = end;
    }
    out[len] = 0;
    return out;
}

WCHAR host_dos_fold(WCHAR c)
{
    return host_towupper(carried(c) ? (WCHAR)(c - carried_base) : c);
}

BOOL host_names_equal_nocase(const char *a, size_t an, const char *b, size_t bn)
{
    size_t i = 0, j = 0;
    while (i < an && j < bn) {
        if (folded_at(a, an, &i) != folded_at(b, bn, &j))
            return FALSE;
    }
    return i == an && j == bn;
}

BOOL host_name_has_prefix_nocase(const char *name, size_t n, const char *prefix, size_t pn)
{
    size_t i = 0, j = 0;
    while (j < pn) {
        if (i >= n)
            return FALSE;
        if (folded_at(name, n, &i) != (unsigned char)prefix[j++])
            return FALSE;
    }
    return TRUE;
}

unsigned host_name_hash_nocase(const char *name, size_t n)
{
    unsigned h = 2166136261u;
    for (size_t i = 0; i < n;) {
        h ^= folded_at(name, n, &i);
        h *= 16777619u;
    }
    return h;
}
