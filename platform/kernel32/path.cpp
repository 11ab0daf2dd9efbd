/* DOS paths over the host's file system: drive Z: is the host's root, names
 * are looked up as a Windows file system would (exact name first, then case
 * ignored), and full-path folding follows the Windows rules. */

#include <windows.h>
#include <hosted/error.h>
#include <hosted/listing_store.h>
#include <hosted/name.h>
#include <hosted/path.h>
#include <hosted/text.h>
#include <velk/debug.h>
#include <velk/wide.h>

#include <dirent.h>
#include <errno.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

VELK_DEFAULT_DEBUG_CHANNEL(file);

/* The longest path a UNICODE_STRING can hold, the limit Windows applies. */
static const size_t full_path_limit = 32767;

static bool is_sep(WCHAR c)
{
    return c == '\\' || c == '/';
}

/* ---- host paths to DOS paths ---- */

static bool is_dot_dot(const char *s, size_t n)
{
    return n == 2 && s[0] == '.' && s[1] == '.';
}

/* The next component of a host path at *p, passing over repeated slashes
 * and "." components; null at the end of the path. */
static const char *next_component(const char **p, size_t *len)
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
static char *fold_host_path(const char *abs, size_t *out_len)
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
static char *absolute_host_path(const char *host)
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
static WCHAR *dos_path_of_folded(const char *folded, size_t len)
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
static bool already_folded(const char *host, size_t n)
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

/* An absolute host path as the host resolves it: each ".." is taken after
 * the symbolic links before it, a name it follows that does not exist fails
 * with that name's error, and the final component is kept as named. Returns
 * the folded path (malloc'd) or null with errno set. */
static char *host_resolved_path(const char *abs, size_t *out_len)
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

static bool has_dot_dot(const char *path)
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

static DWORD current_dos_dir(WCHAR **out)
{
    char *cwd = getcwd(nullptr, 0);
    if (!cwd)
        return host_error_from_errno(errno);
    *out = host_dos_path_from_host(cwd);
    free(cwd);
    return *out ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

/* ---- full DOS paths ---- */

enum root_kind { ROOT_DRIVE, ROOT_UNC, ROOT_DEVICE };

struct path_out {
    WCHAR *buf;
    size_t len;
    size_t floor; /* the root: ".." never goes below it */
    size_t kept;  /* the text before it is the current directory's, as it is */
};

static void put(struct path_out *o, const WCHAR *s, size_t n)
{
    memcpy(o->buf + o->len, s, n * sizeof(WCHAR));
    o->len += n;
}

/* The current directory as the start of a path, without a trailing
 * backslash; its components are taken as they are, never trimmed. */
static void put_cwd(struct path_out *o, const WCHAR *cwd)
{
    size_t n = wcslen(cwd);
    if (n && cwd[n - 1] == '\\')
        n--;
    put(o, cwd, n);
    o->floor = 2;
}

/* "\\server\share" or "\\.\" / "\\?\": returns where the folded part
 * begins. */
static const WCHAR *put_double_sep_root(struct path_out *o, const WCHAR *name, enum root_kind *kind)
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
static size_t trimmed_length(const WCHAR *s, size_t n, bool last)
{
    if (last) {
        while (n && (s[n - 1] == '.' || s[n - 1] == ' '))
            n--;
    } else if (n >= 2 && s[n - 1] == '.' && s[n - 2] != '.') {
        n--;
    }
    return n;
}

static void fold_components(struct path_out *o, const WCHAR *p, bool *trailing)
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

DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR *file_part)
{
    /* A search asks this of every folder it tries, most of them full. */
    size_t len = name ? host_full_as_written(name) : 0;
    WCHAR *full = nullptr;
    if (!len) {
        DWORD err = host_full_dos_path(name, &full);
        if (err) {
            SetLastError(err);
            return 0;
        }
        len = wcslen(full);
    }
    if (!buffer || size <= len) {
        free(full);
        return (DWORD)(len + 1);
    }
    if (buffer != name)
        memmove(buffer, full ? full : name, (len + 1) * sizeof(WCHAR));
    free(full);
    if (file_part) {
        WCHAR *last = nullptr;
        for (WCHAR *p = buffer; *p; p++)
            if (*p == '\\')
                last = p;
        *file_part = last && last[1] ? last + 1 : nullptr;
    }
    return (DWORD)len;
}

/* ---- DOS wildcards ---- */

static BOOL match_here(const WCHAR *p, const WCHAR *pend, const WCHAR *n)
{
    const WCHAR *star = nullptr, *star_name = nullptr;
    for (;;) {
        if (p < pend && *p == '*') {
            star = ++p;
            star_name = n;
            continue;
        }
        if (!*n) {
            if (p == pend)
                return TRUE;
        } else if (p < pend && (*p == '?' || host_dos_fold(*p) == host_dos_fold(*n))) {
            p++;
            n++;
            continue;
        }
        /* Only the last star needs to be retried: any earlier one could
         * take what it would take over. */
        if (!star || !*star_name)
            return FALSE;
        p = star;
        n = ++star_name;
    }
}

BOOL host_wildcard_match(const WCHAR *pattern, const WCHAR *name)
{
    if (!pattern || !name)
        return FALSE;
    const WCHAR *pend = pattern + wcslen(pattern);
    if (match_here(pattern, pend, name))
        return TRUE;
    /* On DOS a name without an extension still had an empty one after an
     * implied dot, so "ls.*" matched "ls"; Windows kept that meaning. */
    if (pend - pattern >= 2 && pend[-1] == '*' && pend[-2] == '.')
        return match_here(pattern, pend - 2, name);
    return FALSE;
}

/* ---- directory listings ---- */

/* Listings of the directories looked at during the run. A search tries one
 * name with every suffix in each directory, the shell walks PATH again, and
 * the suffix retries walk it once more for each suffix: serving them all
 * from kept listings costs one read per directory. A listing that the
 * store may keep holds every entry; any other large one keeps only the
 * entries that begin with the stem looked for (filter), so that a folder
 * of many thousands of files costs little memory, and a lookup of another
 * stem reads it again. A listing borrowed from the store points into its
 * mapping, which nothing vouches for: every index and offset taken from it
 * is checked before use, and one that fails marks it damaged, which reads
 * the folder again. */
struct listing {
    const char *dir; /* its own copy, or the store's where dir_borrowed */
    bool dir_borrowed;
    unsigned dir_hash;
    dev_t dev;
    ino_t ino;
    struct timespec mtime, ctime;
    bool reusable;
    bool borrowed; /* names, entries and slots are the store's */
    bool damaged;
    unsigned long long last_use;
    char filter[64];
    char *names;
    size_t names_used, names_cap;
    struct host_listing_entry *entries;
    size_t count, cap;
    uint32_t *slots; /* entry index + 1 by hash, 0 for none */
    size_t nslots;
    uint32_t *bslots; /* the same by the hash of the part before the first dot */
    size_t nbslots;
    unsigned next; /* index + 1 of the next listing in its bucket, 0 for none */
};

/* Up to this many bytes of names a listing keeps everything it reads. */
static const size_t small_listing = 16384;
static const size_t listing_max = 1024;

static struct listing *listings;
static size_t listing_count, listing_cap;
/* The listings that have a directory, chained by its hash, so that a run
 * over many directories finds each one without a scan of them all; and the
 * number of records without one, which a new listing takes first. */
static unsigned listing_buckets[512];
static size_t listing_dirless;
static unsigned long long listing_clock;
static pthread_mutex_t listing_lock = PTHREAD_MUTEX_INITIALIZER;

static bool grow(void **buf, size_t *cap, size_t need, size_t unit)
{
    if (need <= *cap)
        return true;
    size_t n = *cap ? *cap : 64;
    while (n < need)
        n *= 2;
    void *p = realloc(*buf, n * unit);
    if (!p)
        return false;
    *buf = p;
    *cap = n;
    return true;
}

static unsigned text_hash(const char *s)
{
    unsigned h = 2166136261u;
    for (; *s; s++)
        h = (h ^ (unsigned char)*s) * 16777619u;
    return h;
}

void host_name_stem(const char *name, size_t len, char *out, size_t size)
{
    size_t n = 0, dot = 0;
    bool has_dot = false;
    for (size_t i = 0; i < len && n + 1 < size; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c >= 0x80 || c == '*' || c == '?')
            break;
        if (c == '.') {
            dot = n;
            has_dot = true;
        }
        out[n++] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : (char)c;
    }
    /* What follows the last dot is a suffix: all suffixes share the stem. */
    if (has_dot)
        n = dot;
    out[n] = 0;
}

/* The length of a name's part before its first dot. */
static size_t base_length(const char *name, size_t len)
{
    const char *dot = (const char *)memchr(name, '.', len);
    return dot ? (size_t)(dot - name) : len;
}

static bool add_entry(struct listing *l, const char *name, size_t nl)
{
    if (l->names_used + nl + 1 > UINT32_MAX ||
        !grow((void **)&l->names, &l->names_cap, l->names_used + nl + 1, 1) ||
        !grow((void **)&l->entries, &l->cap, l->count + 1, sizeof(struct host_listing_entry)))
        return false;
    struct host_listing_entry *e = &l->entries[l->count++];
    e->name = (uint32_t)l->names_used;
    e->len = (uint32_t)nl;
    e->hash = host_name_hash_nocase(name, nl);
    e->base = host_name_hash_nocase(name, base_length(name, nl));
    memcpy(l->names + l->names_used, name, nl + 1);
    l->names_used += nl + 1;
    return true;
}

static bool keeps(const struct listing *l, const char *name, size_t nl)
{
    return host_name_has_prefix_nocase(name, nl, l->filter, strlen(l->filter));
}

/* From now on only the names that begin with filter are kept. */
static void start_filter(struct listing *l, const char *filter)
{
    snprintf(l->filter, sizeof l->filter, "%s", filter);
    size_t kept = 0, used = 0;
    for (size_t i = 0; i < l->count; i++) {
        struct host_listing_entry e = l->entries[i];
        if (!keeps(l, l->names + e.name, e.len))
            continue;
        memmove(l->names + used, l->names + e.name, e.len + 1);
        e.name = (uint32_t)used;
        used += e.len + 1;
        l->entries[kept++] = e;
    }
    l->count = kept;
    l->names_used = used;
}

/* A slot table of l's entries by the hash that field gives, probing from
 * the same slot, so that of equal hashes an earlier entry comes first. */
static uint32_t *slot_table(const struct listing *l, bool by_base, size_t *nslots)
{
    size_t n = 16;
    while (n < 2 * l->count)
        n *= 2;
    uint32_t *slots = (uint32_t *)calloc(n, sizeof *slots);
    if (!slots)
        return nullptr;
    for (size_t i = 0; i < l->count; i++) {
        size_t s = (by_base ? l->entries[i].base : l->entries[i].hash) & (n - 1);
        while (slots[s])
            s = (s + 1) & (n - 1);
        slots[s] = (uint32_t)(i + 1);
    }
    *nslots = n;
    return slots;
}

static bool index_entries(struct listing *l)
{
    size_t n, nb;
    uint32_t *slots = slot_table(l, false, &n), *bslots = slot_table(l, true, &nb);
    if (!slots || !bslots) {
        free(slots);
        free(bslots);
        return false;
    }
    free(l->slots);
    free(l->bslots);
    l->slots = slots;
    l->nslots = n;
    l->bslots = bslots;
    l->nbslots = nb;
    return true;
}

static bool same_time(const struct timespec *a, const struct timespec *b)
{
    return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

/* A change made to the directory after the scan must show in its stamps, or
 * the listing would hide it. The file system stamps changes with the coarse
 * clock truncated to its own granularity, so the listing is kept only when
 * the directory's stamp lies clearly before the scan began: a few
 * milliseconds on file systems with sub-second stamps (recognised by a
 * non-zero nanosecond part), two seconds on those that keep whole or even
 * seconds. A younger directory is scanned again on each use. */
static bool listing_can_be_kept(const struct timespec *stamp, const struct timespec *scan_start)
{
    long long m = (long long)stamp->tv_sec * 1000000000LL + stamp->tv_nsec;
    long long s = (long long)scan_start->tv_sec * 1000000000LL + scan_start->tv_nsec;
    if (stamp->tv_nsec != 0 && m < s - 10000000LL)
        return true;
    return (long long)stamp->tv_sec + 2 < (long long)scan_start->tv_sec;
}

/* The kernel's directory records, as getdents64 returns them. */
struct host_dirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

/* Read with the lock held, so one buffer serves every listing. */
static char dirent_buffer[65536];

/* prefix: the stem a large listing may keep alone; "" keeps everything. */
static int read_entries(struct listing *l, int fd, const char *prefix)
{
    for (;;) {
        long got = syscall(SYS_getdents64, fd, dirent_buffer, sizeof dirent_buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : 0;
        for (long at = 0; at < got;) {
            const struct host_dirent64 *de = (const struct host_dirent64 *)(dirent_buffer + at);
            at += de->d_reclen;
            size_t nl = strlen(de->d_name);
            if (l->filter[0] && !keeps(l, de->d_name, nl))
                continue;
            if (!add_entry(l, de->d_name, nl))
                return ENOMEM;
            if (!l->filter[0] && *prefix && l->names_used > small_listing)
                start_filter(l, prefix);
        }
    }
}

static unsigned *listing_bucket(unsigned dir_hash)
{
    return &listing_buckets[dir_hash % (sizeof listing_buckets / sizeof *listing_buckets)];
}

/* l keeps the directory dir (malloc'd, or the store's text when borrowed),
 * whose text_hash is h, and is found by it. */
static void link_listing(struct listing *l, const char *dir, unsigned h, bool borrowed)
{
    l->dir = dir;
    l->dir_borrowed = borrowed;
    l->dir_hash = h;
    unsigned *head = listing_bucket(l->dir_hash);
    l->next = *head;
    *head = (unsigned)(l - listings) + 1;
    listing_dirless--;
}

/* l no longer keeps a directory. */
static void unlink_listing(struct listing *l)
{
    if (!l->dir)
        return;
    unsigned self = (unsigned)(l - listings) + 1;
    unsigned *p = listing_bucket(l->dir_hash);
    while (*p != self)
        p = &listings[*p - 1].next;
    *p = l->next;
    l->next = 0;
    if (!l->dir_borrowed)
        free((char *)l->dir);
    l->dir = nullptr;
    listing_dirless++;
}

/* What l borrowed from the store is not its own to grow or free. */
static void drop_borrowed(struct listing *l)
{
    if (!l->borrowed)
        return;
    l->names = nullptr;
    l->entries = nullptr;
    l->slots = l->bslots = nullptr;
    l->names_cap = l->cap = l->nslots = l->nbslots = 0;
    l->borrowed = l->damaged = false;
}

static void stamp_listing(struct listing *l, const struct stat *st)
{
    l->dev = st->st_dev;
    l->ino = st->st_ino;
    l->mtime = st->st_mtim;
    l->ctime = st->st_ctim;
}

/* why: the reason the store did not answer, for the trace. */
static DWORD take_listing(struct listing *l, const char *dir, unsigned h, const char *prefix,
                          const char *why)
{
    struct timespec start;
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
    drop_borrowed(l);
    l->reusable = false;
    l->count = l->names_used = 0;
    l->filter[0] = 0;
    unlink_listing(l);

    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? ERROR_PATH_NOT_FOUND : host_error_from_errno(errno);
    struct stat stamps;
    const struct stat *st = &stamps;
    int read_err = fstat(fd, &stamps) ? errno : 0;
    /* ctime cannot be set back by a program, so it also catches a change
     * whose mtime was restored afterwards. */
    bool keepable = !read_err && listing_can_be_kept(&st->st_mtim, &start) &&
                    listing_can_be_kept(&st->st_ctim, &start);
    const char *unstored = "changed within the time-stamp granularity";
    bool storable = keepable && host_store_wanted(fd, st, &unstored);
    if (!read_err)
        read_err = read_entries(l, fd, storable ? "" : prefix);
    close(fd);
    if (read_err || !index_entries(l)) {
        l->count = 0;
        return read_err ? host_error_from_errno(read_err) : ERROR_NOT_ENOUGH_MEMORY;
    }
    char *copy = strdup(dir);
    if (copy)
        link_listing(l, copy, h, false);
    stamp_listing(l, st);
    l->reusable = l->dir && keepable;
    if (storable)
        TRACE("%s: read (%s), to be stored\n", debugstr_a(dir), why);
    else
        TRACE("%s: read (%s), not stored: %s\n", debugstr_a(dir), why, unstored);
    if (storable && l->dir) {
        struct host_listing_view v = {l->dir,
                                      l->names,
                                      l->names_used,
                                      l->entries,
                                      (uint32_t)l->count,
                                      l->slots,
                                      (uint32_t)l->nslots,
                                      l->bslots,
                                      (uint32_t)l->nbslots};
        host_store_put(dir, st, &v);
    }
    return ERROR_SUCCESS;
}

static void free_listing(struct listing *l)
{
    unlink_listing(l);
    drop_borrowed(l);
    free(l->names);
    free(l->entries);
    free(l->slots);
    free(l->bslots);
    memset(l, 0, sizeof *l);
}

/* The kept listing of dir, or the record to list it into: its own stale
 * one, a new one, or the one used longest ago. */
static struct listing *listing_slot(const char *dir, unsigned h, bool *current, const char *prefix)
{
    for (unsigned i = *listing_bucket(h); i; i = listings[i - 1].next) {
        struct listing *l = &listings[i - 1];
        if (l->dir_hash == h && !strcmp(l->dir, dir)) {
            struct stat st;
            size_t fl = strlen(l->filter);
            *current = l->reusable && !l->damaged && !strncmp(prefix, l->filter, fl) &&
                       stat(dir, &st) == 0 && l->dev == st.st_dev && l->ino == st.st_ino &&
                       same_time(&l->mtime, &st.st_mtim) && same_time(&l->ctime, &st.st_ctim);
            return l;
        }
    }
    *current = false;
    /* A directory that could not be read leaves its record free. */
    for (size_t i = 0; listing_dirless && i < listing_count; i++)
        if (!listings[i].dir)
            return &listings[i];
    if (listing_count < listing_max) {
        if (listing_count == listing_cap) {
            size_t cap = listing_cap ? 2 * listing_cap : 16;
            struct listing *grown = (struct listing *)realloc(listings, cap * sizeof *listings);
            if (grown) {
                listings = grown;
                listing_cap = cap;
            }
        }
        if (listing_count < listing_cap) {
            memset(&listings[listing_count], 0, sizeof *listings);
            listing_dirless++;
            return &listings[listing_count++];
        }
    }
    struct listing *oldest = nullptr;
    for (size_t i = 0; i < listing_count; i++)
        if (!oldest || listings[i].last_use < oldest->last_use)
            oldest = &listings[i];
    if (oldest)
        free_listing(oldest);
    return oldest;
}

/* l becomes the store's listing of dir when the store has one for the
 * folder a stat of it shows now; *why says why not. */
static bool borrow_listing(struct listing *l, const char *dir, unsigned h, const char **why)
{
    struct stat st;
    struct host_listing_view v;
    if (stat(dir, &st) != 0) {
        *why = "cannot be looked at";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "not a folder";
        return false;
    }
    if (!host_store_find(dir, &st, &v, why))
        return false;
    drop_borrowed(l);
    unlink_listing(l);
    free(l->names);
    free(l->entries);
    free(l->slots);
    free(l->bslots);
    l->names = (char *)v.names;
    l->names_used = v.names_size;
    l->entries = (struct host_listing_entry *)v.entries;
    l->count = v.count;
    l->slots = (uint32_t *)v.slots;
    l->nslots = v.nslots;
    l->bslots = (uint32_t *)v.bslots;
    l->nbslots = v.nbslots;
    l->names_cap = l->cap = 0;
    l->borrowed = true;
    l->damaged = false;
    l->filter[0] = 0;
    l->reusable = true;
    stamp_listing(l, &st);
    link_listing(l, v.path, h, true);
    TRACE("%s: from the store\n", debugstr_a(dir));
    return true;
}

/* The current listing of dir for a lookup of names that begin with prefix,
 * under the lock; null with *err set when the directory cannot be read (a
 * missing directory is a path not found, never a missing entry). A kept
 * listing costs a stat of its directory; a new one comes from the store
 * when it has the folder as it is, else is read and stamped from the
 * directory it is read from. */
static struct listing *current_listing(const char *dir, const char *prefix, DWORD *err)
{
    bool current;
    unsigned h = text_hash(dir);
    struct listing *l = listing_slot(dir, h, &current, prefix);
    if (!l) {
        *err = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    l->last_use = ++listing_clock;
    *err = ERROR_SUCCESS;
    const char *why = l->damaged ? "its stored record is damaged" : "changed";
    if (!current && (l->damaged || !borrow_listing(l, dir, h, &why)))
        *err = take_listing(l, dir, h, prefix, why);
    return *err ? nullptr : l;
}

/* The entry that a slot value names, when l really has it. */
static const struct host_listing_entry *entry_at(struct listing *l, uint32_t slot)
{
    if (slot > l->count)
        return nullptr;
    const struct host_listing_entry *e = &l->entries[slot - 1];
    if (e->name >= l->names_used || e->len >= l->names_used - e->name || l->names[e->name + e->len])
        return nullptr;
    return e;
}

/* Calls fn for the entries of l whose part before the first dot equals
 * base (null: every entry), in the folder's order; with fn null it only
 * checks them. False when l proved damaged. */
static bool visit_entries(struct listing *l, const char *base, size_t base_len, host_dir_visitor fn,
                          void *ctx)
{
    if (!base) {
        for (size_t i = 0; i < l->count; i++) {
            const struct host_listing_entry *e = entry_at(l, (uint32_t)(i + 1));
            if (!e)
                return false;
            if (fn && !fn(ctx, l->names + e->name, e->len))
                break;
        }
        return true;
    }
    unsigned h = host_name_hash_nocase(base, base_len);
    size_t mask = l->nbslots ? l->nbslots - 1 : 0;
    for (size_t s = h & mask, probes = 0; l->nbslots && l->bslots[s] && probes < l->nbslots;
         s = (s + 1) & mask, probes++) {
        const struct host_listing_entry *e = entry_at(l, l->bslots[s]);
        if (!e)
            return false;
        const char *name = l->names + e->name;
        if (e->base != h ||
            !host_names_equal_nocase(name, base_length(name, e->len), base, base_len))
            continue;
        if (fn && !fn(ctx, name, e->len))
            break;
    }
    return true;
}

DWORD host_dir_visit(const char *dir, const char *prefix, const char *base, size_t base_len,
                     host_dir_visitor fn, void *ctx)
{
    DWORD err;
    pthread_mutex_lock(&listing_lock);
    struct listing *l = current_listing(dir, prefix ? prefix : "", &err);
    if (l && l->borrowed && !visit_entries(l, base, base_len, nullptr, nullptr)) {
        l->damaged = true;
        l = current_listing(dir, prefix ? prefix : "", &err);
    }
    if (l)
        visit_entries(l, base, base_len, fn, ctx);
    pthread_mutex_unlock(&listing_lock);
    return err;
}

/* The entry of l spelled exactly as name, as the host would open it, else
 * the first one equal to it with case ignored; null for none. *damaged
 * when l proved damaged. */
static const struct host_listing_entry *entry_named(struct listing *l, const char *name, size_t len,
                                                    bool *damaged)
{
    unsigned h = host_name_hash_nocase(name, len);
    size_t mask = l->nslots ? l->nslots - 1 : 0;
    const struct host_listing_entry *first = nullptr;
    for (size_t s = h & mask, probes = 0; l->nslots && l->slots[s] && probes < l->nslots;
         s = (s + 1) & mask, probes++) {
        const struct host_listing_entry *e = entry_at(l, l->slots[s]);
        if (!e) {
            *damaged = true;
            return nullptr;
        }
        if (e->hash != h)
            continue;
        const char *entry = l->names + e->name;
        if (e->len == len && !memcmp(entry, name, len))
            return e;
        if (!first && host_names_equal_nocase(entry, e->len, name, len))
            first = e;
    }
    return first;
}

static DWORD find_in_listing(struct listing *l, const char *const *names, const size_t *lens,
                             int count, int *which, char *found, size_t size, bool *damaged)
{
    for (int i = 0; i < count; i++) {
        const struct host_listing_entry *e = entry_named(l, names[i], lens[i], damaged);
        if (*damaged)
            return ERROR_FILE_NOT_FOUND;
        if (!e)
            continue;
        if (e->len >= size)
            return ERROR_FILENAME_EXCED_RANGE;
        memcpy(found, l->names + e->name, e->len + 1);
        *which = i;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

DWORD host_dir_find_first(const char *dir, const char *prefix, const char *const *names,
                          const size_t *lens, int count, int *which, char *found, size_t size)
{
    if (count <= 0)
        return ERROR_FILE_NOT_FOUND;
    DWORD err;
    pthread_mutex_lock(&listing_lock);
    struct listing *l = current_listing(dir, prefix, &err);
    if (l) {
        bool damaged = false;
        err = find_in_listing(l, names, lens, count, which, found, size, &damaged);
        if (damaged) {
            l->damaged = true;
            l = current_listing(dir, prefix, &err);
            damaged = false;
            if (l)
                err = find_in_listing(l, names, lens, count, which, found, size, &damaged);
        }
    }
    pthread_mutex_unlock(&listing_lock);
    return err;
}

void host_names_stem(const char *const *names, const size_t *lens, int count, char *out,
                     size_t size)
{
    if (count <= 0 || !size) {
        if (size)
            out[0] = 0;
        return;
    }
    host_name_stem(names[0], lens[0], out, size);
    for (int i = 1; i < count; i++) {
        char other[64];
        host_name_stem(names[i], lens[i], other, sizeof other);
        size_t k = 0;
        while (out[k] && out[k] == other[k])
            k++;
        out[k] = 0;
    }
}

bool host_dir_listing_at_hand(const char *dir)
{
    unsigned h = text_hash(dir);
    bool kept = false;
    pthread_mutex_lock(&listing_lock);
    for (unsigned i = *listing_bucket(h); i && !kept; i = listings[i - 1].next) {
        const struct listing *l = &listings[i - 1];
        kept = l->dir_hash == h && !strcmp(l->dir, dir) && l->reusable && !l->damaged;
    }
    pthread_mutex_unlock(&listing_lock);
    return kept || host_store_has(dir);
}

DWORD host_dir_find(const char *dir, const char *name, size_t len, char *found, size_t size)
{
    int which;
    char prefix[64];
    host_name_stem(name, len, prefix, sizeof prefix);
    return host_dir_find_first(dir, prefix, &name, &len, 1, &which, found, size);
}

/* ---- DOS paths to host paths ---- */

/* The component just appended at out[start..*len) exists as written, or is
 * replaced by the first entry of its directory equal to it with case
 * ignored. False when it exists in neither form; *gone then tells that
 * its directory itself is not there. */
static bool resolve_component(char *out, size_t start, size_t *len, size_t cap, bool *gone)
{
    struct stat st;
    *gone = false;
    if (lstat(out, &st) == 0)
        return true;
    if (errno != ENOENT) {
        *gone = true;
        return false;
    }
    char found[256];
    DWORD err;
    if (start == 1) {
        err = host_dir_find("/", out + start, *len - start, found, sizeof found);
    } else {
        out[start - 1] = 0;
        err = host_dir_find(out, out + start, *len - start, found, sizeof found);
        out[start - 1] = '/';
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
static DWORD map_one(const WCHAR *s, size_t n, char *out, size_t *len, size_t cap, bool *missing,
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

static struct mapped_dir mapped_dirs[256];
static pthread_mutex_t mapped_lock = PTHREAD_MUTEX_INITIALIZER;

static unsigned wide_hash(const WCHAR *s, size_t n)
{
    unsigned h = 2166136261u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ s[i]) * 16777619u;
    return h;
}

static bool same_wide(const WCHAR *a, const WCHAR *b, size_t n)
{
    return !memcmp(a, b, n * sizeof(WCHAR)) && !a[n];
}

/* The host form of the DOS directory dos[0..n), when it was mapped before:
 * copied into out (cap bytes), its length in *len. */
static bool mapped_dir_of(const WCHAR *dos, size_t n, char *out, size_t cap, size_t *len)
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

static void remember_dir(const WCHAR *dos, size_t n, const char *host, size_t len, bool keep)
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
static size_t mapping_room(size_t units)
{
    return 3 * units + 8;
}

/* The components of m->dos[from..to) appended to m->out, each looked up
 * while nothing before it was missing; the path's final component taken as
 * written instead when look_last is false. */
static DWORD map_span(struct mapping *m, size_t from, size_t to, bool look_last)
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
static DWORD map_components(const WCHAR *dos, size_t units, char *out, bool use_known,
                            bool look_last, struct mapping *m)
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
static DWORD map_components_new(const WCHAR *dos, size_t units, char **host, bool look_last,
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
 * finds it. Any other folder's cmd.exe is only what it is on the host. */
static DWORD map_command_interpreter(char **host)
{
    const char *shell = getenv("SHELL");
    char *slash = strrchr(*host, '/');
    struct stat st, folder, shell_folder;

    if (!slash || strcasecmp(slash + 1, "cmd.exe") != 0 || lstat(*host, &st) == 0)
        return ERROR_SUCCESS;
    if (!shell || shell[0] != '/')
        shell = "/bin/sh";
    const char *shell_slash = strrchr(shell, '/');
    size_t shell_folder_len = shell_slash == shell ? 1 : (size_t)(shell_slash - shell);
    char *shell_dir = (char *)malloc(shell_folder_len + 1);
    if (!shell_dir)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(shell_dir, shell, shell_folder_len);
    shell_dir[shell_folder_len] = 0;
    char saved = slash[slash == *host ? 1 : 0];
    slash[slash == *host ? 1 : 0] = 0;
    bool same = stat(*host, &folder) == 0 && stat(shell_dir, &shell_folder) == 0 &&
                folder.st_dev == shell_folder.st_dev && folder.st_ino == shell_folder.st_ino;
    slash[slash == *host ? 1 : 0] = saved;
    free(shell_dir);
    if (!same)
        return ERROR_SUCCESS;
    char *mapped = strdup(shell);
    if (!mapped)
        return ERROR_NOT_ENOUGH_MEMORY;
    TRACE("%s is the command interpreter %s\n", debugstr_a(*host), debugstr_a(mapped));
    free(*host);
    *host = mapped;
    return ERROR_SUCCESS;
}

DWORD host_path_from_dos(const WCHAR *dos, char **host)
{
    DWORD absent;
    return host_path_from_dos_looked_up(dos, host, &absent);
}

DWORD host_path_from_dos_looked_up(const WCHAR *dos, char **host, DWORD *absent)
{
    *host = nullptr;
    *absent = ERROR_SUCCESS;
    WCHAR *full;
    DWORD err = host_full_dos_path(dos, &full);
    if (err)
        return err;
    if (host_towupper(full[0]) != 'Z' || full[1] != ':' || full[2] != '\\') {
        TRACE("%s: not on drive Z:\n", debugstr_w(full));
        free(full);
        return ERROR_PATH_NOT_FOUND;
    }
    struct mapping m;
    err = map_components_new(full + 3, wcslen(full + 3), host, true, &m);
    *absent = err ? ERROR_SUCCESS : m.absent;
    char *mapped = *host;
    if (!err)
        err = map_command_interpreter(host);
    if (*host != mapped)
        *absent = ERROR_SUCCESS;
    if (!err)
        TRACE("%s -> %s\n", debugstr_w(full), debugstr_a(*host));
    free(full);
    return err;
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
