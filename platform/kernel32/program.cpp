/* The one program search of the platform. Each PATH directory costs one
 * look at the folder when its listing is kept from earlier in the run or
 * between runs; otherwise a look at the name as written and, when that is
 * no program, one read of the directory's listing, which the path functions
 * then keep: the suffixes, the shell's own walk and the launcher's suffix
 * retries ask the kept listing. */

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

namespace {

const char default_path[] = "/usr/local/bin:/usr/bin:/bin";

struct program_search {
    const char *name;
    size_t name_len;
    char **candidates; /* the name, then the name with each suffix */
    size_t *lens;
    int count;
    char stem[64]; /* what every candidate begins with */
    char *buf;     /* directory, '/', a name of the directory */
    size_t cap;
};

/* Out of memory or descriptors: the search cannot tell what a folder
 * holds, and must not take a later folder's program for the answer. */
bool resource_failure(DWORD err)
{
    return err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_TOO_MANY_OPEN_FILES ||
           err == ERROR_NO_SYSTEM_RESOURCES;
}

/* *found when path is a program; a resource failure is no answer. */
DWORD probe_program(const char *path, bool *found)
{
    struct host_exe_info info;
    DWORD err = host_binary_type(path, &info);
    *found = err == ERROR_SUCCESS;
    return resource_failure(err) ? err : ERROR_SUCCESS;
}

/* A directory entry has at most 255 bytes. */
const size_t entry_room = 256;

/* The directory into s->buf, terminated, with room for '/' and an entry
 * after it; false when out of memory. */
bool start_directory(struct program_search *s, const char *dir, size_t dir_len)
{
    size_t need = dir_len + 1 + entry_room;
    if (need > s->cap) {
        char *p = (char *)realloc(s->buf, need);
        if (!p)
            return false;
        s->buf = p;
        s->cap = need;
    }
    memcpy(s->buf, dir, dir_len);
    s->buf[dir_len] = 0;
    return true;
}

/* The entry (shorter than entry_room) probed as dir/entry; s->buf holds the
 * directory alone again afterwards unless it was the program. */
DWORD probe_entry(struct program_search *s, size_t dir_len, const char *entry, size_t entry_len,
                  bool *found)
{
    s->buf[dir_len] = '/';
    memcpy(s->buf + dir_len + 1, entry, entry_len);
    s->buf[dir_len + 1 + entry_len] = 0;
    DWORD err = probe_program(s->buf, found);
    if (!*found)
        s->buf[dir_len] = 0;
    return err;
}

DWORD search_directory(struct program_search *s, const char *dir, size_t dir_len, bool *found)
{
    if (!s->count)
        return ERROR_SUCCESS;
    if (!start_directory(s, dir, dir_len))
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD err = ERROR_SUCCESS;
    /* A listing at hand tells what the folder holds for the price of a look
     * at the folder. Without one, the first candidate as written may spare
     * the read of a large folder. */
    if (!host_dir_listing_at_hand(s->buf) && s->lens[0] < entry_room) {
        err = probe_entry(s, dir_len, s->candidates[0], s->lens[0], found);
        if (err || *found)
            return err;
    }
    /* One look at the listing answers every candidate; only a hit that is
     * no program (a folder, a document) sends the search on to the rest. */
    for (int from = 0; from < s->count && !*found;) {
        char entry[entry_room];
        int which;
        err = host_dir_find_first(s->buf, s->stem, (const char *const *)s->candidates + from,
                                  s->lens + from, s->count - from, &which, entry, sizeof entry);
        if (err || (err = probe_entry(s, dir_len, entry, strlen(entry), found)))
            break;
        from += which + 1;
    }
    /* A directory that cannot be read holds nothing for the search. */
    return resource_failure(err) ? err : ERROR_SUCCESS;
}

/* The name with the suffix of n bytes as the next candidate. */
DWORD add_candidate(struct program_search *s, const char *suffix, size_t n)
{
    char *c = (char *)malloc(s->name_len + n + 1);
    if (!c)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(c, s->name, s->name_len);
    memcpy(c + s->name_len, suffix, n);
    c[s->name_len + n] = 0;
    s->lens[s->count] = s->name_len + n;
    s->candidates[s->count++] = c;
    return ERROR_SUCCESS;
}

/* dos_order false: the name, then the name with each non-empty suffix of
 * PATHEXT. dos_order true, the order of a DOS search: a name with a dot
 * first as itself, then the name with each suffix in PATHEXT's order, an
 * empty one included where it stands. */
DWORD make_candidates(struct program_search *s, const char *suffixes, bool dos_order)
{
    bool itself = !dos_order || memchr(s->name, '.', s->name_len);
    int count = 2;
    for (const char *p = suffixes; p && *p; p++)
        count += *p == ';';
    s->candidates = (char **)calloc((size_t)count, sizeof *s->candidates);
    s->lens = (size_t *)calloc((size_t)count, sizeof *s->lens);
    if (!s->candidates || !s->lens)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD err = itself ? add_candidate(s, "", 0) : ERROR_SUCCESS;
    for (const char *p = suffixes; p && !err; p++) {
        size_t n = strcspn(p, ";");
        if (n || dos_order)
            err = add_candidate(s, p, n);
        p += n;
        if (!*p)
            break;
    }
    return err;
}

char *pathext_bytes(void)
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

DWORD find_program(const char *name, char **path, bool dos_order)
{
    *path = nullptr;
    if (!*name || strchr(name, '/'))
        return ERROR_FILE_NOT_FOUND;
    const char *list = getenv("PATH");
    if (!list)
        list = default_path;
    struct program_search s = {name, strlen(name), nullptr, nullptr, 0, "", nullptr, 0};
    char *suffixes = pathext_bytes();
    DWORD err = make_candidates(&s, suffixes, dos_order);
    free(suffixes);
    host_names_stem((const char *const *)s.candidates, s.lens, s.count, s.stem, sizeof s.stem);
    for (const char *dir = list; *dir && !err;) {
        size_t len = strcspn(dir, ":");
        bool found = false;
        if (len && dir[0] == '/')
            err = search_directory(&s, dir, len, &found);
        if (found) {
            *path = s.buf;
            s.buf = nullptr;
            break;
        }
        dir += len;
        if (*dir)
            dir++;
    }
    if (!err && !*path)
        err = ERROR_FILE_NOT_FOUND;
    TRACE("%s along PATH: %s\n", debugstr_a(name), err ? "not found" : debugstr_a(*path));
    free(s.buf);
    for (int i = 0; i < s.count; i++)
        free(s.candidates[i]);
    free(s.candidates);
    free(s.lens);
    return err;
}

}  // namespace

DWORD host_find_program(const char *name, char **path)
{
    return find_program(name, path, false);
}

DWORD host_find_typed_program(const char *name, char **path)
{
    return find_program(name, path, true);
}
