/* Host paths to DOS paths: "Z:" and the absolute host path with every
 * component in its DOS form, folded lexically, or, for the Unix mode, as
 * the host resolves it. */

#include <windows.h>
#include <hosted/error.h>
#include <hosted/name.h>
#include <hosted/path.h>
#include <velk/debug.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

VELK_DEFAULT_DEBUG_CHANNEL(file);

namespace {

bool is_dot_dot(const char *s, size_t n)
{
    return n == 2 && s[0] == '.' && s[1] == '.';
}

/* The next component of a host path at *p, passing over repeated slashes
 * and "." components; null at the end of the path. */
const char *next_component(const char **p, size_t *len)
{
    for (;;) {
        while (**p == '/')
            (*p)++;
        if (!**p)
            return nullptr;
        const char *s = *p;
        while (**p && **p != '/')
            (*p)++;
        *len = (size_t)(*p - s);
        if (!(*len == 1 && s[0] == '.'))
            return s;
    }
}

/* Folds "", "." and ".." components of an absolute host path lexically into
 * a new buffer; the result has no trailing slash except for the root. */
char *fold_host_path(const char *abs, size_t *out_len)
{
    size_t n = strlen(abs);
    char *out = (char *)malloc(n + 2);
    if (!out)
        return nullptr;
    size_t len = 0;
    const char *p = abs, *s;
    size_t clen;
    while ((s = next_component(&p, &clen))) {
        if (is_dot_dot(s, clen)) {
            while (len && out[len - 1] != '/')
                len--;
            if (len)
                len--;
            continue;
        }
        out[len++] = '/';
        memcpy(out + len, s, clen);
        len += clen;
    }
    if (!len)
        out[len++] = '/';
    out[len] = 0;
    *out_len = len;
    return out;
}

/* host relative to the working directory, malloc'd; null with errno set. */
char *absolute_host_path(const char *host)
{
    size_t hl = strlen(host);
    if (host[0] == '/') {
        char *copy = (char *)malloc(hl + 1);
        if (copy)
            memcpy(copy, host, hl + 1);
        return copy;
    }
    char *cwd = getcwd(nullptr, 0);
    if (!cwd)
        return nullptr;
    size_t cl = strlen(cwd);
    char *joined = (char *)malloc(cl + hl + 2);
    if (joined) {
        memcpy(joined, cwd, cl);
        joined[cl] = '/';
        memcpy(joined + cl + 1, host, hl + 1);
    }
    free(cwd);
    return joined;
}

/* "Z:" and a folded absolute host path with every component in its DOS
 * form. */
WCHAR *dos_path_of_folded(const char *folded, size_t len)
{
    WCHAR *names = host_dos_names_of_path(folded, len);
    if (!names)
        return nullptr;
    size_t wl = wcslen(names);
    WCHAR *dos = (WCHAR *)malloc((wl + 3) * sizeof(WCHAR));
    if (dos) {
        dos[0] = 'Z';
        dos[1] = ':';
        memcpy(dos + 2, names, (wl + 1) * sizeof(WCHAR));
    }
    free(names);
    return dos;
}

/* An absolute host path that folding leaves as it is: no empty, "." or
 * ".." component and no trailing slash. */
bool already_folded(const char *host, size_t n)
{
    if (host[0] != '/' || (n > 1 && host[n - 1] == '/'))
        return false;
    for (size_t i = 0; i < n; i++) {
        if (host[i] != '/')
            continue;
        const char *c = host + i + 1;
        if (*c == '/' || (c[0] == '.' && (!c[1] || c[1] == '/')) ||
            (c[0] == '.' && c[1] == '.' && (!c[2] || c[2] == '/')))
            return false;
    }
    return true;
}

}  // namespace

WCHAR *host_dos_path_from_host(const char *host)
{
    if (!host)
        return nullptr;
    size_t n = strlen(host);
    if (n && already_folded(host, n)) {
        WCHAR *dos = (WCHAR *)malloc((n + 3) * sizeof(WCHAR));
        if (dos) {
            dos[0] = 'Z';
            dos[1] = ':';
            host_dos_names_into(host, n, dos + 2);
        }
        return dos;
    }
    char *abs = absolute_host_path(host);
    if (!abs)
        return nullptr;
    size_t len;
    char *folded = fold_host_path(abs, &len);
    free(abs);
    if (!folded)
        return nullptr;
    WCHAR *dos = dos_path_of_folded(folded, len);
    free(folded);
    return dos;
}

namespace {

/* An absolute host path as the host resolves it: each ".." is taken after
 * the symbolic links before it, a name it follows that does not exist fails
 * with that name's error, and the final component is kept as named. Returns
 * the folded path (malloc'd) or null with errno set. */
char *host_resolved_path(const char *abs, size_t *out_len)
{
    size_t n = strlen(abs);
    size_t cap = n + 2;
    char *cur = (char *)malloc(cap);
    if (!cur)
        return nullptr;
    size_t len = 0;
    bool physical = true; /* cur holds no symbolic link */
    const char *p = abs, *s;
    size_t clen;
    while ((s = next_component(&p, &clen))) {
        if (!is_dot_dot(s, clen)) {
            cur[len++] = '/';
            memcpy(cur + len, s, clen);
            len += clen;
            physical = false;
            continue;
        }
        if (!physical && len) {
            cur[len] = 0;
            char *real = realpath(cur, nullptr);
            if (!real) {
                free(cur);
                return nullptr;
            }
            size_t rl = strlen(real);
            /* A link may point to a longer path than its name. */
            size_t need = rl + (n - (size_t)(p - abs)) + 2;
            if (need > cap) {
                char *bigger = (char *)realloc(cur, need);
                if (!bigger) {
                    free(real);
                    free(cur);
                    return nullptr;
                }
                cur = bigger;
                cap = need;
            }
            len = rl == 1 ? 0 : rl;
            memcpy(cur, real, len);
            free(real);
        }
        physical = true;
        while (len && cur[len - 1] != '/')
            len--;
        if (len)
            len--;
    }
    if (!len)
        cur[len++] = '/';
    cur[len] = 0;
    *out_len = len;
    return cur;
}

bool has_dot_dot(const char *path)
{
    for (const char *p = path; *p;) {
        const char *s = p;
        while (*p && *p != '/')
            p++;
        if (is_dot_dot(s, (size_t)(p - s)))
            return true;
        if (*p)
            p++;
    }
    return false;
}

}  // namespace

WCHAR *__cdecl velk_get_dos_file_name(const char *unix_name)
{
    if (!unix_name || !*unix_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    /* The caller keeps the result for the rest of the run: never freed. */
    errno = 0;
    WCHAR *dos = nullptr;
    char *abs = absolute_host_path(unix_name);
    if (abs) {
        size_t len;
        /* Without "..", the text names what the host opens: "." and empty
         * components change nothing. */
        char *folded = has_dot_dot(abs) ? host_resolved_path(abs, &len) : fold_host_path(abs, &len);
        if (folded) {
            dos = dos_path_of_folded(folded, len);
            free(folded);
        }
        free(abs);
    }
    if (!dos) {
        /* What is missing is a directory that ".." or the path leaves. */
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND
                     : errno         ? host_error_from_errno(errno)
                                     : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    TRACE("%s -> %s\n", debugstr_a(unix_name), debugstr_w(dos));
    return dos;
}
