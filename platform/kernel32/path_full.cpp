/* Full DOS paths by the Windows rules: relative, rooted, drive-relative,
 * UNC and device names, "." and ".." folded lexically, trailing dots and
 * spaces trimmed. The current directory is drive Z: and the host's working
 * directory. */

#include <windows.h>
#include <hosted/error.h>
#include <hosted/path.h>
#include <hosted/text.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

/* The longest path a UNICODE_STRING can hold, the limit Windows applies. */
const size_t full_path_limit = 32767;

bool is_sep(WCHAR c)
{
    return c == '\\' || c == '/';
}

/* The current directory in its DOS form, malloc'd. */
DWORD current_dos_dir(WCHAR **out)
{
    char *cwd = getcwd(nullptr, 0);
    if (!cwd)
        return host_error_from_errno(errno);
    *out = host_dos_path_from_host(cwd);
    free(cwd);
    return *out ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

enum root_kind { ROOT_DRIVE, ROOT_UNC, ROOT_DEVICE };

struct path_out {
    WCHAR *buf;
    size_t len;
    size_t floor; /* the root: ".." never goes below it */
    size_t kept;  /* the text before it is the current directory's, as it is */
};

void put(struct path_out *o, const WCHAR *s, size_t n)
{
    memcpy(o->buf + o->len, s, n * sizeof(WCHAR));
    o->len += n;
}

/* The current directory as the start of a path, without a trailing
 * backslash; its components are taken as they are, never trimmed. */
void put_cwd(struct path_out *o, const WCHAR *cwd)
{
    size_t n = wcslen(cwd);
    if (n && cwd[n - 1] == '\\')
        n--;
    put(o, cwd, n);
    o->floor = 2;
}

/* "\\server\share" or "\\.\" / "\\?\": returns where the folded part
 * begins. */
const WCHAR *put_double_sep_root(struct path_out *o, const WCHAR *name, enum root_kind *kind)
{
    static const WCHAR two_seps[] = {'\\', '\\'};
    put(o, two_seps, 2);
    if ((name[2] == '.' || name[2] == '?') && (is_sep(name[3]) || !name[3])) {
        *kind = ROOT_DEVICE;
        put(o, name + 2, 1);
        o->floor = o->len;
        return name + 3;
    }
    *kind = ROOT_UNC;
    const WCHAR *p = name + 2;
    for (int part = 0; part < 2; part++) {
        const WCHAR *s = p;
        while (*p && !is_sep(*p))
            p++;
        put(o, s, (size_t)(p - s));
        if (part == 0 && is_sep(*p)) {
            o->buf[o->len++] = '\\';
            p++;
        } else {
            break;
        }
    }
    o->floor = o->len;
    return p;
}

/* Windows drops the trailing dots and spaces of the last component, and a
 * single trailing dot of any other one: neither can end a name there. */
size_t trimmed_length(const WCHAR *s, size_t n, bool last)
{
    if (last) {
        while (n && (s[n - 1] == '.' || s[n - 1] == ' '))
            n--;
    } else if (n >= 2 && s[n - 1] == '.' && s[n - 2] != '.') {
        n--;
    }
    return n;
}

void fold_components(struct path_out *o, const WCHAR *p, bool *trailing)
{
    *trailing = false;
    while (*p) {
        while (is_sep(*p))
            p++;
        if (!*p) {
            *trailing = true;
            break;
        }
        const WCHAR *s = p;
        while (*p && !is_sep(*p))
            p++;
        size_t n = (size_t)(p - s);
        bool last = !*p;
        if (n == 1 && s[0] == '.')
            continue;
        if (n == 2 && s[0] == '.' && s[1] == '.') {
            while (o->len > o->floor && o->buf[o->len - 1] != '\\')
                o->len--;
            if (o->len > o->floor)
                o->len--;
            if (o->kept > o->len)
                o->kept = o->len;
            continue;
        }
        n = trimmed_length(s, n, last);
        if (!n) {
            *trailing = true;
            continue;
        }
        o->buf[o->len++] = '\\';
        put(o, s, n);
    }
}

}  // namespace

/* The length of name when it is a full path that folding leaves as it is
 * ("Z:\" and components joined by single backslashes, none of them "." or
 * "..", none ending in a dot or a space), else 0. */
size_t host_full_as_written(const WCHAR *name)
{
    if (!name[0] || is_sep(name[0]) || name[1] != ':' || name[2] != '\\')
        return 0;
    /* What ends a component may not be a separator (an empty one), a dot
     * ("." and ".." too) or a space. */
    size_t i = 3;
    WCHAR prev = '\\';
    for (WCHAR c; (c = name[i]); i++) {
        if (c == '/' || (c == '\\' && (prev == '\\' || prev == '.' || prev == ' ')))
            return 0;
        prev = c;
    }
    if (i > 3 && (prev == '\\' || prev == '.' || prev == ' '))
        return 0;
    return i <= full_path_limit ? i : 0;
}

DWORD host_full_dos_path(const WCHAR *name, WCHAR **full)
{
    *full = nullptr;
    if (!name)
        return ERROR_INVALID_PARAMETER;
    size_t n = host_full_as_written(name);
    if (n) {
        *full = (WCHAR *)malloc((n + 1) * sizeof(WCHAR));
        if (!*full)
            return ERROR_NOT_ENOUGH_MEMORY;
        memcpy(*full, name, (n + 1) * sizeof(WCHAR));
        return ERROR_SUCCESS;
    }
    n = wcslen(name);
    if (!n)
        return ERROR_INVALID_NAME;
    if (n > full_path_limit)
        return ERROR_FILENAME_EXCED_RANGE;

    /* A fully qualified name needs no current directory, which may be gone
     * (removed while we are in it) without the name being any less valid. */
    bool qualified = (is_sep(name[0]) && is_sep(name[1])) ||
                     (!is_sep(name[0]) && name[1] == ':' && is_sep(name[2]));
    WCHAR *cwd = nullptr;
    DWORD err = qualified ? ERROR_SUCCESS : current_dos_dir(&cwd);
    if (err)
        return err;
    struct path_out o;
    o.buf = (WCHAR *)malloc(((cwd ? wcslen(cwd) : 0) + n + 8) * sizeof(WCHAR));
    if (!o.buf) {
        free(cwd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    o.len = 0;
    o.floor = 0;

    enum root_kind kind = ROOT_DRIVE;
    const WCHAR *rest;
    if (is_sep(name[0]) && is_sep(name[1])) {
        rest = put_double_sep_root(&o, name, &kind);
    } else if (is_sep(name[0])) {
        put(&o, cwd, 2);
        o.floor = 2;
        rest = name;
    } else if (name[1] == ':') {
        if (is_sep(name[2])) {
            put(&o, name, 2);
            o.floor = 2;
        } else if (host_towupper(name[0]) == host_towupper(cwd[0])) {
            put_cwd(&o, cwd);
        } else {
            /* Another drive's current directory is its root. */
            o.buf[o.len++] = host_towupper(name[0]);
            o.buf[o.len++] = ':';
            o.floor = 2;
        }
        rest = name + 2;
    } else {
        put_cwd(&o, cwd);
        rest = name;
    }
    free(cwd);

    bool trailing;
    o.kept = o.len;
    fold_components(&o, rest, &trailing);
    /* ".." can leave a component that stood in the middle last, and the
     * last one cannot end in a dot or a space either. */
    if (!trailing)
        while (o.len > o.kept && (o.buf[o.len - 1] == '.' || o.buf[o.len - 1] == ' '))
            o.len--;
    bool bare_root = o.len == o.floor && kind != ROOT_UNC;
    if ((trailing || bare_root) && !(o.len && o.buf[o.len - 1] == '\\'))
        o.buf[o.len++] = '\\';
    o.buf[o.len] = 0;
    if (o.len > full_path_limit) {
        free(o.buf);
        return ERROR_FILENAME_EXCED_RANGE;
    }
    *full = o.buf;
    return ERROR_SUCCESS;
}

/* A search asks for the full form of every folder it tries, and of every
 * candidate, and most of them are full already: those are taken as they
 * are, with no copy. */
DWORD host_full_dos_path_view(const WCHAR *name, const WCHAR **full, size_t *len, WCHAR **made)
{
    *made = nullptr;
    *full = name;
    *len = name ? host_full_as_written(name) : 0;
    if (*len)
        return ERROR_SUCCESS;
    DWORD err = host_full_dos_path(name, made);
    if (err)
        return err;
    *full = *made;
    *len = wcslen(*made);
    return ERROR_SUCCESS;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR *file_part)
{
    const WCHAR *full;
    size_t len;
    WCHAR *made;
    DWORD err = host_full_dos_path_view(name, &full, &len, &made);
    if (err) {
        SetLastError(err);
        return 0;
    }
    if (!buffer || size <= len) {
        free(made);
        return (DWORD)(len + 1);
    }
    if (buffer != name)
        memmove(buffer, full, (len + 1) * sizeof(WCHAR));
    free(made);
    if (file_part) {
        WCHAR *last = nullptr;
        for (WCHAR *p = buffer; *p; p++)
            if (*p == '\\')
                last = p;
        *file_part = last && last[1] ? last + 1 : nullptr;
    }
    return (DWORD)len;
}
