/* DOS paths to host paths, component by component as a Windows file system
 * would find them: the exact name first, then the first entry equal to it
 * with case ignored; below a name that exists in no form, the rest as
 * written. */

#include <windows.h>
#include <hosted/error.h>
#include <hosted/name.h>
#include <hosted/path.h>
#include <hosted/text.h>
#include <velk/debug.h>

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

VELK_DEFAULT_DEBUG_CHANNEL(file);

namespace {

/* The name at out[start..len) looked up in the directory before it, as
 * host_dir_find answers: with listed_only, only where a listing of that
 * directory is at hand, which *asked tells. */
DWORD find_in_parent(char *out, size_t start, size_t len, char *found, size_t size,
                     bool listed_only, bool *asked)
{
    const char *dir = start == 1 ? "/" : out;
    if (start > 1)
        out[start - 1] = 0;
    *asked = !listed_only || host_dir_listing_holds(dir, out + start, len - start);
    DWORD err =
        *asked ? host_dir_find(dir, out + start, len - start, found, size) : ERROR_FILE_NOT_FOUND;
    if (start > 1)
        out[start - 1] = '/';
    return err;
}

/* The component just appended at out[start..*len) exists as written, or is
 * replaced by the first entry of its directory equal to it with case
 * ignored. False when it exists in neither form; *gone then tells that
 * its directory itself is not there. */
bool resolve_component(char *out, size_t start, size_t *len, size_t cap, bool *gone)
{
    struct stat st;
    char found[256];
    bool listed;
    *gone = false;
    /* Where a listing of the directory is at hand it answers for the name
     * as written and for its case-folded forms alike, at the cost of one
     * stat of the directory: a search's candidates that are not there cost
     * no look of their own. */
    DWORD err = find_in_parent(out, start, *len, found, sizeof found, true, &listed);
    if (!listed || (err && err != ERROR_FILE_NOT_FOUND)) {
        if (lstat(out, &st) == 0)
            return true;
        if (errno != ENOENT) {
            *gone = true;
            return false;
        }
        err = find_in_parent(out, start, *len, found, sizeof found, false, &listed);
    }
    *gone = err && err != ERROR_FILE_NOT_FOUND;
    size_t fl = err ? 0 : strlen(found);
    if (err || start + fl + 2 > cap)
        return false;
    memcpy(out + start, found, fl + 1);
    *len = start + fl;
    return true;
}

/* One component of a DOS path appended to out as host bytes, then looked
 * up unless a name before it was missing. */
DWORD map_one(const WCHAR *s, size_t n, char *out, size_t *len, size_t cap, bool *missing,
              bool *gone)
{
    if (out[*len - 1] != '/')
        out[(*len)++] = '/';
    size_t start = *len;
    int got = host_name_of_dos(s, n, out + start, cap - start);
    if (got < 0)
        return ERROR_FILENAME_EXCED_RANGE;
    /* Carried dots can spell what the host reads as "." or "..", which no
     * DOS name is. */
    if ((got == 1 && out[start] == '.') || (got == 2 && !memcmp(out + start, "..", 2)))
        return ERROR_INVALID_NAME;
    *len = start + (size_t)got;
    out[*len] = 0;
    /* Below a name that exists in no form nothing can exist. */
    if (!*missing)
        *missing = !resolve_component(out, start, len, cap, gone);
    return ERROR_SUCCESS;
}

/* Directories of DOS paths already mapped in this run, all of whose
 * components were found: a search looks up many names in few directories. */
struct mapped_dir {
    WCHAR *dos;
    char *host;
    unsigned hash;
};

struct mapped_dir mapped_dirs[256];
pthread_mutex_t mapped_lock = PTHREAD_MUTEX_INITIALIZER;

unsigned wide_hash(const WCHAR *s, size_t n)
{
    unsigned h = 2166136261u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ s[i]) * 16777619u;
    return h;
}

bool same_wide(const WCHAR *a, const WCHAR *b, size_t n)
{
    return !memcmp(a, b, n * sizeof(WCHAR)) && !a[n];
}

/* The host form of the DOS directory dos[0..n), when it was mapped before:
 * copied into out (cap bytes), its length in *len. */
bool mapped_dir_of(const WCHAR *dos, size_t n, char *out, size_t cap, size_t *len)
{
    unsigned h = wide_hash(dos, n);
    bool hit = false;
    pthread_mutex_lock(&mapped_lock);
    struct mapped_dir *m = &mapped_dirs[h % (sizeof mapped_dirs / sizeof *mapped_dirs)];
    if (m->dos && m->hash == h && same_wide(m->dos, dos, n)) {
        size_t hl = strlen(m->host);
        if (hl + 1 < cap) {
            memcpy(out, m->host, hl + 1);
            *len = hl;
            hit = true;
        }
    }
    pthread_mutex_unlock(&mapped_lock);
    return hit;
}

void remember_dir(const WCHAR *dos, size_t n, const char *host, size_t len, bool keep)
{
    unsigned h = wide_hash(dos, n);
    pthread_mutex_lock(&mapped_lock);
    struct mapped_dir *m = &mapped_dirs[h % (sizeof mapped_dirs / sizeof *mapped_dirs)];
    if (m->dos && m->hash == h && same_wide(m->dos, dos, n)) {
        free(m->dos);
        free(m->host);
        m->dos = nullptr;
        m->host = nullptr;
    }
    if (keep) {
        WCHAR *d = (WCHAR *)malloc((n + 1) * sizeof(WCHAR));
        char *hc = (char *)malloc(len + 1);
        if (d && hc) {
            free(m->dos);
            free(m->host);
            memcpy(d, dos, n * sizeof(WCHAR));
            d[n] = 0;
            memcpy(hc, host, len);
            hc[len] = 0;
            m->dos = d;
            m->host = hc;
            m->hash = h;
        } else {
            free(d);
            free(hc);
        }
    }
    pthread_mutex_unlock(&mapped_lock);
}

/* One mapping of the components of a full path after "Z:\" into out. */
struct mapping {
    const WCHAR *dos;
    size_t units;
    char *out;
    size_t len, cap;
    bool missing;   /* a name before the current one exists in no form */
    bool gone;      /* a directory that was there is not */
    bool unchecked; /* the final component was taken as written */
    DWORD absent;   /* the last name looked up is listed as not there */
};

/* The room a mapping of units needs: a UTF-16 unit never takes more than 3
 * bytes, in the name as written or in the entry that matches it with case
 * ignored. */
size_t mapping_room(size_t units)
{
    return 3 * units + 8;
}

/* The components of m->dos[from..to) appended to m->out, each looked up
 * while nothing before it was missing; the path's final component taken as
 * written instead when look_last is false. */
DWORD map_span(struct mapping *m, size_t from, size_t to, bool look_last)
{
    for (size_t q = from; q < to;) {
        size_t s = q;
        while (q < to && m->dos[q] != '\\')
            q++;
        DWORD err = ERROR_SUCCESS;
        if (q > s && q == m->units && !look_last && !m->missing) {
            bool skip = true;
            err = map_one(m->dos + s, q - s, m->out, &m->len, m->cap, &skip, &m->gone);
            m->unchecked = true;
        } else if (q > s) {
            bool before = m->missing;
            err = map_one(m->dos + s, q - s, m->out, &m->len, m->cap, &m->missing, &m->gone);
            /* Listed, and not there: what the name ends in is a missing file. */
            m->absent = !before && m->missing && !m->gone ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
        }
        if (err)
            return err;
        if (q < to) {
            q++;
            if (q == m->units && m->out[m->len - 1] != '/')
                m->out[m->len++] = '/';
        }
    }
    return ERROR_SUCCESS;
}

/* The mapping of dos (units long) into out (mapping_room(units) bytes). The
 * directory part, up to the last backslash when a name follows, may come
 * from an earlier mapping when use_known; when a directory so taken is no
 * longer there, it is forgotten and the path mapped afresh. */
DWORD map_components(const WCHAR *dos, size_t units, char *out, bool use_known, bool look_last,
                     struct mapping *m)
{
    size_t dir_units = units;
    while (dir_units && dos[dir_units - 1] != '\\')
        dir_units--;
    bool named = dir_units && dir_units < units;
    for (;;) {
        *m = {dos, units, out, 1, mapping_room(units), false, false, false, ERROR_SUCCESS};
        out[0] = '/';
        out[1] = 0;
        bool known = named && use_known && mapped_dir_of(dos, dir_units - 1, out, m->cap, &m->len);
        DWORD err = ERROR_SUCCESS;
        if (named && !known) {
            err = map_span(m, 0, dir_units, true);
            if (!err)
                remember_dir(dos, dir_units - 1, out, m->len, !m->missing);
        }
        if (!err)
            err = map_span(m, named ? dir_units : 0, units, look_last);
        out[m->len] = 0;
        if (err || !(known && m->gone))
            return err;
        remember_dir(dos, dir_units - 1, nullptr, 0, false);
        use_known = false;
    }
}

/* The same into a new buffer, *host. */
DWORD map_components_new(const WCHAR *dos, size_t units, char **host, bool look_last,
                         struct mapping *m)
{
    char *out = (char *)malloc(mapping_room(units));
    if (!out)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD err = map_components(dos, units, out, true, look_last, m);
    if (err) {
        free(out);
        return err;
    }
    *host = out;
    return ERROR_SUCCESS;
}

/* The command interpreter that the Windows conventions call "cmd.exe" is
 * the user's shell ($SHELL, else /bin/sh). As cmd.exe lives in the system
 * folder, which is on the search path, the name stands for the shell in the
 * folder that holds the shell, when no file of that name is there: so
 * Z:\bin\cmd.exe is /bin/bash for a user of bash, and a search along PATH
 * finds it. Any other folder's cmd.exe is only what it is on the host.
 * *interpreter: the shell that host stands for, else null. */
DWORD command_interpreter_for(char *host, const char **interpreter)
{
    *interpreter = nullptr;
    char *slash = strrchr(host, '/');
    struct stat st, folder, shell_folder;

    if (!slash || strcasecmp(slash + 1, "cmd.exe") != 0 || lstat(host, &st) == 0)
        return ERROR_SUCCESS;
    /* Only that name asks for the shell: every other path reads nothing. */
    const char *shell = getenv("SHELL");
    if (!shell || shell[0] != '/')
        shell = "/bin/sh";
    const char *shell_slash = strrchr(shell, '/');
    size_t shell_folder_len = shell_slash == shell ? 1 : (size_t)(shell_slash - shell);
    char *shell_dir = (char *)malloc(shell_folder_len + 1);
    if (!shell_dir)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(shell_dir, shell, shell_folder_len);
    shell_dir[shell_folder_len] = 0;
    char saved = slash[slash == host ? 1 : 0];
    slash[slash == host ? 1 : 0] = 0;
    bool same = stat(host, &folder) == 0 && stat(shell_dir, &shell_folder) == 0 &&
                folder.st_dev == shell_folder.st_dev && folder.st_ino == shell_folder.st_ino;
    slash[slash == host ? 1 : 0] = saved;
    free(shell_dir);
    if (same)
        *interpreter = shell;
    return ERROR_SUCCESS;
}

void release_path(char *path, const char *room)
{
    if (path != room)
        free(path);
}

}  // namespace

DWORD host_path_from_dos(const WCHAR *dos, char **host)
{
    DWORD absent;
    return host_path_from_dos_looked_up(dos, host, &absent);
}

DWORD host_path_from_dos_looked_up(const WCHAR *dos, char **host, DWORD *absent)
{
    return host_path_into(dos, nullptr, 0, host, absent);
}

DWORD host_path_into(const WCHAR *dos, char *room, size_t size, char **host, DWORD *absent)
{
    *host = nullptr;
    *absent = ERROR_SUCCESS;
    const WCHAR *full;
    size_t len;
    WCHAR *made;
    DWORD err = host_full_dos_path_view(dos, &full, &len, &made);
    if (err)
        return err;
    if (host_towupper(full[0]) != 'Z' || full[1] != ':' || full[2] != '\\') {
        TRACE("%s: not on drive Z:\n", debugstr_w(full));
        free(made);
        return ERROR_PATH_NOT_FOUND;
    }
    size_t units = len - 3;
    char *out = mapping_room(units) <= size ? room : (char *)malloc(mapping_room(units));
    struct mapping m;
    err = out ? map_components(full + 3, units, out, true, true, &m) : ERROR_NOT_ENOUGH_MEMORY;
    const char *interpreter = nullptr;
    if (!err)
        err = command_interpreter_for(out, &interpreter);
    if (!err && interpreter) {
        char *shell = strdup(interpreter);
        TRACE("%s is the command interpreter %s\n", debugstr_a(out), debugstr_a(shell));
        release_path(out, room);
        out = shell;
        err = shell ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    }
    if (err) {
        if (out)
            release_path(out, room);
        free(made);
        return err;
    }
    *absent = interpreter ? ERROR_SUCCESS : m.absent;
    TRACE("%s -> %s\n", debugstr_w(full), debugstr_a(out));
    *host = out;
    free(made);
    return ERROR_SUCCESS;
}

DWORD host_missing_error(const char *host, int err)
{
    if (err != ENOENT)
        return host_error_from_errno(err);
    size_t n = strlen(host);
    while (n > 1 && host[n - 1] == '/')
        n--;
    while (n && host[n - 1] != '/')
        n--;
    if (n > 1)
        n--;
    char *parent = (char *)malloc(n + 1);
    if (!parent)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(parent, host, n);
    parent[n] = 0;
    struct stat st;
    bool dir = n && stat(parent, &st) == 0 && S_ISDIR(st.st_mode);
    free(parent);
    return dir ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

void host_remember_dir_path(const WCHAR *full, size_t len, const char *host)
{
    if (len > 3 && host_towupper(full[0]) == 'Z' && full[1] == ':' && full[2] == '\\' &&
        full[len - 1] != '\\')
        remember_dir(full + 3, len - 3, host, strlen(host), true);
}

DWORD host_dir_path_from_full(const WCHAR *full, char **host, BOOL *as_written)
{
    *host = nullptr;
    *as_written = FALSE;
    if (host_towupper(full[0]) != 'Z' || full[1] != ':' || full[2] != '\\')
        return ERROR_PATH_NOT_FOUND;
    struct mapping m;
    DWORD err = map_components_new(full + 3, wcslen(full + 3), host, false, &m);
    if (!err)
        TRACE("%s -> %s%s\n", debugstr_w(full), debugstr_a(*host),
              m.unchecked ? " as written" : "");
    *as_written = !err && m.unchecked;
    return err;
}

DWORD host_dir_path_into(const WCHAR *full, size_t len, char *room, size_t size, char **host,
                         BOOL *as_written)
{
    *host = nullptr;
    *as_written = FALSE;
    if (len < 3 || host_towupper(full[0]) != 'Z' || full[1] != ':' || full[2] != '\\')
        return ERROR_PATH_NOT_FOUND;
    size_t units = len - 3;
    char *out = mapping_room(units) <= size ? room : (char *)malloc(mapping_room(units));
    if (!out)
        return ERROR_NOT_ENOUGH_MEMORY;
    struct mapping m;
    DWORD err = map_components(full + 3, units, out, true, false, &m);
    if (err) {
        if (out != room)
            free(out);
        return err;
    }
    TRACE("%s -> %s%s\n", velk_dbgstr_wn(full, (int)len), debugstr_a(out),
          m.unchecked ? " as written" : "");
    *host = out;
    *as_written = m.unchecked;
    return ERROR_SUCCESS;
}

DWORD host_dir_path_from_dos(const WCHAR *dos, char **host, BOOL *as_written)
{
    *host = nullptr;
    *as_written = FALSE;
    WCHAR *full;
    DWORD err = host_full_dos_path(dos, &full);
    if (err)
        return err;
    err = host_dir_path_from_full(full, host, as_written);
    free(full);
    return err;
}
