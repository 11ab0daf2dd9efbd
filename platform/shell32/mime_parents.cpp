/* Aliases and parents: the canonical name of a type and the types it is a
 * kind of, from the aliases and subclasses files or the cache's alias and
 * parent lists. Names are compared with case ignored. */

#include "mime_db.h"

#include <stdlib.h>
#include <strings.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace mime {

namespace {

/* No more ancestors of one type are followed. */
const int max_ancestors = 4096;

/* The name of record i of a list: a pair's first, or a cache record's
 * key. */
struct keys {
    const struct mime_dir *d;
    const struct pair *pairs;
    uint32_t records; /* in the cache, when pairs is null */
};

const char *key_at(const struct keys *k, int i)
{
    if (k->pairs)
        return k->pairs[i].first;
    uint32_t offset;
    cache_u32(k->d, k->records + 8 * (uint32_t)i, &offset);
    return cache_str(k->d, offset);
}

int compare_keys(const void *a, const void *b, void *ctx)
{
    const struct keys *k = (const struct keys *)ctx;
    int i = *(const int *)a, j = *(const int *)b;
    const char *x = key_at(k, i), *y = key_at(k, j);
    int order = x && y ? strcasecmp(x, y) : (x != nullptr) - (y != nullptr);
    return order ? order : (i > j) - (i < j);
}

/* The records in the order of their names, so that each name's records
 * follow one another. */
const int *index_of(struct name_index *index, const struct keys *k, int count)
{
    if (!index->built) {
        index->built = true;
        index->order = count ? (int *)malloc((size_t)count * sizeof(int)) : nullptr;
        if (index->order) {
            for (int i = 0; i < count; i++)
                index->order[i] = i;
            qsort_r(index->order, (size_t)count, sizeof(int), compare_keys, (void *)k);
        }
    }
    return index->order;
}

/* The records named name, with case ignored, in their own order: next
 * gives each in turn, and -1 after the last. */
struct key_run {
    struct keys k;
    const int *index;
    int count, at;
    const char *name;
};

void start_run(struct key_run *r, const struct keys *k, struct name_index *by_name, int count,
               const char *name)
{
    const int *index = index_of(by_name, k, count);
    *r = {*k, index, count, 0, name};
    if (!index)
        return;
    int lo = 0, hi = count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        const char *key = key_at(k, index[mid]);
        if (key && strcasecmp(key, name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    r->at = lo;
}

int next_in_run(struct key_run *r)
{
    while (r->at < r->count) {
        int i = r->index ? r->index[r->at] : r->at;
        r->at++;
        const char *key = key_at(&r->k, i);
        if (key && !strcasecmp(key, r->name))
            return i;
        if (r->index)
            break;
    }
    r->at = r->count;
    return -1;
}

/* The pairs of an aliases or subclasses file whose first name is name, the
 * file read on first use. */
void start_pairs(struct mime_dir *d, const char *file, struct pair_file *pairs, const char *name,
                 struct key_run *r)
{
    if (!pairs->read)
        read_pairs(d, file, pairs);
    struct keys k = {d, pairs->pairs, 0};
    start_run(r, &k, &pairs->index, pairs->count, name);
}

/* The type that an alias list (or the parents of a parent list) holds for
 * name: a binary search by the name as given, then, for a name in another
 * case, a search with case ignored. Returns the record's offset, or 0. */
uint32_t cache_find(struct mime_dir *d, int header, const char *name)
{
    uint32_t count, records;
    if (!cache_list(d, header, 0, 8, &count, &records))
        return 0;
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2, key_offset;
        cache_u32(d, records + 8 * mid, &key_offset);
        const char *key = cache_str(d, key_offset);
        int order = key ? strcmp(name, key) : -1;
        if (!key)
            return 0;
        if (!order)
            return records + 8 * mid;
        if (order < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    bool upper = false;
    for (const char *p = name; *p && !upper; p++)
        upper = *p >= 'A' && *p <= 'Z';
    if (!upper || count > INT32_MAX)
        return 0;
    struct keys k = {d, nullptr, records};
    struct key_run run;
    start_run(&run, &k, header == CACHE_ALIASES ? &d->cache_aliases : &d->cache_parents, (int)count,
              name);
    int i = next_in_run(&run);
    return i < 0 ? 0 : records + 8 * (uint32_t)i;
}

/* Appends the direct parents of type in every directory to found. */
void direct_parents(struct shell_mime_db *db, const char *type, const char **found, int *n, int max)
{
    for (int i = 0; i < db->count && *n < max; i++) {
        struct mime_dir *d = &db->dirs[i];
        if (d->cache) {
            uint32_t record = cache_find(d, CACHE_PARENTS, type), list, count;
            if (!record || !cache_u32(d, record + 4, &list) || !cache_u32(d, list, &count) ||
                !cache_records(d, list + 4, count, 4))
                continue;
            for (uint32_t j = 0; j < count && *n < max; j++) {
                uint32_t offset;
                cache_u32(d, list + 4 + 4 * j, &offset);
                if (const char *parent = cache_str(d, offset))
                    found[(*n)++] = parent;
            }
            continue;
        }
        struct key_run run;
        start_pairs(d, "subclasses", &d->subclasses, type, &run);
        for (int j; *n < max && (j = next_in_run(&run)) >= 0;)
            found[(*n)++] = d->subclasses.pairs[j].second;
    }
}

bool is_text_type(const char *type)
{
    return !strncasecmp(type, "text/", 5) && strcasecmp(type, "text/plain");
}

/* Type names with case ignored, in the order they were added. */
struct type_set {
    const char **order;
    int count, capacity;
    int *slots; /* open addressing: 1 + an index into order, or 0 */
    int slot_count;
};

unsigned long type_hash(const char *type)
{
    unsigned long h = 5381;
    for (const unsigned char *p = (const unsigned char *)type; *p; p++)
        h = h * 33 + (unsigned long)(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
    return h;
}

int *type_slot(struct type_set *set, const char *type)
{
    int mask = set->slot_count - 1;
    for (int at = (int)(type_hash(type) & (unsigned long)mask);; at = (at + 1) & mask) {
        int *slot = &set->slots[at];
        if (!*slot || !strcasecmp(set->order[*slot - 1], type))
            return slot;
    }
}

/* Adds type unless it is there already; false when there is no memory. */
bool add_type(struct type_set *set, const char *type)
{
    if ((set->count + 1) * 2 > set->slot_count) {
        int grown = set->slot_count ? set->slot_count * 2 : 64;
        int *slots = (int *)calloc((size_t)grown, sizeof(int));
        if (!slots)
            return false;
        free(set->slots);
        set->slots = slots;
        set->slot_count = grown;
        for (int i = 0; i < set->count; i++)
            *type_slot(set, set->order[i]) = i + 1;
    }
    int *slot = type_slot(set, type);
    if (*slot)
        return true;
    if (!push((void **)&set->order, &set->count, &set->capacity, sizeof(type), &type))
        return false;
    *slot = set->count;
    return true;
}

}  // namespace

}  // namespace mime

using namespace mime;

const char *shell_mime_unalias(struct shell_mime_db *db, const char *type)
{
    for (int i = 0; i < db->count; i++) {
        struct mime_dir *d = &db->dirs[i];
        if (d->cache) {
            uint32_t record = cache_find(d, CACHE_ALIASES, type), offset;
            const char *canonical =
                record && cache_u32(d, record + 4, &offset) ? cache_str(d, offset) : nullptr;
            if (canonical)
                return canonical;
            continue;
        }
        struct key_run run;
        start_pairs(d, "aliases", &d->aliases, type, &run);
        int j = next_in_run(&run);
        if (j >= 0)
            return d->aliases.pairs[j].second;
    }
    return type;
}

BOOL shell_mime_same(struct shell_mime_db *db, const char *a, const char *b)
{
    return !strcasecmp(shell_mime_unalias(db, a), shell_mime_unalias(db, b));
}

DWORD shell_mime_parents(struct shell_mime_db *db, const char *type, BOOL with_octet_stream,
                         struct shell_str_list *parents)
{
    struct type_set seen = {};
    const char *canonical = shell_mime_unalias(db, type);
    DWORD err = add_type(&seen, canonical) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    /* Breadth-first: the set's order doubles as the queue; parents get all
     * but the first. */
    for (int next = 0; !err && next < seen.count; next++) {
        const char *current = seen.order[next];
        const char *found[64];
        int nfound = 0;
        direct_parents(db, current, found, &nfound, 63);
        for (int i = 0; i < nfound; i++)
            found[i] = shell_mime_unalias(db, found[i]);
        if (is_text_type(current))
            found[nfound++] = "text/plain";
        for (int i = 0; i < nfound && !err; i++) {
            if (seen.count > max_ancestors) {
                WARN("%s has more than %d ancestors: the rest are not followed\n",
                     debugstr_a(canonical), max_ancestors);
                next = seen.count;
                break;
            }
            if (!add_type(&seen, found[i]))
                err = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (!err && with_octet_stream && strncasecmp(canonical, "inode/", 6) &&
        !add_type(&seen, "application/octet-stream"))
        err = ERROR_NOT_ENOUGH_MEMORY;
    for (int i = 1; i < seen.count && !err; i++)
        err = shell_str_list_add(parents, seen.order[i], -1);
    free(seen.order);
    free(seen.slots);
    return err;
}

BOOL shell_mime_is_a(struct shell_mime_db *db, const char *sub, const char *type)
{
    if (shell_mime_same(db, sub, type))
        return TRUE;
    struct shell_str_list parents = {};
    BOOL found = FALSE;
    if (!shell_mime_parents(db, sub, TRUE, &parents))
        for (int i = 0; i < parents.count && !found; i++)
            found = shell_mime_same(db, parents.items[i], type);
    shell_str_list_free(&parents);
    return found;
}
