/* The shared-mime-info cache, mime.cache, read in place where it is mapped.
 *
 * Its layout (all numbers big-endian 32-bit, offsets from the file's
 * start): a header of two 16-bit version numbers (1.x) and the offsets of
 * the alias, parent, literal, reverse-suffix-tree, glob and magic lists;
 * an alias list of (alias, type) sorted by alias; a parent list of (type,
 * parents) sorted by type, where parents is a count and type offsets;
 * literal and glob lists of (pattern, type, weight) with the weight in the
 * low 8 bits and bit 8 the case-sensitive flag; the suffix tree of the
 * "*suffix" globs, read from the name's end: nodes of (character, child
 * count, first child), leaves of (0, type, weight) first among their
 * siblings; the magic list of (count, extent, first match), matches of
 * (priority, type, matchlet count, first matchlet), and matchlets of
 * (offset, range, word size, value length, value, mask or 0, child count,
 * first child). */

#include "mime_db.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <hosted/error.h>
#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace mime {

namespace {

/* A cache larger than this is not mapped. */
const size_t max_cache_size = 64u << 20;

/* A hit of a cache entry (type, weight) for a pattern; how is what
 * compare_chars says of it. */
bool cache_hit(const struct mime_dir *d, uint32_t type_offset, uint32_t weight, int length,
               int rank, int how, struct glob_hit *hit)
{
    bool case_sensitive = weight & 0x100;
    if (!how || (case_sensitive && how != 2))
        return false;
    hit->type = cache_str(d, type_offset);
    hit->weight = (int)(weight & 0xff);
    hit->length = length;
    hit->rank = rank;
    return hit->type != nullptr;
}

/* Record i of a literal or glob list: its pattern (null when it cannot be
 * read), the offset of its type and its weight and flags. */
const char *cache_pattern(const struct mime_dir *d, uint32_t records, uint32_t i, uint32_t *type,
                          uint32_t *weight)
{
    uint32_t entry = records + 12 * i, pattern;
    cache_u32(d, entry, &pattern);
    cache_u32(d, entry + 4, type);
    cache_u32(d, entry + 8, weight);
    return cache_str(d, pattern);
}

struct suffix_walk {
    const struct shell_mime_db *db;
    const struct mime_dir *d;
    int dir;
    const struct name_chars *nc;
    struct glob_best *best;
    long steps;
};

/* The children of a suffix-tree node, with depth characters of the name's
 * end matched so far (exact: all of them as written). */
void walk_suffixes(struct suffix_walk *w, uint32_t count, uint32_t first, int depth, bool exact)
{
    if (!cache_records(w->d, first, count, 12))
        return;
    for (uint32_t i = 0; i < count && w->steps < max_steps; i++, w->steps++) {
        uint32_t node = first + 12 * i, c, a, b;
        if (!cache_u32(w->d, node, &c) || !cache_u32(w->d, node + 4, &a) ||
            !cache_u32(w->d, node + 8, &b))
            return;
        if (!c) {
            struct glob_hit hit;
            if (cache_hit(w->d, a, b, depth + 1, RANK_SUFFIX, exact ? 2 : 1, &hit))
                consider(w->db, w->best, w->dir, &hit);
            continue;
        }
        if (depth >= w->nc->count)
            continue;
        unsigned want = w->nc->chars[w->nc->count - 1 - depth];
        if (c == want)
            walk_suffixes(w, a, b, depth + 1, exact);
        else if (fold(c) == fold(want))
            walk_suffixes(w, a, b, depth + 1, false);
    }
}

struct timespec mtime_of(const struct stat *st)
{
    return st->st_mtim;
}

bool newer(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

/* Whether none of the files the cache at path (st: its fstat) is made
 * from is newer than it. */
bool up_to_date(const struct mime_dir *d, const char *path, const struct stat *st)
{
    static const char *const sources[] = {"/globs2", "/magic", "/aliases", "/subclasses"};
    for (const char *source : sources) {
        char *source_path = shell_concat(d->folder, source, nullptr, nullptr);
        struct stat source_st;
        bool older = source_path && !stat(source_path, &source_st) &&
                     newer(mtime_of(&source_st), mtime_of(st));
        if (older)
            TRACE("%s is older than %s: not used\n", debugstr_a(path), debugstr_a(source_path));
        bool stop = !source_path || older;
        free(source_path);
        if (stop)
            return false;
    }
    return true;
}

/* Whether the mapped cache is of version 1.1 or a later 1.x, with every
 * list of its header inside it. */
bool known_layout(const struct mime_dir *d)
{
    const unsigned char *p = d->cache;
    if (p[0] != 0 || p[1] != 1 || (p[2] << 8 | p[3]) < 1)
        return false;
    uint32_t offset;
    for (int header = CACHE_ALIASES; header <= CACHE_LAST; header += 4)
        if (!cache_u32(d, (size_t)header, &offset) || offset >= d->cache_size)
            return false;
    return true;
}

}  // namespace

void open_cache(struct mime_dir *d)
{
    char *path = shell_concat(d->folder, "/mime.cache", nullptr, nullptr);
    if (!path) {
        d->failure = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && shell_resource_error(host_error_from_errno(errno)))
        d->failure = host_error_from_errno(errno);
    struct stat st;
    bool usable = fd >= 0 && !fstat(fd, &st) && S_ISREG(st.st_mode) && st.st_size >= 40 &&
                  (unsigned long long)st.st_size <= max_cache_size && up_to_date(d, path, &st);
    void *map =
        usable ? mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (fd >= 0)
        close(fd);
    if (map != MAP_FAILED) {
        d->cache = (const unsigned char *)map;
        d->cache_size = (size_t)st.st_size;
        if (!known_layout(d)) {
            WARN("%s is not a cache this reader knows: passed over\n", debugstr_a(path));
            munmap(map, d->cache_size);
            d->cache = nullptr;
            d->cache_size = 0;
        }
    }
    if (d->cache)
        TRACE("read %s\n", debugstr_a(path));
    free(path);
}


bool cache_list(const struct mime_dir *d, int header, size_t skip, size_t size, uint32_t *count,
                uint32_t *records)
{
    uint32_t offset;
    if (!cache_u32(d, (size_t)header, &offset) || !cache_u32(d, offset, count))
        return false;
    *records = offset + 4 + (uint32_t)skip;
    return cache_records(d, *records, *count, size);
}

void cache_globs(const struct shell_mime_db *db, int dir, const struct name_chars *nc,
                 struct glob_best *best)
{
    const struct mime_dir *d = &db->dirs[dir];
    uint32_t count, records;
    if (cache_list(d, CACHE_LITERALS, 0, 12, &count, &records))
        for (uint32_t i = 0; i < count; i++) {
            uint32_t type, weight;
            const char *pattern = cache_pattern(d, records, i, &type, &weight);
            struct glob_hit hit;
            if (pattern && !is_noglobs(pattern) &&
                cache_hit(d, type, weight, char_count(pattern), RANK_LITERAL,
                          compare_chars(pattern, nc, 0), &hit))
                consider(db, best, dir, &hit);
        }
    uint32_t roots_offset, roots, first;
    if (cache_u32(d, CACHE_SUFFIXES, &roots_offset) && cache_u32(d, roots_offset, &roots) &&
        cache_u32(d, roots_offset + 4, &first)) {
        struct suffix_walk w = {db, d, dir, nc, best, 0};
        walk_suffixes(&w, roots, first, 0, true);
    }
    if (cache_list(d, CACHE_GLOBS, 0, 12, &count, &records))
        for (uint32_t i = 0; i < count; i++) {
            uint32_t type, weight;
            const char *pattern = cache_pattern(d, records, i, &type, &weight);
            if (!pattern || is_noglobs(pattern))
                continue;
            int how = shell_glob_match(pattern, nc->name, TRUE)                           ? 2
                      : (!(weight & 0x100) && shell_glob_match(pattern, nc->name, FALSE)) ? 1
                                                                                          : 0;
            struct glob_hit hit;
            if (cache_hit(d, type, weight, char_count(pattern), RANK_COMPLEX, how, &hit))
                consider(db, best, dir, &hit);
        }
}

void cache_noglobs(struct mime_dir *d)
{
    int capacity = 0;
    static const int headers[] = {CACHE_LITERALS, CACHE_GLOBS};
    for (int header : headers) {
        uint32_t count, records;
        if (!cache_list(d, header, 0, 12, &count, &records))
            continue;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t type_offset, weight;
            const char *pattern = cache_pattern(d, records, i, &type_offset, &weight);
            const char *type = cache_str(d, type_offset);
            if (pattern && type && is_noglobs(pattern) &&
                !push((void **)&d->noglobs, &d->noglobs_count, &capacity, sizeof(type), &type))
                return;
        }
    }
}


void read_cache_magic(struct mime_dir *d)
{
    d->magic_read = true;
    uint32_t count, records, extent;
    if (!cache_list(d, CACHE_MAGIC, 8, 16, &count, &records) || !cache_u32(d, records - 8, &extent))
        return;
    d->extent = extent;
    int capacity = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t priority, n, first;
        const char *type;
        if (cache_magic_entry(d, records + 16 * i, &priority, &type, &n, &first) &&
            cache_nomagic(d, n, first) &&
            !push((void **)&d->nomagic, &d->nomagic_count, &capacity, sizeof(type), &type))
            return;
    }
}

}  // namespace mime
