/* Folder listings kept between runs in the user's cache, so that a search
 * reads a folder only when it changed.
 *
 * One file, "listings" in $XDG_CACHE_HOME/lanvo (else ~/.cache/lanvo), read
 * through one private mapping: a header, a table of folders sorted by the
 * hash of their paths, and a record per folder with its device, inode and
 * times and its listing in the form the lookups use. A record answers only
 * when a stat of its folder taken now matches it exactly; it was written
 * only when the folder's times lay clearly before the moment of its read, so
 * any later change shows in them. The folder must be the user's alone (0700,
 * owned by the user, not a link) and the file too (0600, a regular file of
 * the user's with one link); anything else there is never trusted, and a
 * file that is not valid is replaced, never written through: every write is
 * a new file beside the old, renamed over it, so a concurrent run maps
 * either the old store or the new one whole. */

#include <windows.h>
#include <hosted/dry_run.h>
#include <hosted/io.h>
#include <hosted/listing_store.h>
#include <velk/debug.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

VELK_DEFAULT_DEBUG_CHANNEL(file);

namespace {

const char store_magic[8] = {'l', 'a', 'n', 'v', 'o', 'L', 'S', '\n'};
const uint32_t store_version = 1;
const uint32_t store_endian = 0x01020304;
const char store_file[] = "listings";

/* The bounds of the store: the least recently used folders go first. */
const uint32_t max_folders = 4096;
const uint64_t max_store_bytes = 64u << 20;
const uint64_t max_record_bytes = 16u << 20;

struct store_header {
    char magic[8];
    uint32_t version;
    uint32_t endian;
    uint32_t entry_size;
    uint32_t count;
    uint64_t file_size;
    uint64_t clock; /* one more at each write: the folders' last_use */
};

struct store_folder {
    uint32_t path_hash;
    uint32_t path_len;
    uint64_t offset;
    uint64_t size;
    uint64_t last_use;
};

/* Followed by the path and its NUL, the entries, the two slot tables and
 * the names, each part from an offset that is a multiple of 8. */
struct store_record {
    uint64_t dev;
    uint64_t ino;
    int64_t mtime_s, mtime_ns, ctime_s, ctime_ns;
    uint32_t path_len;
    uint32_t count;
    uint32_t nslots;
    uint32_t nbslots;
    uint64_t names_size;
};

struct record_layout {
    size_t path, entries, slots, bslots, names, size;
};

struct pending_record {
    char *blob;
    size_t size;
    uint32_t path_hash;
    uint32_t path_len;
};

/* One mapping of the store file, checked as far as its table. */
struct store_map {
    const unsigned char *base;
    size_t size;
    dev_t dev;
    ino_t ino;
    const struct store_header *header;
    const struct store_folder *table;
    int fd; /* the file, kept open when asked for; -1 otherwise */
};

struct store_state {
    bool opened;
    const char *unusable; /* why the store cannot be used at all */
    const char *ignored;  /* why the file that is there is not read */
    char *dir;            /* the store's folder */
    struct store_map map;
    unsigned char *used; /* per folder of map's table: looked up in this run */
    pid_t owner;         /* the process that read it; no copy of it writes */
    struct pending_record *pending;
    size_t pending_count, pending_cap, pending_bytes;
};

struct store_state store;

/* File systems seen in this run, by device. */
struct fs_seen {
    dev_t dev;
    bool reliable;
};
struct fs_seen fs_seen[16];
size_t fs_seen_count;

size_t pad8(size_t n)
{
    return (n + 7) & ~(size_t)7;
}

uint32_t path_hash(const char *s, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ (unsigned char)s[i]) * 16777619u;
    return h;
}

bool power_of_two(uint32_t n)
{
    return n && !(n & (n - 1));
}

/* The layout a record's header describes, or false when it cannot be one. */
bool layout_of(const struct store_record *r, struct record_layout *lay)
{
    if (r->path_len > 4096 || r->names_size > max_record_bytes || r->count > max_record_bytes ||
        !power_of_two(r->nslots) || !power_of_two(r->nbslots) || r->nslots <= r->count ||
        r->nbslots <= r->count || r->nslots > 2 * max_record_bytes ||
        r->nbslots > 2 * max_record_bytes)
        return false;
    lay->path = sizeof *r;
    lay->entries = lay->path + pad8((size_t)r->path_len + 1);
    lay->slots = lay->entries + (size_t)r->count * sizeof(struct host_listing_entry);
    lay->bslots = lay->slots + pad8((size_t)r->nslots * sizeof(uint32_t));
    lay->names = lay->bslots + pad8((size_t)r->nbslots * sizeof(uint32_t));
    lay->size = lay->names + pad8((size_t)r->names_size);
    return lay->size <= max_record_bytes;
}

/* The folder-table entry's record, when it lies wholly inside the map and
 * describes itself consistently; null otherwise. */
const struct store_record *record_at(const struct store_map *m, const struct store_folder *f,
                                     struct record_layout *lay, bool check_hash = true)
{
    size_t table_end = sizeof(struct store_header) + m->header->count * sizeof(struct store_folder);
    if (f->offset % 8 || f->offset < table_end || f->offset > m->size ||
        f->size > m->size - f->offset || f->size < sizeof(struct store_record))
        return nullptr;
    const struct store_record *r = (const struct store_record *)(m->base + f->offset);
    if (!layout_of(r, lay) || lay->size != f->size || r->path_len != f->path_len)
        return nullptr;
    const char *path = (const char *)r + lay->path;
    if (path[r->path_len] || (check_hash && path_hash(path, r->path_len) != f->path_hash))
        return nullptr;
    return r;
}

/* The folder of the store as the user's cache places it, malloc'd. */
char *store_folder_path(const char **why)
{
    const char *xdg = getenv("XDG_CACHE_HOME"), *home = getenv("HOME");
    const char *base, *tail;
    /* A relative XDG_CACHE_HOME is not valid and is ignored. */
    if (xdg && xdg[0] == '/') {
        base = xdg;
        tail = "/lanvo";
    } else if (home && home[0] == '/') {
        base = home;
        tail = "/.cache/lanvo";
    } else {
        *why = "no HOME";
        return nullptr;
    }
    size_t n = strlen(base) + strlen(tail) + 1;
    char *dir = (char *)malloc(n);
    if (!dir) {
        *why = "out of memory";
        return nullptr;
    }
    snprintf(dir, n, "%s%s", base, tail);
    return dir;
}

/* The user's own: owned by us, nobody else may read or write it. */
bool private_to_user(const struct stat *st)
{
    return st->st_uid == geteuid() && !(st->st_mode & (S_IRWXG | S_IRWXO));
}

/* The store folder, opened without following a link and checked; -1 with
 * *why set when it is missing (errno ENOENT) or not to be trusted. */
int open_store_folder(const char *dir, const char **why)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENOENT                      ? "no store yet"
               : errno == ELOOP || errno == ENOTDIR ? "the store's folder is a link or not a folder"
                                                    : "the store's folder cannot be opened";
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !private_to_user(&st)) {
        close(fd);
        errno = EPERM;
        *why = "the store's folder is not the user's alone";
        return -1;
    }
    return fd;
}

/* Maps the store file of the folder dfd when it is one to trust: a regular
 * file of the user's alone with a valid header and table. Otherwise *m is
 * left empty, with no file kept open. */
bool map_store_file(int dfd, struct store_map *m, const char **why, bool keep_fd = false)
{
    memset(m, 0, sizeof *m);
    m->fd = -1;
    int fd = openat(dfd, store_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENOENT  ? "no store yet"
               : errno == ELOOP ? "the store is a link"
                                : "the store cannot be opened";
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok || !S_ISREG(st.st_mode))
        *why = "the store is not a regular file";
    else if (!private_to_user(&st) || st.st_nlink != 1)
        *why = "the store is not the user's alone";
    else if ((uint64_t)st.st_size < sizeof(struct store_header) ||
             (uint64_t)st.st_size > max_store_bytes)
        *why = "the store has a wrong size";
    else
        *why = nullptr;
    void *base = MAP_FAILED;
    if (!*why) {
        base = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base == MAP_FAILED) {
            *why = "the store cannot be mapped";
        } else {
            /* A lookup reads a few scattered pages: no huge page mappings
             * and no read-ahead, or one touch makes megabytes resident. */
            madvise(base, (size_t)st.st_size, MADV_NOHUGEPAGE);
            madvise(base, (size_t)st.st_size, MADV_RANDOM);
        }
    }
    if (*why || !keep_fd)
        close(fd);
    if (*why)
        return false;
    m->base = (const unsigned char *)base;
    m->size = (size_t)st.st_size;
    m->dev = st.st_dev;
    m->ino = st.st_ino;
    m->header = (const struct store_header *)base;
    const struct store_header *h = m->header;
    if (memcmp(h->magic, store_magic, sizeof h->magic) || h->version != store_version ||
        h->endian != store_endian || h->entry_size != sizeof(struct host_listing_entry))
        *why = "the store is of another kind or version";
    else if (h->file_size != m->size || h->count > max_folders ||
             sizeof *h + (size_t)h->count * sizeof(struct store_folder) > m->size)
        *why = "the store is truncated or damaged";
    if (*why) {
        munmap(base, m->size);
        if (keep_fd)
            close(fd);
        memset(m, 0, sizeof *m);
        m->fd = -1;
        return false;
    }
    if (keep_fd)
        m->fd = fd;
    m->table = (const struct store_folder *)(m->base + sizeof *h);
    return true;
}

void open_store()
{
    if (store.opened)
        return;
    store.opened = true;
    store.owner = getpid();
    store.dir = store_folder_path(&store.unusable);
    if (!store.dir) {
        TRACE("listing store not used: %s\n", store.unusable);
        return;
    }
    const char *why = nullptr;
    int dfd = open_store_folder(store.dir, &why);
    if (dfd < 0) {
        if (errno == ENOENT) {
            store.ignored = why;
        } else {
            store.unusable = why;
            TRACE("listing store %s not used: %s\n", debugstr_a(store.dir), why);
        }
        return;
    }
    if (map_store_file(dfd, &store.map, &why)) {
        store.used = (unsigned char *)calloc(store.map.header->count + 1, 1);
        TRACE("listing store %s: %u folders\n", debugstr_a(store.dir), store.map.header->count);
    } else {
        store.ignored = why;
        TRACE("listing store %s: %s\n", debugstr_a(store.dir), why);
    }
    close(dfd);
}

/* Whether the folder times of the file system that holds dev (statfs of
 * path, or of fd when it is not negative) can be relied on. */
bool fs_reliable(dev_t dev, const char *path, int fd)
{
    for (size_t i = 0; i < fs_seen_count; i++)
        if (fs_seen[i].dev == dev)
            return fs_seen[i].reliable;
    struct statfs sf;
    bool reliable = (fd >= 0 ? fstatfs(fd, &sf) : statfs(path, &sf)) == 0 &&
                    host_store_fs_reliable((unsigned long)sf.f_type);
    if (fs_seen_count < sizeof fs_seen / sizeof *fs_seen)
        fs_seen[fs_seen_count++] = {dev, reliable};
    return reliable;
}

bool same_stamps(const struct store_record *r, const struct stat *st)
{
    return r->dev == (uint64_t)st->st_dev && r->ino == (uint64_t)st->st_ino &&
           r->mtime_s == (int64_t)st->st_mtim.tv_sec &&
           r->mtime_ns == (int64_t)st->st_mtim.tv_nsec &&
           r->ctime_s == (int64_t)st->st_ctim.tv_sec && r->ctime_ns == (int64_t)st->st_ctim.tv_nsec;
}

/* The index in map's table of the folder path, or -1. */
long find_folder(const struct store_map *m, const char *path, size_t len,
                 const struct store_record **rec, struct record_layout *lay)
{
    uint32_t h = path_hash(path, len);
    size_t lo = 0, hi = m->header->count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (m->table[mid].path_hash < h)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t i = lo; i < m->header->count && m->table[i].path_hash == h; i++) {
        const struct store_folder *f = &m->table[i];
        if (f->path_len != len)
            continue;
        /* The path is compared whole: its hash need not be checked. */
        const struct store_record *r = record_at(m, f, lay, false);
        if (r && !memcmp((const char *)r + lay->path, path, len)) {
            *rec = r;
            return (long)i;
        }
    }
    return -1;
}

void view_of(const struct store_record *r, const struct record_layout *lay,
             struct host_listing_view *out)
{
    const unsigned char *b = (const unsigned char *)r;
    out->path = (const char *)b + lay->path;
    out->names = (const char *)b + lay->names;
    out->names_size = (size_t)r->names_size;
    out->entries = (const struct host_listing_entry *)(b + lay->entries);
    out->count = r->count;
    out->slots = (const uint32_t *)(b + lay->slots);
    out->nslots = r->nslots;
    out->bslots = (const uint32_t *)(b + lay->bslots);
    out->nbslots = r->nbslots;
}

/* A record to write: from this run, or carried over from the store. */
struct candidate {
    const void *data;
    size_t size;
    int src_fd; /* the store file data lies in, at src_offset; -1: none */
    uint64_t src_offset;
    uint32_t path_hash, path_len;
    const char *path;
    uint64_t last_use;
};

int by_recency(const void *a, const void *b)
{
    const struct candidate *x = (const struct candidate *)a, *y = (const struct candidate *)b;
    return x->last_use > y->last_use ? -1 : x->last_use < y->last_use;
}

int by_path(const void *a, const void *b)
{
    const struct candidate *x = (const struct candidate *)a, *y = (const struct candidate *)b;
    if (x->path_hash != y->path_hash)
        return x->path_hash < y->path_hash ? -1 : 1;
    if (x->path_len != y->path_len)
        return x->path_len < y->path_len ? -1 : 1;
    return memcmp(x->path, y->path, x->path_len);
}

bool pending_has(const char *path, uint32_t len, uint32_t hash)
{
    for (size_t i = 0; i < store.pending_count; i++) {
        const struct pending_record *p = &store.pending[i];
        if (p->path_hash == hash && p->path_len == len &&
            !memcmp(p->blob + sizeof(struct store_record), path, len))
            return true;
    }
    return false;
}

/* The records of this run and those of the store now on disk (cur, which a
 * concurrent run may have written since ours was read), within the bounds. */
struct candidate *choose_records(const struct store_map *cur, size_t *count, uint64_t clock)
{
    size_t n = store.pending_count + (cur->base ? cur->header->count : 0);
    struct candidate *c = (struct candidate *)malloc((n ? n : 1) * sizeof *c);
    if (!c)
        return nullptr;
    size_t k = 0;
    for (size_t i = 0; i < store.pending_count; i++) {
        const struct pending_record *p = &store.pending[i];
        c[k++] = {p->blob,
                  p->size,
                  -1,
                  0,
                  p->path_hash,
                  p->path_len,
                  p->blob + sizeof(struct store_record),
                  clock};
    }
    bool same_file =
        cur->base && store.map.base && cur->dev == store.map.dev && cur->ino == store.map.ino;
    for (size_t i = 0; cur->base && i < cur->header->count; i++) {
        const struct store_folder *f = &cur->table[i];
        struct record_layout lay;
        const struct store_record *r = record_at(cur, f, &lay);
        if (!r)
            continue;
        const char *path = (const char *)r + lay.path;
        if (pending_has(path, r->path_len, f->path_hash))
            continue;
        uint64_t use = f->last_use;
        if (same_file && store.used && store.used[i])
            use = clock;
        c[k++] = {r, (size_t)f->size, cur->fd, f->offset, f->path_hash, r->path_len, path, use};
    }
    qsort(c, k, sizeof *c, by_recency);
    size_t kept = 0;
    uint64_t bytes = sizeof(struct store_header);
    for (size_t i = 0; i < k && kept < max_folders; i++) {
        uint64_t more = sizeof(struct store_folder) + c[i].size;
        if (bytes + more > max_store_bytes)
            continue;
        bytes += more;
        c[kept++] = c[i];
    }
    qsort(c, kept, sizeof *c, by_path);
    *count = kept;
    return c;
}

/* The page cache sizes its folios by the writes that fill it, and a fault
 * on a mapping maps the whole folio it falls in: written in small pieces,
 * the store lets a later lookup map only the few pages it reads. */
bool write_pieces(int fd, const void *data, size_t size)
{
    const size_t piece = 64 << 10;
    const char *p = (const char *)data;
    for (size_t done = 0; done < size; done += piece)
        if (!host_write_all(fd, p + done, size - done < piece ? size - done : piece))
            return false;
    return true;
}

/* A record carried over from the store file is copied by the kernel, so
 * that its pages never become resident here; where the file system cannot
 * copy, it is written from the mapping. */
bool copy_record(int fd, const struct candidate *c)
{
    if (c->src_fd < 0)
        return write_pieces(fd, c->data, c->size);
    loff_t off = (loff_t)c->src_offset;
    size_t done = 0;
    while (done < c->size) {
        ssize_t got = copy_file_range(c->src_fd, &off, fd, nullptr, c->size - done, 0);
        if (got > 0) {
            done += (size_t)got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                                       errno == EOPNOTSUPP || errno == EPERM)))
            break;
        return false;
    }
    return done == c->size || write_pieces(fd, (const char *)c->data + done, c->size - done);
}

bool write_store(int fd, const struct candidate *c, size_t count, uint64_t clock, size_t *total)
{
    size_t table_end = sizeof(struct store_header) + count * sizeof(struct store_folder);
    size_t size = table_end;
    struct store_folder *table = (struct store_folder *)calloc(count ? count : 1, sizeof *table);
    if (!table)
        return false;
    for (size_t i = 0; i < count; i++) {
        table[i] = {c[i].path_hash, c[i].path_len, size, c[i].size, c[i].last_use};
        size += c[i].size;
    }
    struct store_header h;
    memset(&h, 0, sizeof h);
    memcpy(h.magic, store_magic, sizeof h.magic);
    h.version = store_version;
    h.endian = store_endian;
    h.entry_size = sizeof(struct host_listing_entry);
    h.count = (uint32_t)count;
    h.file_size = size;
    h.clock = clock;
    bool ok = host_write_all(fd, &h, sizeof h) && host_write_all(fd, table, count * sizeof *table);
    free(table);
    for (size_t i = 0; ok && i < count; i++)
        ok = copy_record(fd, &c[i]);
    *total = size;
    return ok;
}

/* The store's folder, made when it is missing (and its parent, the cache,
 * with it), as XDG would have it: 0700. */
int make_store_folder(const char **why)
{
    int dfd = open_store_folder(store.dir, why);
    if (dfd >= 0 || errno != ENOENT)
        return dfd;
    char *slash = strrchr(store.dir, '/');
    if (slash && slash != store.dir) {
        *slash = 0;
        mkdir(store.dir, 0700);
        *slash = '/';
    }
    if (mkdir(store.dir, 0700) != 0 && errno != EEXIST) {
        *why = errno == EROFS                       ? "the cache is on a read-only file system"
               : errno == ENOSPC || errno == EDQUOT ? "no room in the cache"
                                                    : "the store's folder cannot be made";
        return -1;
    }
    return open_store_folder(store.dir, why);
}

void drop_pending()
{
    for (size_t i = 0; i < store.pending_count; i++)
        free(store.pending[i].blob);
    store.pending_count = 0;
    store.pending_bytes = 0;
}

}  // namespace

bool host_store_fs_reliable(unsigned long f_type)
{
    /* Network and user-space file systems report times that another machine
     * or a server keeps, and an overlay's folder does not change its times
     * when a layer below it changes: their folders are read every time. */
    switch (f_type) {
    case EXT4_SUPER_MAGIC: /* ext2, ext3 and ext4 share it */
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
    }
}

namespace {

/* The folder found last: a search asks whether the store has a folder and
 * then for its listing. The map it points into stays for the run. */
struct {
    long index;
    const struct store_record *r;
    struct record_layout lay;
} last_found = {-1, nullptr, {}};

long find_in_store(const char *dir, const struct store_record **r, struct record_layout *lay)
{
    size_t len = strlen(dir);
    const struct store_record *last = last_found.r;
    if (last && last->path_len == len &&
        !memcmp((const char *)last + last_found.lay.path, dir, len)) {
        *r = last;
        *lay = last_found.lay;
        return last_found.index;
    }
    long i = find_folder(&store.map, dir, len, r, lay);
    if (i >= 0)
        last_found = {i, *r, *lay};
    return i;
}

}  // namespace

bool host_store_find(const char *dir, const struct stat *st, struct host_listing_view *out,
                     const char **why)
{
    open_store();
    if (store.unusable || !store.map.base) {
        *why = store.unusable ? store.unusable : store.ignored;
        return false;
    }
    const struct store_record *r;
    struct record_layout lay;
    long i = find_in_store(dir, &r, &lay);
    if (i < 0) {
        *why = "not in the store";
        return false;
    }
    if (!same_stamps(r, st)) {
        *why = "changed since it was stored";
        return false;
    }
    if (!fs_reliable(st->st_dev, dir, -1)) {
        *why = "its file system's folder times are not reliable";
        return false;
    }
    if (store.used)
        store.used[i] = 1;
    view_of(r, &lay, out);
    return true;
}

bool host_store_has(const char *dir)
{
    open_store();
    if (store.unusable || !store.map.base)
        return false;
    const struct store_record *r;
    struct record_layout lay;
    return find_in_store(dir, &r, &lay) >= 0;
}

bool host_store_open_has(const char *dir)
{
    return store.opened && host_store_has(dir);
}

bool host_store_wanted(int fd, const struct stat *st, const char **why)
{
    open_store();
    if (store.unusable) {
        *why = store.unusable;
        return false;
    }
    if (!fs_reliable(st->st_dev, nullptr, fd)) {
        *why = "its file system's folder times are not reliable";
        return false;
    }
    return true;
}

void host_store_put(const char *dir, const struct stat *st, const struct host_listing_view *l)
{
    struct store_record r;
    memset(&r, 0, sizeof r);
    size_t len = strlen(dir);
    r.dev = (uint64_t)st->st_dev;
    r.ino = (uint64_t)st->st_ino;
    r.mtime_s = st->st_mtim.tv_sec;
    r.mtime_ns = st->st_mtim.tv_nsec;
    r.ctime_s = st->st_ctim.tv_sec;
    r.ctime_ns = st->st_ctim.tv_nsec;
    r.path_len = (uint32_t)len;
    r.count = l->count;
    r.nslots = l->nslots;
    r.nbslots = l->nbslots;
    r.names_size = l->names_size;
    struct record_layout lay;
    if (len > 4096 || !layout_of(&r, &lay) || store.pending_bytes + lay.size > max_store_bytes) {
        TRACE("%s: too large to store\n", debugstr_a(dir));
        return;
    }
    if (store.pending_count == store.pending_cap) {
        size_t cap = store.pending_cap ? 2 * store.pending_cap : 16;
        struct pending_record *grown =
            (struct pending_record *)realloc(store.pending, cap * sizeof *grown);
        if (!grown)
            return;
        store.pending = grown;
        store.pending_cap = cap;
    }
    char *blob = (char *)calloc(1, lay.size);
    if (!blob)
        return;
    memcpy(blob, &r, sizeof r);
    memcpy(blob + lay.path, dir, len);
    memcpy(blob + lay.entries, l->entries, (size_t)l->count * sizeof *l->entries);
    memcpy(blob + lay.slots, l->slots, (size_t)l->nslots * sizeof *l->slots);
    memcpy(blob + lay.bslots, l->bslots, (size_t)l->nbslots * sizeof *l->bslots);
    memcpy(blob + lay.names, l->names, l->names_size);
    uint32_t h = path_hash(dir, len);
    /* A folder read again in this run replaces what the run read before. */
    for (size_t i = 0; i < store.pending_count; i++) {
        struct pending_record *p = &store.pending[i];
        if (p->path_hash == h && p->path_len == len &&
            !memcmp(p->blob + sizeof(struct store_record), dir, len)) {
            store.pending_bytes -= p->size;
            free(p->blob);
            *p = store.pending[--store.pending_count];
            break;
        }
    }
    store.pending[store.pending_count++] = {blob, lay.size, h, (uint32_t)len};
    store.pending_bytes += lay.size;
}

namespace {

/* The new store written beside the old one under a name of its own, then
 * renamed over it, so that a concurrent launch reads one or the other.
 * Returns 0 and the bytes written, or the errno of what failed. */
int replace_store(int dfd, const struct candidate *c, size_t count, uint64_t clock, size_t *total)
{
    char temp[64];
    unsigned rnd = 0;
    if (getrandom(&rnd, sizeof rnd, GRND_NONBLOCK) != sizeof rnd)
        rnd = (unsigned)clock ^ (unsigned)time(nullptr);
    snprintf(temp, sizeof temp, "%s.%d.%08x", store_file, (int)getpid(), rnd);
    int fd = openat(dfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    *total = 0;
    bool ok = fd >= 0 && write_store(fd, c, count, clock, total);
    int err = ok ? 0 : errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && renameat(dfd, temp, dfd, store_file) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok && fd >= 0)
        unlinkat(dfd, temp, 0);
    return ok ? 0 : err ? err : EIO;
}

/* What a write that was killed before its rename left in the folder dfd:
 * a file named as replace_store names its new store, the user's, whose
 * writer is gone (and which has not changed for a few seconds, in case the
 * writer runs in another pid namespace), or which has not changed for ten
 * minutes, longer than any write lasts. */
void sweep_leftovers(int dfd)
{
    int fd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    time_t now = time(nullptr);
    const size_t prefix = sizeof(store_file) - 1;
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (strncmp(name, store_file, prefix) != 0 || name[prefix] != '.')
            continue;
        char *end;
        long pid = strtol(name + prefix + 1, &end, 10);
        size_t hex = end[0] == '.' ? strspn(end + 1, "0123456789abcdef") : 0;
        if (pid <= 0 || end == name + prefix + 1 || hex != 8 || end[9] != 0)
            continue;
        struct stat st;
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        double idle = difftime(now, st.st_mtime);
        bool writer_gone = kill((pid_t)pid, 0) != 0 && errno == ESRCH;
        if ((writer_gone && idle > 5) || idle > 600) {
            unlinkat(dfd, name, 0);
            TRACE("listing store %s: removed %s, left by a write that never ended\n",
                  debugstr_a(store.dir), debugstr_a(name));
        }
    }
    closedir(d);
}

}  // namespace

void host_store_flush(void)
{
    /* A dry run writes nothing. */
    if (host_dry_run() || !store.pending_count || store.owner != getpid() || store.unusable)
        return;
    const char *why = nullptr;
    int dfd = make_store_folder(&why);
    if (dfd < 0) {
        TRACE("listing store %s not written: %s\n", debugstr_a(store.dir), why);
        return;
    }
    struct store_map cur;
    map_store_file(dfd, &cur, &why, true);
    uint64_t clock = 1 + (cur.base ? cur.header->clock : 0);
    if (store.map.base && store.map.header->clock >= clock)
        clock = store.map.header->clock + 1;
    size_t count = 0;
    struct candidate *c = choose_records(&cur, &count, clock);
    /* A file larger than the limit on files ends us with SIGXFSZ. */
    struct rlimit fsize;
    size_t need = sizeof(struct store_header);
    for (size_t i = 0; c && i < count; i++)
        need += sizeof(struct store_folder) + c[i].size;
    const char *skip = c ? nullptr : "out of memory";
    if (c && getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY &&
        need > fsize.rlim_cur)
        skip = "larger than the limit on files";
    size_t total = 0;
    int err = skip ? 0 : replace_store(dfd, c, count, clock, &total);
    if (skip || err)
        TRACE("listing store %s not written: %s\n", debugstr_a(store.dir),
              skip ? skip : strerror(err));
    else
        TRACE("listing store %s written: %zu folders, %zu bytes\n", debugstr_a(store.dir), count,
              total);
    free(c);
    if (cur.base)
        munmap((void *)cur.base, cur.size);
    if (cur.fd >= 0)
        close(cur.fd);
    sweep_leftovers(dfd);
    close(dfd);
    drop_pending();
}
