/* The one program search of the platform. Each PATH directory costs a
 * look at the name as written and, when that is no program, one read of the
 * directory's listing, which the path functions keep for the run: the
 * suffixes, the shell's own walk and the launcher's suffix retries then ask
 * the kept listing. */

#include <windows.h>
#include <hosted/executable.h>
#include <hosted/path.h>
#include <hosted/program.h>
#include <hosted/text.h>
#include <velk/debug.h>
#include <velk/wide.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

VELK_DEFAULT_DEBUG_CHANNEL(process);

static const char default_path[] = "/usr/local/bin:/usr/bin:/bin";

struct program_search {
    const char *name;
    size_t name_len;
    char *suffixes;   /* PATHEXT as host bytes, or null */
    char *buf;        /* directory, '/', a name of the directory */
    size_t cap;
};

static bool is_program(const char *path)
{
    struct host_exe_info info;
    return host_binary_type(path, &info) == ERROR_SUCCESS;
}

/* dir/entry into s->buf; false when out of memory. */
static bool compose(struct program_search *s, const char *dir, size_t dir_len, const char *entry,
                    size_t entry_len)
{
    size_t need = dir_len + entry_len + 2;
    if (need > s->cap) {
        char *p = (char *)realloc(s->buf, need);
        if (!p)
            return false;
        s->buf = p;
        s->cap = need;
    }
    memcpy(s->buf, dir, dir_len);
    s->buf[dir_len] = '/';
    memcpy(s->buf + dir_len + 1, entry, entry_len);
    s->buf[dir_len + 1 + entry_len] = 0;
    return true;
}

/* The candidate name with one suffix, looked up with case ignored. */
static DWORD try_candidate(struct program_search *s, const char *dir, size_t dir_len,
                           const char *suffix, size_t suffix_len, bool *found)
{
    char want[256], entry[256];
    if (s->name_len + suffix_len >= sizeof want)
        return ERROR_SUCCESS;
    memcpy(want, s->name, s->name_len);
    memcpy(want + s->name_len, suffix, suffix_len);
    want[s->name_len + suffix_len] = 0;
    if (!compose(s, dir, dir_len, "", 0))
        return ERROR_NOT_ENOUGH_MEMORY;
    s->buf[dir_len] = 0;
    DWORD err = host_dir_find(s->buf, want, s->name_len + suffix_len, entry, sizeof entry);
    if (err)
        return err;
    if (!compose(s, dir, dir_len, entry, strlen(entry)))
        return ERROR_NOT_ENOUGH_MEMORY;
    *found = is_program(s->buf);
    return ERROR_SUCCESS;
}

static DWORD search_directory(struct program_search *s, const char *dir, size_t dir_len,
                              bool *found)
{
    /* The name as written needs no listing. */
    if (!compose(s, dir, dir_len, s->name, s->name_len))
        return ERROR_NOT_ENOUGH_MEMORY;
    if ((*found = is_program(s->buf)))
        return ERROR_SUCCESS;
    DWORD err = try_candidate(s, dir, dir_len, "", 0, found);
    for (const char *p = s->suffixes; p && *p && !*found && err != ERROR_NOT_ENOUGH_MEMORY;) {
        size_t n = strcspn(p, ";");
        if (n)
            err = try_candidate(s, dir, dir_len, p, n, found);
        p += n;
        if (*p)
            p++;
    }
    /* A directory that cannot be read holds nothing for the search. */
    return err == ERROR_NOT_ENOUGH_MEMORY ? err : ERROR_SUCCESS;
}

static char *pathext_bytes(void)
{
    DWORD size = GetEnvironmentVariableW(W("PATHEXT"), nullptr, 0);
    if (!size)
        return nullptr;
    WCHAR *value = (WCHAR *)malloc(size * sizeof(WCHAR));
    char *bytes = nullptr;
    if (value && GetEnvironmentVariableW(W("PATHEXT"), value, size) < size)
        bytes = host_bytes_from_wide(value, -1);
    free(value);
    return bytes;
}

DWORD host_find_program(const char *name, char **path)
{
    *path = nullptr;
    if (!*name || strchr(name, '/'))
        return ERROR_FILE_NOT_FOUND;
    const char *list = getenv("PATH");
    if (!list)
        list = default_path;
    struct program_search s = {name, strlen(name), pathext_bytes(), nullptr, 0};
    DWORD err = ERROR_FILE_NOT_FOUND;
    for (const char *dir = list; *dir;) {
        size_t len = strcspn(dir, ":");
        bool found = false;
        if (len && dir[0] == '/') {
            DWORD e = search_directory(&s, dir, len, &found);
            if (e) {
                err = e;
                break;
            }
        }
        if (found) {
            *path = s.buf;
            s.buf = nullptr;
            err = ERROR_SUCCESS;
            break;
        }
        dir += len;
        if (*dir)
            dir++;
    }
    TRACE("%s along PATH: %s\n", debugstr_a(name), err ? "not found" : debugstr_a(*path));
    free(s.buf);
    free(s.suffixes);
    return err;
}
