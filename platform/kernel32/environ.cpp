/* Environment variables as a Windows program reads them: the host's, in
 * UTF-16, with PATH as a list of DOS directories and a default PATHEXT. */

#include <windows.h>
#include <hosted/growing_text.h>
#include <hosted/name.h>
#include <hosted/path.h>
#include <hosted/text.h>
#include <velk/debug.h>

#include <stdlib.h>
#include <string.h>

VELK_DEFAULT_DEBUG_CHANNEL(environ);

extern char **environ;

namespace {

/* With the empty suffix at the end, the executable search also finds Unix
 * programs, which have none. */
const char default_pathext[] = ".COM;.EXE;.BAT;.CMD;";

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

bool same_name(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    return true;
}

/* Windows names ignore case; the host's exact spelling is preferred when
 * both exist. */
const char *host_value(const char *name)
{
    const char *v = getenv(name);
    if (v)
        return v;
    size_t n = strlen(name);
    for (char **e = environ; e && *e; e++) {
        const char *eq = strchr(*e, '=');
        if (eq && (size_t)(eq - *e) == n && same_name(*e, name, n))
            return eq + 1;
    }
    return nullptr;
}

/* One entry of the host PATH as a DOS directory. An empty entry means the
 * current directory on Unix and becomes "."; a relative entry stays
 * relative, so both keep following the current directory as they do on the
 * host. Null when out of memory. */
WCHAR *dos_path_entry(const char *entry, size_t n)
{
    static const WCHAR dot[] = {'.', 0};
    if (!n) {
        WCHAR *w = (WCHAR *)malloc(sizeof dot);
        if (w)
            memcpy(w, dot, sizeof dot);
        return w;
    }
    char *copy = (char *)malloc(n + 1);
    if (!copy)
        return nullptr;
    memcpy(copy, entry, n);
    copy[n] = 0;
    WCHAR *w;
    if (copy[0] == '/') {
        w = host_dos_path_from_host(copy);
    } else {
        w = host_dos_names_of_path(copy, n);
    }
    free(copy);
    return w;
}

/* The host PATH as a DOS list: ':' becomes ';', and an entry holding a ';'
 * is quoted so that a DOS list reader keeps it whole. A '"' of a host name
 * is carried in the DOS form, so the only quotation marks are these. */
WCHAR *dos_path_list(const char *value)
{
    static const WCHAR semicolon = ';', quote = '"';
    host_growing_text<WCHAR> b = {nullptr, 0, 0, false};
    host_grow_append<WCHAR>(&b, nullptr, 0);
    const char *p = value;
    if (*p) {
        for (;;) {
            const char *end = strchr(p, ':');
            size_t n = end ? (size_t)(end - p) : strlen(p);
            WCHAR *w = dos_path_entry(p, n);
            if (!w) {
                b.failed = true;
                break;
            }
            size_t wl = wcslen(w);
            bool quoted = false;
            for (size_t i = 0; i < wl; i++)
                quoted |= w[i] == ';';
            if (p != value)
                host_grow_append(&b, &semicolon, 1);
            if (quoted)
                host_grow_append(&b, &quote, 1);
            host_grow_append(&b, w, wl);
            if (quoted)
                host_grow_append(&b, &quote, 1);
            free(w);
            if (!end)
                break;
            p = end + 1;
        }
    }
    if (b.failed) {
        free(b.text);
        return nullptr;
    }
    return b.text;
}

DWORD read_variable(LPCWSTR name, WCHAR **value)
{
    *value = nullptr;
    if (!name || !*name)
        return ERROR_ENVVAR_NOT_FOUND;
    char *bytes = host_bytes_from_wide(name, -1);
    if (!bytes)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD err = ERROR_SUCCESS;
    size_t n = strlen(bytes);
    bool is_path = n == 4 && same_name(bytes, "PATH", 4);
    bool is_pathext = n == 7 && same_name(bytes, "PATHEXT", 7);
    const char *v = strchr(bytes, '=') ? nullptr : host_value(bytes);
    if (!v && is_pathext)
        v = default_pathext;
    if (!v)
        err = ERROR_ENVVAR_NOT_FOUND;
    else if (is_path)
        *value = dos_path_list(v);
    else
        *value = host_wide_from_bytes(v, -1);
    if (!err && !*value)
        err = ERROR_NOT_ENOUGH_MEMORY;
    free(bytes);
    return err;
}

}  // namespace

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    WCHAR *value;
    DWORD err = read_variable(name, &value);
    if (err) {
        TRACE("%s: not set\n", debugstr_w(name));
        SetLastError(err);
        return 0;
    }
    TRACE("%s = %s\n", debugstr_w(name), debugstr_w(value));
    size_t len = wcslen(value);
    if (!buffer || size <= len) {
        free(value);
        return (DWORD)(len + 1);
    }
    memcpy(buffer, value, (len + 1) * sizeof(WCHAR));
    free(value);
    /* 0 is also the not-found result; a last error of 0 tells them apart. */
    if (!len)
        SetLastError(ERROR_SUCCESS);
    return (DWORD)len;
}
