/* File attributes and wildcard search over host files, reached through
 * their DOS paths. */

#include <windows.h>
#include <hosted/error.h>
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

/* A file without any write bit is read-only as an attribute even for a
 * user whom the host lets write anyway. */
static bool writable(const char *host, const struct stat *st)
{
    return (st->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) &&
           faccessat(AT_FDCWD, host, W_OK, AT_EACCESS) == 0;
}

static DWORD attributes_of(const char *host, const struct stat *st)
{
    if (S_ISDIR(st->st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return writable(host, st) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR name)
{
    char *host;
    DWORD absent;
    DWORD err = host_path_from_dos_looked_up(name, &host, &absent);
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
    free(host);
    if (err)
        SetLastError(err);
    return attrs;
}

/* ---- wildcard search ---- */

/* The matches are taken when the search opens, so that FindNextFileW sees
 * the directory as it was then, as on Windows. */
struct find_record {
    struct host_handle header;
    char *dir;   /* host directory, without a trailing slash */
    char *names; /* the matching names, each NUL-terminated */
    size_t names_len;
    size_t next; /* offset of the name FindNextFileW returns */
};

struct find_collect {
    const WCHAR *pattern;
    const char *prefix; /* what every matching host name begins with */
    size_t prefix_len;
    bool root;
    char *names;
    size_t len, cap;
    bool failed;
};

static BOOL collect_match(void *ctx, const char *name, size_t len)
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
    return TRUE;
}

static void filetime_from(const struct timespec *t, FILETIME *ft)
{
    /* 100-ns intervals since 1601-01-01. */
    unsigned long long v = ((unsigned long long)t->tv_sec + 11644473600ULL) * 10000000ULL +
                           (unsigned long long)t->tv_nsec / 100;
    ft->dwLowDateTime = (DWORD)v;
    ft->dwHighDateTime = (DWORD)(v >> 32);
}

static void fill_find_data(const struct find_record *f, const char *name, WIN32_FIND_DATAW *data)
{
    memset(data, 0, sizeof *data);
    size_t dl = strlen(f->dir), nl = strlen(name);
    char *path = (char *)malloc(dl + nl + 2);
    struct stat st;
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (path) {
        memcpy(path, f->dir, dl);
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

/* The directory of a full DOS path and the pattern after its last
 * backslash, without a copy: the directory ends at that backslash, which
 * *cut says, or is a drive's root, which keeps its backslash and is written
 * into root. */
static DWORD split_pattern(WCHAR *full, WCHAR root[4], const WCHAR **dir, WCHAR **cut,
                           const WCHAR **pattern)
{
    WCHAR *last = nullptr;
    for (WCHAR *p = full; *p; p++)
        if (*p == '\\')
            last = p;
    if (!last || !last[1])
        return ERROR_FILE_NOT_FOUND;
    size_t n = (size_t)(last - full);
    *pattern = last + 1;
    if (n < 3 || full[n - 1] == ':') {
        if (n > 2)
            return ERROR_PATH_NOT_FOUND;
        for (size_t i = 0; i < n; i++)
            root[i] = full[i];
        root[n] = '\\';
        root[n + 1] = 0;
        *dir = root;
        *cut = nullptr;
        return ERROR_SUCCESS;
    }
    *cut = last;
    *dir = full;
    return ERROR_SUCCESS;
}

static DWORD find_in(const WCHAR *dos_dir, size_t dir_len, const WCHAR *pattern,
                     struct find_record **out);

/* full is the caller's, and is cut at its last backslash while the
 * directory is mapped. */
static DWORD find_first(WCHAR *full, struct find_record **out)
{
    WCHAR root[4], *cut;
    const WCHAR *dos_dir, *pattern;
    DWORD err = split_pattern(full, root, &dos_dir, &cut, &pattern);
    if (err)
        return err;
    if (cut)
        *cut = 0;
    err = find_in(dos_dir, cut ? cut - full : 3, pattern, out);
    if (cut)
        *cut = '\\';
    return err;
}

/* The matches of pattern in the DOS directory dos_dir (dir_len units, a
 * full path). */
static DWORD find_in(const WCHAR *dos_dir, size_t dir_len, const WCHAR *pattern,
                     struct find_record **out)
{
    char *dir;
    BOOL as_written;
    /* A full path's directory folds to itself but where its last component
     * ends in a dot or a space, which a last component cannot keep. */
    WCHAR end = dir_len ? dos_dir[dir_len - 1] : 0;
    DWORD err = end == '.' || end == ' ' ? host_dir_path_from_dos(dos_dir, &dir, &as_written)
                                         : host_dir_path_from_full(dos_dir, &dir, &as_written);
    if (err)
        return err;
    size_t dl = strlen(dir);
    if (dl > 1 && dir[dl - 1] == '/')
        dir[dl - 1] = 0;

    /* Only names that begin with the pattern's literal start can match. */
    size_t literal = 0;
    while (pattern[literal] && pattern[literal] != '*' && pattern[literal] != '?')
        literal++;
    char start[256], prefix[64];
    int got = host_name_of_dos(pattern, literal < 80 ? literal : 80, start, sizeof start);
    host_name_stem(start, got > 0 ? (size_t)got : 0, prefix, sizeof prefix);

    /* When the literal start holds a dot, every match has the text before
     * it as the part before its own first dot ("ls.*" matches "ls" and
     * "ls.exe"), which the listing finds by hash. A unit that folds to a
     * dot without being one leaves that part unknown. */
    char base[256];
    int base_len = -1;
    for (size_t i = 0; i < literal && i < 80 && pattern[i] != 0xf02e; i++) {
        if (pattern[i] == '.') {
            base_len = host_name_of_dos(pattern, i, base, sizeof base);
            break;
        }
    }
    const char *by_base = base_len >= 0 ? base : nullptr;
    size_t by_base_len = base_len >= 0 ? (size_t)base_len : 0;

    struct find_collect c = {pattern, prefix, strlen(prefix), !strcmp(dir, "/"), nullptr,
                             0,       0,      false};
    err = host_dir_visit(dir, prefix, by_base, by_base_len, collect_match, &c);
    /* Not there as written: perhaps with case ignored. */
    if (err == ERROR_PATH_NOT_FOUND && as_written) {
        free(dir);
        err = host_path_from_dos(dos_dir, &dir);
        if (!err) {
            dl = strlen(dir);
            if (dl > 1 && dir[dl - 1] == '/')
                dir[dl - 1] = 0;
            c.root = !strcmp(dir, "/");
            err = host_dir_visit(dir, prefix, by_base, by_base_len, collect_match, &c);
        } else {
            dir = nullptr;
        }
    }
    /* The directory itself is missing: that is a path, not a file. */
    if (err == ERROR_FILE_NOT_FOUND)
        err = ERROR_PATH_NOT_FOUND;
    if (!err && c.failed)
        err = ERROR_NOT_ENOUGH_MEMORY;
    if (!err && !c.len)
        err = ERROR_FILE_NOT_FOUND;
    struct find_record *f = nullptr;
    if (!err && !(f = (struct find_record *)malloc(sizeof *f)))
        err = ERROR_NOT_ENOUGH_MEMORY;
    if (err) {
        free(c.names);
        free(dir);
        return err;
    }
    f->header.kind = HOST_HANDLE_FIND;
    f->dir = dir;
    f->names = c.names;
    f->names_len = c.len;
    f->next = 0;
    *out = f;
    return ERROR_SUCCESS;
}

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    WCHAR *full;
    DWORD err = data ? host_full_dos_path(pattern, &full) : ERROR_INVALID_PARAMETER;
    if (err) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    struct find_record *f = NULL;
    err = find_first(full, &f);
    TRACE("%s -> %u\n", debugstr_w(full), err);
    free(full);
    if (err) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    const char *name = f->names;
    f->next = strlen(name) + 1;
    fill_find_data(f, name, data);
    return (HANDLE)f;
}

static struct find_record *find_record_of(HANDLE handle)
{
    return (struct find_record *)host_handle_of(handle, HOST_HANDLE_FIND);
}

BOOL WINAPI FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data)
{
    struct find_record *f = find_record_of(handle);
    if (!f || !data) {
        SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (f->next >= f->names_len) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const char *name = f->names + f->next;
    f->next += strlen(name) + 1;
    fill_find_data(f, name, data);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE handle)
{
    struct find_record *f = find_record_of(handle);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(f->names);
    free(f->dir);
    free(f);
    return TRUE;
}
