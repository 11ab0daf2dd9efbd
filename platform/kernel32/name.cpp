/* Host file name components in their DOS form and back, and the comparisons
 * with case ignored that the name lookups make on host bytes. */

#include <windows.h>
#include <hosted/name.h>
#include <hosted/text.h>

#include <stdlib.h>
#include <string.h>

namespace {

const WCHAR carried_base = 0xf000;

/* What a DOS name cannot hold anywhere in it, as bits by ASCII code: the
 * control characters but NUL, " * : < > ? in the low half, \\ | in the high. */
const unsigned long long illegal_low = 0xd4000404fffffffeULL;
const unsigned long long illegal_high = 0x1000000010000000ULL;

bool dos_illegal(unsigned char c)
{
    return c < 0x40 ? (illegal_low >> c) & 1 : c < 0x80 && (illegal_high >> (c - 0x40)) & 1;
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
    /* ASCII, the common case, is a unit a byte. */
    size_t i = 0;
    for (; i < n && (unsigned char)name[i] < 0x80; i++) {
        unsigned char c = (unsigned char)name[i];
        out[len++] = dos_illegal(c) ? (WCHAR)(carried_base + c) : (WCHAR)c;
    }
    if (i == n) {
        /* Windows strips a trailing dot or space, so the last one is
         * carried like a character that no name may hold. */
        if (n && (name[n - 1] == '.' || name[n - 1] == ' '))
            out[len - 1] = (WCHAR)(carried_base + (unsigned char)name[n - 1]);
        return len;
    }
    while (i < n) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x80) {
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
        if (dos[i] < 0x80) {
            if (len + 1 >= size)
                return -1;
            out[len++] = (char)dos[i++];
            continue;
        }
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
    if (out)
        host_dos_names_into(path, n, out);
    return out;
}

size_t host_dos_names_into(const char *path, size_t n, WCHAR *out)
{
    /* ASCII, the common case, is one pass, a unit a byte; the first other
     * byte sends its component and the rest the long way. */
    size_t start = 0, i = 0;
    for (; i < n && (unsigned char)path[i] < 0x80; i++) {
        unsigned char c = (unsigned char)path[i];
        if (c == '/') {
            out[i] = '\\';
            start = i + 1;
            continue;
        }
        bool carry = dos_illegal(c);
        if ((c == '.' || c == ' ') && (i + 1 == n || path[i + 1] == '/')) {
            size_t k = i + 1 - start;
            carry = !(c == '.' && (k == 1 || (k == 2 && path[start] == '.')));
        }
        out[i] = carry ? (WCHAR)(carried_base + c) : (WCHAR)c;
    }
    if (i == n) {
        out[n] = 0;
        return n;
    }
    size_t len = start;
    for (i = start; i < n;) {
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
    return len;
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
        unsigned char c = (unsigned char)name[i];
        unsigned folded;
        if (c < 0x80) {
            folded = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
            i++;
        } else {
            folded = folded_at(name, n, &i);
        }
        if (folded != (unsigned char)prefix[j++])
            return FALSE;
    }
    return TRUE;
}

namespace {

/* The hash is taken over the folded name as a stream of bytes (a folded
 * ASCII character as itself, any other folded character as its UTF-8 form),
 * eight bytes at a time, so that names equal with case ignored hash alike
 * whatever their lengths in bytes. */
struct fold_hash {
    unsigned long long h, pending;
    unsigned count;
    size_t total;
};

void fold_hash_word(struct fold_hash *f, unsigned long long w)
{
    f->h = (f->h ^ w) * 0x9e3779b97f4a7c15ULL;
    f->h ^= f->h >> 29;
}

void fold_hash_byte(struct fold_hash *f, unsigned char b)
{
    f->pending |= (unsigned long long)b << (8 * f->count);
    f->total++;
    if (++f->count == 8) {
        fold_hash_word(f, f->pending);
        f->pending = 0;
        f->count = 0;
    }
}

/* Eight ASCII bytes with a..z upper-cased: no byte carries into the next. */
unsigned long long folded_ascii_word(unsigned long long w)
{
    const unsigned long long high = 0x8080808080808080ULL;
    unsigned long long from_a = w + 0x1f1f1f1f1f1f1f1fULL; /* byte >= 'a' */
    unsigned long long past_z = w + 0x0505050505050505ULL; /* byte > 'z' */
    return w - ((from_a & ~past_z & high) >> 2);
}

/* The k (at most 8) bytes at p as the low bytes of a word, the rest zero:
 * two overlapping loads instead of a byte at a time. */
unsigned long long load_word(const char *p, size_t k)
{
    if (k == 8) {
        unsigned long long w;
        memcpy(&w, p, 8);
        return w;
    }
    if (k >= 4) {
        unsigned lo, hi;
        memcpy(&lo, p, 4);
        memcpy(&hi, p + k - 4, 4);
        return lo | (unsigned long long)hi << (8 * (k - 4));
    }
    if (k >= 2) {
        unsigned short lo, hi;
        memcpy(&lo, p, 2);
        memcpy(&hi, p + k - 2, 2);
        return lo | (unsigned long long)hi << (8 * (k - 2));
    }
    return k ? (unsigned char)*p : 0;
}

}  // namespace

unsigned host_name_hash_nocase(const char *name, size_t n)
{
    struct fold_hash f = {0x243f6a8885a308d3ULL, 0, 0, 0};
    for (size_t i = 0; i < n;) {
        if (!f.count) {
            /* A whole word of ASCII at once, or the rest of the name when
             * it is shorter: the same bytes as one at a time. */
            size_t k = n - i < 8 ? n - i : 8;
            unsigned long long w = load_word(name + i, k);
            if (!(w & 0x8080808080808080ULL)) {
                w = folded_ascii_word(w);
                f.total += k;
                i += k;
                if (k == 8)
                    fold_hash_word(&f, w);
                else
                    f.pending = w, f.count = (unsigned)k;
                continue;
            }
        }
        unsigned char c = (unsigned char)name[i];
        if (c < 0x80) {
            fold_hash_byte(&f, c >= 'a' && c <= 'z' ? (unsigned char)(c - 'a' + 'A') : c);
            i++;
            continue;
        }
        unsigned cp = folded_at(name, n, &i);
        if (cp < 0x80) {
            fold_hash_byte(&f, (unsigned char)cp);
        } else if (cp < 0x800) {
            fold_hash_byte(&f, (unsigned char)(0xc0 | cp >> 6));
            fold_hash_byte(&f, (unsigned char)(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            fold_hash_byte(&f, (unsigned char)(0xe0 | cp >> 12));
            fold_hash_byte(&f, (unsigned char)(0x80 | ((cp >> 6) & 0x3f)));
            fold_hash_byte(&f, (unsigned char)(0x80 | (cp & 0x3f)));
        } else {
            fold_hash_byte(&f, (unsigned char)(0xf0 | cp >> 18));
            fold_hash_byte(&f, (unsigned char)(0x80 | ((cp >> 12) & 0x3f)));
            fold_hash_byte(&f, (unsigned char)(0x80 | ((cp >> 6) & 0x3f)));
            fold_hash_byte(&f, (unsigned char)(0x80 | (cp & 0x3f)));
        }
    }
    fold_hash_word(&f, f.pending ^ ((unsigned long long)f.total << 56));
    unsigned long long h = f.h * 0xff51afd7ed558ccdULL;
    return (unsigned)(h ^ h >> 32);
}
