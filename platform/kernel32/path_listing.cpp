/* The listings of host directories that the name lookups ask, kept for the
 * run and, through the listing store, between runs: found by a hash of the
 * name with case ignored, read again when the directory changed. */

#include <windows.h>
#include <hosted/error.h>
#include <hosted/listing_store.h>
#include <hosted/name.h>
#include <hosted/path.h>
#include <velk/debug.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

VELK_DEFAULT_DEBUG_CHANNEL(file);

namespace {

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
const size_t small_listing = 16384;
const size_t listing_max = 1024;

struct listing *listings;
size_t listing_count, listing_cap;
/* The listings that have a directory, chained by its hash, so that a run
 * over many directories finds each one without a scan of them all; and the
 * number of records without one, which a new listing takes first. */
unsigned listing_buckets[512];
size_t listing_dirless;
unsigned long long listing_clock;
pthread_mutex_t listing_lock = PTHREAD_MUTEX_INITIALIZER;

bool grow(void **buf, size_t *cap, size_t need, size_t unit)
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

unsigned text_hash(const char *s)
{
    unsigned h = 2166136261u;
    for (; *s; s++)
        h = (h ^ (unsigned char)*s) * 16777619u;
    return h;
}

/* The length of a name's part before its first dot. */
size_t base_length(const char *name, size_t len)
{
    const char *dot = (const char *)memchr(name, '.', len);
    return dot ? (size_t)(dot - name) : len;
}

bool add_entry(struct listing *l, const char *name, size_t nl)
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

bool keeps(const struct listing *l, const char *name, size_t nl)
{
    return host_name_has_prefix_nocase(name, nl, l->filter, strlen(l->filter));
}

/* From now on only the names that begin with filter are kept. */
void start_filter(struct listing *l, const char *filter)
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
uint32_t *slot_table(const struct listing *l, bool by_base, size_t *nslots)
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

bool index_entries(struct listing *l)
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

bool same_time(const struct timespec *a, const struct timespec *b)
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
bool listing_can_be_kept(const struct timespec *stamp, const struct timespec *scan_start)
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
char dirent_buffer[65536];

/* prefix: the stem a large listing may keep alone; "" keeps everything. */
int read_entries(struct listing *l, int fd, const char *prefix)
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

unsigned *listing_bucket(unsigned dir_hash)
{
    return &listing_buckets[dir_hash % (sizeof listing_buckets / sizeof *listing_buckets)];
}

/* l keeps the directory dir (malloc'd, or the store's text when borrowed),
 * whose text_hash is h, and is found by it. */
void link_listing(struct listing *l, const char *dir, unsigned h, bool borrowed)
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
void unlink_listing(struct listing *l)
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
void drop_borrowed(struct listing *l)
{
    if (!l->borrowed)
        return;
    l->names = nullptr;
    l->entries = nullptr;
    l->slots = l->bslots = nullptr;
    l->names_cap = l->cap = l->nslots = l->nbslots = 0;
    l->borrowed = l->damaged = false;
}

void stamp_listing(struct listing *l, const struct stat *st)
{
    l->dev = st->st_dev;
    l->ino = st->st_ino;
    l->mtime = st->st_mtim;
    l->ctime = st->st_ctim;
}

/* why: the reason the store did not answer, for the trace. */
DWORD take_listing(struct listing *l, const char *dir, unsigned h, const char *prefix,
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

/* l keeps no directory and holds no memory of its own any more. */
void release_listing(struct listing *l)
{
    unlink_listing(l);
    drop_borrowed(l);
    free(l->names);
    free(l->entries);
    free(l->slots);
    free(l->bslots);
}

void free_listing(struct listing *l)
{
    release_listing(l);
    memset(l, 0, sizeof *l);
}

/* The kept listing of dir, or the record to list it into: its own stale
 * one, a new one, or the one used longest ago. */
struct listing *listing_slot(const char *dir, unsigned h, bool *current, const char *prefix)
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
bool borrow_listing(struct listing *l, const char *dir, unsigned h, const char **why)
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
    release_listing(l);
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
struct listing *current_listing(const char *dir, const char *prefix, DWORD *err)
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
const struct host_listing_entry *entry_at(struct listing *l, uint32_t slot)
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
bool visit_entries(struct listing *l, const char *base, size_t base_len, host_dir_visitor fn,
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

}  // namespace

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

namespace {

/* The entry of l spelled exactly as name, as the host would open it, else
 * the first one equal to it with case ignored; null for none. *damaged
 * when l proved damaged. */
const struct host_listing_entry *entry_named(struct listing *l, const char *name, size_t len,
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

DWORD find_in_listing(struct listing *l, const char *const *names, const size_t *lens, int count,
                      int *which, char *found, size_t size, bool *damaged)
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

}  // namespace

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
    /* The store is asked under the lock, as every other call of it is. */
    kept = kept || host_store_has(dir);
    pthread_mutex_unlock(&listing_lock);
    return kept;
}

bool host_dir_listing_holds(const char *dir, const char *name, size_t len)
{
    unsigned h = text_hash(dir);
    bool kept = false;
    pthread_mutex_lock(&listing_lock);
    for (unsigned i = *listing_bucket(h); i && !kept; i = listings[i - 1].next) {
        const struct listing *l = &listings[i - 1];
        kept = l->dir_hash == h && !strcmp(l->dir, dir) && l->reusable && !l->damaged &&
               keeps(l, name, len);
    }
    kept = kept || host_store_open_has(dir);
    pthread_mutex_unlock(&listing_lock);
    return kept;
}

DWORD host_dir_find(const char *dir, const char *name, size_t len, char *found, size_t size)
{
    int which;
    char prefix[64];
    host_name_stem(name, len, prefix, sizeof prefix);
    return host_dir_find_first(dir, prefix, &name, &len, 1, &which, found, size);
}
