/* File attributes and wildcard search over host files, reached through
 * their DOS paths. */

#include <windows.h>
#include <hosted/error.h>
#include <hosted/file.h>
#include <hosted/handle.h>
#include <hosted/name.h>
#include <hosted/path.h>
#include <hosted/text.h>
#include <velk/debug.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

VELK_DEFAULT_DEBUG_CHANNEL(file);

namespace {

/* A file without any write bit is read-only as an attribute even for a
 * user whom the host lets write anyway. */
bool writable(const char *host, const struct stat *st)
{
    return (st->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) &&
           faccessat(AT_FDCWD, host, W_OK, AT_EACCESS) == 0;
}

DWORD attributes_of(const char *host, const struct stat *st)
{
    if (S_ISDIR(st->st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return writable(host, st) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

}  // namespace

DWORD WINAPI GetFileAttributesW(LPCWSTR name)
{
    char room[1024], *host;
    DWORD absent;
    DWORD err = host_path_into(name, room, sizeof room, &host, &absent);
    if (err) {
        SetLastError(err);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st;
    DWORD attrs;
    if (absent) {
        err = absent;
        attrs = INVALID_FILE_ATTRIBUTES;
    } else if (stat(host, &st) == 0) {
        attrs = attributes_of(host, &st);
    } else {
        err = host_missing_error(host, errno);
        attrs = INVALID_FILE_ATTRIBUTES;
    }
    TRACE("%s -> %#x\n", debugstr_w(name), attrs);
    if (host != room)
        free(host);
    if (err)
        SetLastError(err);
    return attrs;
}

/* ---- wildcard search ---- */

namespace {

/* The matches of a search, gathered under the listing's lock and described
 * after it. */
struct find_matches {
    char *dir;   /* host directory, without a trailing slash */
    char *names; /* the matching names, each NUL-terminated */
    size_t names_len;
};

struct find_collect {
    const WCHAR *pattern;
    const char *prefix; /* what every matching host name begins with */
    size_t prefix_len;
    bool root;
    bool first_only; /* a probe: the first match ends the visit */
    char *names;
    size_t len, cap;
    bool failed;
};

BOOL collect_match(void *ctx, const char *name, size_t len)
{
    struct find_collect *c = (struct find_collect *)ctx;
    /* A drive's root has no "." and ".." entries on Windows. */
    if (c->root && (!strcmp(name, ".") || !strcmp(name, "..")))
        return TRUE;
    /* A name without the pattern's literal start cannot match: the prefix
     * compares as host_dos_fold does, so this only spares the conversion. */
    if (!host_name_has_prefix_nocase(name, len, c->prefix, c->prefix_len))
        return TRUE;
    /* A host name component has at most 255 bytes, and its DOS form no more
     * units than that. */
    WCHAR wide[256];
    if (len >= sizeof wide / sizeof *wide)
        return TRUE;
    wide[host_dos_name(name, len, wide)] = 0;
    if (!host_wildcard_match(c->pattern, wide))
        return TRUE;
    size_t n = len + 1;
    if (c->len + n > c->cap) {
        size_t cap = c->cap ? c->cap * 2 : 256;
        while (cap < c->len + n)
            cap *= 2;
        char *p = (char *)realloc(c->names, cap);
        if (!p) {
            c->failed = true;
            return FALSE;
        }
        c->names = p;
        c->cap = cap;
    }
    memcpy(c->names + c->len, name, n);
    c->len += n;
    return !c->first_only;
}

void filetime_from(const struct timespec *t, FILETIME *ft)
{
    /* 100-ns intervals since 1601-01-01. */
    unsigned long long v = ((unsigned long long)t->tv_sec + 11644473600ULL) * 10000000ULL +
                           (unsigned long long)t->tv_nsec / 100;
    ft->dwLowDateTime = (DWORD)v;
    ft->dwHighDateTime = (DWORD)(v >> 32);
}

void fill_find_data(const char *dir, const char *name, WIN32_FIND_DATAW *data)
{
    memset(data, 0, sizeof *data);
    size_t dl = strlen(dir), nl = strlen(name);
    char *path = (char *)malloc(dl + nl + 2);
    struct stat st;
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (path) {
        memcpy(path, dir, dl);
        path[dl] = '/';
        memcpy(path + dl + 1, name, nl + 1);
        if (stat(path, &st) == 0 || lstat(path, &st) == 0) {
            data->dwFileAttributes = attributes_of(path, &st);
            filetime_from(&st.st_ctim, &data->ftCreationTime);
            filetime_from(&st.st_atim, &data->ftLastAccessTime);
            filetime_from(&st.st_mtim, &data->ftLastWriteTime);
            if (!S_ISDIR(st.st_mode)) {
                data->nFileSizeHigh = (DWORD)((unsigned long long)st.st_size >> 32);
                data->nFileSizeLow = (DWORD)st.st_size;
            }
        }
        free(path);
    }
    WCHAR *wide = host_dos_names_of_path(name, strlen(name));
    if (wide) {
        size_t i = 0;
        for (; wide[i] && i < MAX_PATH - 1; i++)
            data->cFileName[i] = wide[i];
        data->cFileName[i] = 0;
        free(wide);
    }
}

/* What a search for a pattern asks of the directory's listing. */
struct find_query {
    char prefix[64]; /* what every matching host name begins with */
    char base[256];  /* the part before the first dot of every match */
    int base_len;    /* -1: not known */
};

/* A search asks for one pattern in folder after folder: the last one's
 * query is kept, per thread, as queries are made under no lock. */
const size_t kept_pattern = 80;
thread_local struct {
    WCHAR pattern[kept_pattern + 1];
    struct find_query q;
} last_query;

const struct find_query *query_of(const WCHAR *pattern)
{
    size_t n = 0;
    while (n <= kept_pattern && pattern[n])
        n++;
    struct find_query *q = &last_query.q;
    if (n <= kept_pattern && last_query.pattern[0] &&
        !memcmp(last_query.pattern, pattern, (n + 1) * sizeof(WCHAR)))
        return q;
    last_query.pattern[0] = 0;
    /* Only names that begin with the pattern's literal start can match. */
    size_t literal = 0;
    while (pattern[literal] && pattern[literal] != '*' && pattern[literal] != '?')
        literal++;
    char start[256];
    int got = host_name_of_dos(pattern, literal < 80 ? literal : 80, start, sizeof start);
    host_name_stem(start, got > 0 ? (size_t)got : 0, q->prefix, sizeof q->prefix);

    /* When the literal start holds a dot, every match has the text before
     * it as the part before its own first dot ("ls.*" matches "ls" and
     * "ls.exe"), which the listing finds by hash. A unit that folds to a
     * dot without being one leaves that part unknown. */
    q->base_len = -1;
    for (size_t i = 0; i < literal && i < 80 && pattern[i] != 0xf02e; i++) {
        if (pattern[i] == '.') {
            q->base_len = host_name_of_dos(pattern, i, q->base, sizeof q->base);
            break;
        }
    }
    if (n && n <= kept_pattern)
        memcpy(last_query.pattern, pattern, (n + 1) * sizeof(WCHAR));
    return q;
}

DWORD collect_in(const char *dir, const struct find_query *q, struct find_collect *c)
{
    c->root = !strcmp(dir, "/");
    bool by_base = q->base_len >= 0;
    return host_dir_visit(dir, q->prefix, by_base ? q->base : nullptr,
                          by_base ? (size_t)q->base_len : 0, collect_match, c);
}

void release_dir(char *dir, const char *room)
{
    if (dir != room)
        free(dir);
}

/* The host directory of the full DOS directory dos[0..len), without a
 * trailing slash but for the root: in room when it fits, else malloc'd.
 * fresh: every component looked up, none taken as written. */
DWORD host_dir_of(const WCHAR *dos, size_t len, bool fresh, char *room, size_t size, char **dir,
                  BOOL *as_written)
{
    *dir = nullptr;
    *as_written = FALSE;
    DWORD err;
    /* A full path's directory folds to itself but where its last component
     * ends in a dot or a space, which a last component cannot keep: that
     * one, and a fresh look, take the whole mapping from a copy. */
    WCHAR end = len ? dos[len - 1] : 0;
    if (fresh || end == '.' || end == ' ') {
        WCHAR *copy = (WCHAR *)malloc((len + 1) * sizeof(WCHAR));
        if (!copy)
            return ERROR_NOT_ENOUGH_MEMORY;
        memcpy(copy, dos, len * sizeof(WCHAR));
        copy[len] = 0;
        err = fresh ? host_path_from_dos(copy, dir) : host_dir_path_from_dos(copy, dir, as_written);
        free(copy);
    } else {
        err = host_dir_path_into(dos, len, room, size, dir, as_written);
    }
    if (err)
        return err;
    size_t dl = strlen(*dir);
    if (dl > 1 && (*dir)[dl - 1] == '/')
        (*dir)[dl - 1] = 0;
    return ERROR_SUCCESS;
}

/* The matches of pattern in the full DOS directory dos_dir[0..dir_len). */
DWORD find_in(const WCHAR *dos_dir, size_t dir_len, const WCHAR *pattern, bool first_only,
              struct find_matches *out)
{
    const struct find_query *q = query_of(pattern);
    struct find_collect c = {pattern, q->prefix, strlen(q->prefix), false, first_only, nullptr, 0,
                             0,       false};
    char room[1024], *dir;
    BOOL as_written;
    DWORD err = host_dir_of(dos_dir, dir_len, false, room, sizeof room, &dir, &as_written);
    if (!err)
        err = collect_in(dir, q, &c);
    /* Not there as written: perhaps with case ignored. */
    if (err == ERROR_PATH_NOT_FOUND && as_written) {
        release_dir(dir, room);
        err = host_dir_of(dos_dir, dir_len, true, room, sizeof room, &dir, &as_written);
        if (!err)
            err = collect_in(dir, q, &c);
    }
    /* Listed, so there as mapped: the candidates that a search tries in it
     * next map without a look at its components. */
    if (!err)
        host_remember_dir_path(dos_dir, dir_len, dir);
    /* The directory itself is missing: that is a path, not a file. */
    if (err == ERROR_FILE_NOT_FOUND)
        err = ERROR_PATH_NOT_FOUND;
    if (!err && c.failed)
        err = ERROR_NOT_ENOUGH_MEMORY;
    if (!err && !c.len)
        err = ERROR_FILE_NOT_FOUND;
    if (!err && dir == room && !(dir = strdup(room)))
        err = ERROR_NOT_ENOUGH_MEMORY;
    if (err) {
        free(c.names);
        release_dir(dir, room);
        return err;
    }
    out->dir = dir;
    out->names = c.names;
    out->names_len = c.len;
    return ERROR_SUCCESS;
}

/* The search of the full path full[0..len): the pattern after its last
 * backslash, in the directory before it, where a drive's root keeps its
 * backslash. */
DWORD find_in_full(const WCHAR *full, size_t len, bool first_only, struct find_matches *out)
{
    size_t cut = len;
    while (cut && full[cut - 1] != '\\')
        cut--;
    if (!cut || cut == len)
        return ERROR_FILE_NOT_FOUND;
    cut--;
    if (cut < 3 || full[cut - 1] == ':') {
        if (cut > 2)
            return ERROR_PATH_NOT_FOUND;
        return find_in(full, cut + 1, full + cut + 1, first_only, out);
    }
    return find_in(full, cut, full + cut + 1, first_only, out);
}

DWORD find_matches_of(LPCWSTR pattern, bool first_only, struct find_matches *out)
{
    const WCHAR *full;
    size_t len;
    WCHAR *made;
    DWORD err = host_full_dos_path_view(pattern, &full, &len, &made);
    if (err)
        return err;
    err = find_in_full(full, len, first_only, out);
    TRACE("%s -> %u\n", debugstr_w(full), err);
    free(made);
    return err;
}

void release_matches(struct find_matches *m)
{
    free(m->names);
    free(m->dir);
}

}  // namespace

DWORD host_find_each(LPCWSTR pattern, host_find_visitor fn, void *ctx)
{
    struct find_matches m;
    DWORD err = find_matches_of(pattern, false, &m);
    if (err)
        return err;
    WIN32_FIND_DATAW data;
    for (size_t at = 0; at < m.names_len; at += strlen(m.names + at) + 1) {
        fill_find_data(m.dir, m.names + at, &data);
        if (!fn(ctx, &data))
            break;
    }
    release_matches(&m);
    return ERROR_SUCCESS;
}

/* Nothing asks for a second match: a search handle only tells that the
 * first was found, and closes. */
HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    struct find_matches m;
    struct host_handle *h = nullptr;
    DWORD err = data ? find_matches_of(pattern, true, &m) : ERROR_INVALID_PARAMETER;
    if (!err) {
        fill_find_data(m.dir, m.names, data);
        release_matches(&m);
        if (!(h = (struct host_handle *)malloc(sizeof *h)))
            err = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (err) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    h->kind = HOST_HANDLE_FIND;
    return (HANDLE)h;
}

BOOL WINAPI FindClose(HANDLE handle)
{
    struct host_handle *h = host_handle_of(handle, HOST_HANDLE_FIND);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(h);
    return TRUE;
}
