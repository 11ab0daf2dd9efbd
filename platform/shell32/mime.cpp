/* The shared-mime-info database. Each data directory's mime/ folder is read
 * from its mime.cache (mapped, read in place) when that is there and not
 * older than the files it is made from, and from globs2, magic, aliases and
 * subclasses otherwise; those text files are read whole, cut into strings
 * in place and kept for the life of the database, each on first use.
 *
 * The cache's layout (all numbers big-endian 32-bit, offsets from the
 * file's start): a header of two 16-bit version numbers (1.x) and the
 * offsets of the alias, parent, literal, reverse-suffix-tree, glob and
 * magic lists; an alias list of (alias, type) sorted by alias; a parent
 * list of (type, parents) sorted by type, where parents is a count and type
 * offsets; literal and glob lists of (pattern, type, weight) with the
 * weight in the low 8 bits and bit 8 the case-sensitive flag; the suffix
 * tree of the "*suffix" globs, read from the name's end: nodes of
 * (character, child count, first child), leaves of (0, type, weight) first
 * among their siblings; the magic list of (count, extent, first match),
 * matches of (priority, type, matchlet count, first matchlet), and
 * matchlets of (offset, range, word size, value length, value, mask or 0,
 * child count, first child). */

#include <hosted/shell_mime.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <hosted/error.h>
#include <hosted/text.h>
#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace {

/* The text test looks at a file's first bytes only: enough to see a
 * binary format's control bytes, too few to be misled by a text header in
 * front of binary data. */
const size_t text_window = 128;
/* An XML document's root element is looked for this far into it: past a
 * declaration, a licence in a comment and a DOCTYPE. */
const size_t xml_window = 8192;
/* Nor does sniffing read more than this, whatever the rules ask. */
const size_t max_sniff = 256 * 1024;
/* A cache larger than this is not mapped. */
const size_t max_cache_size = 64u << 20;
/* Bounds on the work that a malformed cache or magic file can cause: the
 * nesting of matchlets, the matchlets tried and the bytes they compare for
 * one document (every rule of the system's database together compares
 * well under a megabyte), and the ancestors of a type. */
const int max_nesting = 32;
const long max_steps = 1L << 20;
const unsigned long long max_compared = 8u << 20;
const int max_ancestors = 4096;
const size_t max_cache_string = 4096;

enum glob_kind { GLOB_LITERAL, GLOB_SUFFIX, GLOB_COMPLEX };

struct glob {
    const char *type;
    const char *pattern;
    int weight;
    int length; /* characters, for the longest-pattern rule */
    unsigned char kind;
    bool case_sensitive;
};

struct pair {
    const char *first;
    const char *second;
};

struct matchlet {
    unsigned start, range, word, len;
    const unsigned char *value, *mask;
    int indent;
};

/* A root-XML rule: the namespace and local name of a document element
 * (an empty local name stands for any) and the type they give. */
struct root_rule {
    const char *uri, *local, *type;
};

struct magic_rule {
    const char *type;
    int priority;
    int first, count; /* its matchlets */
    bool nomagic;
};

struct mime_dir {
    char *folder; /* the data directory's mime/ */
    const unsigned char *cache;
    size_t cache_size;
    bool globs_read, aliases_read, subclasses_read, magic_read;
    char *globs_data, *aliases_data, *subclasses_data, *magic_data;
    struct glob *globs;
    int glob_count;
    struct pair *aliases;
    int alias_count;
    struct pair *subclasses;
    int subclass_count;
    /* The pairs (or the cache's alias and parent records) in the order of
     * their first names with case ignored, then their own order; built on
     * the first lookup that needs it. */
    int *alias_index, *subclass_index;
    int *cache_alias_index, *cache_parent_index;
    bool alias_indexed, subclass_indexed, cache_alias_indexed, cache_parent_indexed;
    struct magic_rule *rules;
    int rule_count;
    bool namespaces_read;
    char *namespaces_data;
    struct root_rule *namespaces;
    int namespace_count;
    struct matchlet *matchlets;
    int matchlet_count;
    size_t extent;
    /* Types whose globs or magic this directory drops from the less
     * important ones (__NOGLOBS__, __NOMAGIC__). */
    const char **noglobs;
    int noglobs_count;
    const char **nomagic;
    int nomagic_count;
    /* A resource failure (memory, descriptors) met reading its files: what
     * is read of it may be short, so no type may be decided with it. */
    DWORD failure;
};

}  // namespace

struct shell_mime_db {
    struct mime_dir *dirs;
    int count;
    DWORD failure; /* as a directory's, met by no directory's files */
};

namespace {

/* Appends one element of size bytes to a realloc'd array. */
bool push(void **array, int *count, int *capacity, size_t size, const void *item)
{
    if (*count == *capacity) {
        int grown = *capacity ? *capacity * 2 : 64;
        void *items = realloc(*array, grown * size);
        if (!items)
            return false;
        *array = items;
        *capacity = grown;
    }
    memcpy((char *)*array + *count * size, item, size);
    (*count)++;
    return true;
}

/* One character of UTF-8; a byte that starts no valid sequence is taken
 * alone, as U+DC00 plus the byte, the way the platform carries such bytes. */
unsigned next_char(const char **s)
{
    const unsigned char *p = (const unsigned char *)*s;
    unsigned c = p[0], cp;
    int extra;
    if (c < 0x80) {
        *s += 1;
        return c;
    }
    if (c >= 0xc2 && c <= 0xdf)
        extra = 1, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef)
        extra = 2, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4)
        extra = 3, cp = c & 0x07;
    else
        goto bad;
    for (int i = 1; i <= extra; i++) {
        if ((p[i] & 0xc0) != 0x80)
            goto bad;
        cp = cp << 6 | (p[i] & 0x3f);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
        goto bad;
    *s += extra + 1;
    return cp;
bad:
    *s += 1;
    return 0xdc00 | c;
}

unsigned fold(unsigned c)
{
    return c < 0x10000 ? (unsigned)host_towupper((WCHAR)c) : c;
}

bool in_range(unsigned c, unsigned lo, unsigned hi, bool case_sensitive)
{
    if (c >= lo && c <= hi)
        return true;
    return !case_sensitive && fold(c) >= fold(lo) && fold(c) <= fold(hi);
}

/* A bracket expression that starts after the '['. Returns the pattern past
 * its ']', or null when it has none (the '[' is then an ordinary
 * character). A ']' right after the opening (or its negation) is literal. */
const char *match_class(const char *p, unsigned c, bool case_sensitive, bool *matched)
{
    bool negate = *p == '!' || *p == '^';
    if (negate)
        p++;
    bool found = false, first = true;
    while (*p && (*p != ']' || first)) {
        first = false;
        unsigned lo = next_char(&p), hi = lo;
        if (*p == '-' && p[1] && p[1] != ']') {
            p++;
            hi = next_char(&p);
        }
        if (in_range(c, lo, hi, case_sensitive))
            found = true;
    }
    if (*p != ']')
        return nullptr;
    *matched = found != negate;
    return p + 1;
}

int char_count(const char *s)
{
    int n = 0;
    while (*s) {
        next_char(&s);
        n++;
    }
    return n;
}

/* ---- The name being typed, as characters. ---- */

struct name_chars {
    const char *name;
    unsigned *chars;
    int count;
};

bool decode_name(const char *name, struct name_chars *nc)
{
    nc->name = name;
    nc->count = 0;
    nc->chars = (unsigned *)malloc((strlen(name) + 1) * sizeof(unsigned));
    if (!nc->chars)
        return false;
    for (const char *p = name; *p;)
        nc->chars[nc->count++] = next_char(&p);
    return true;
}

/* How a piece of pattern compares with the name's characters from index at
 * on: 2 as written, 1 only with case folded, 0 not at all. */
int compare_chars(const char *pattern, const struct name_chars *nc, int at)
{
    bool exact = true;
    int i = at;
    for (const char *p = pattern; *p; i++) {
        if (i >= nc->count)
            return 0;
        unsigned c = next_char(&p);
        if (c == nc->chars[i])
            continue;
        if (fold(c) != fold(nc->chars[i]))
            return 0;
        exact = false;
    }
    if (i != nc->count)
        return 0;
    return exact ? 2 : 1;
}

/* ---- The best globs so far. ---- */

/* How a glob pattern ranks by its form: a literal name before any pattern,
 * a plain suffix ("*.tar.gz") before other wildcards. */
enum glob_rank { RANK_COMPLEX = 1, RANK_SUFFIX = 2, RANK_LITERAL = 3 };

struct glob_hit {
    const char *type;
    int weight, length;
    int rank;
};

/* Every match of the best form and (for a literal or a suffix) the
 * longest pattern, in the database's order (directories by importance, then lines); the weights
 * only order them afterwards, since magic chooses among all of them. */
struct glob_best {
    int rank, length;
    struct glob_hit hits[SHELL_MIME_MAX_CONFLICT];
    int count;
};

bool dropped(const struct shell_mime_db *db, const char *type, int dir, bool magic)
{
    for (int i = 0; i < dir; i++) {
        const struct mime_dir *d = &db->dirs[i];
        const char *const *list = magic ? d->nomagic : d->noglobs;
        int n = magic ? d->nomagic_count : d->noglobs_count;
        for (int j = 0; j < n; j++)
            if (!strcasecmp(list[j], type))
                return true;
    }
    return false;
}

void consider(const struct shell_mime_db *db, struct glob_best *best, int dir,
              const struct glob_hit *hit)
{
    if (dropped(db, hit->type, dir, false))
        return;
    /* The length of a pattern with other wildcards says nothing of how
     * much of the name it fits: those all stay. */
    int length = hit->rank == RANK_COMPLEX ? 0 : hit->length;
    if (best->count) {
        int order = hit->rank != best->rank ? hit->rank - best->rank : length - best->length;
        if (order < 0)
            return;
        if (order > 0)
            best->count = 0;
    }
    best->rank = hit->rank;
    best->length = length;
    for (int i = 0; i < best->count; i++)
        if (!strcasecmp(best->hits[i].type, hit->type)) {
            if (hit->weight > best->hits[i].weight)
                best->hits[i].weight = hit->weight;
            return;
        }
    if (best->count < SHELL_MIME_MAX_CONFLICT)
        best->hits[best->count++] = *hit;
}

/* Heaviest first; equal weights keep the database's order. */
void order_by_weight(struct glob_best *best)
{
    for (int i = 1; i < best->count; i++) {
        struct glob_hit hit = best->hits[i];
        int j = i;
        for (; j > 0 && best->hits[j - 1].weight < hit.weight; j--)
            best->hits[j] = best->hits[j - 1];
        best->hits[j] = hit;
    }
}

/* ---- The cache. ---- */

/* A number of the cache; 0 (and false) past its end. */
bool cache_u32(const struct mime_dir *d, size_t offset, uint32_t *value)
{
    *value = 0;
    if (offset > d->cache_size || d->cache_size - offset < 4)
        return false;
    const unsigned char *p = d->cache + offset;
    *value = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    return true;
}

/* The NUL-terminated string at offset, or null when it runs off the end
 * or is longer than any type, pattern or namespace (which keeps the cost
 * of each lookup bounded whatever the cache holds). */
const char *cache_str(const struct mime_dir *d, uint32_t offset)
{
    if (offset >= d->cache_size)
        return nullptr;
    size_t left = d->cache_size - offset;
    if (!memchr(d->cache + offset, 0, left < max_cache_string ? left : max_cache_string))
        return nullptr;
    return (const char *)d->cache + offset;
}

/* A list of count records of size bytes at offset, all inside the cache. */
bool cache_records(const struct mime_dir *d, uint32_t offset, uint32_t count, size_t size)
{
    return offset <= d->cache_size && (d->cache_size - offset) / size >= count;
}

/* Header offsets. */
enum {
    CACHE_ALIASES = 4,
    CACHE_PARENTS = 8,
    CACHE_LITERALS = 12,
    CACHE_SUFFIXES = 16,
    CACHE_GLOBS = 20,
    CACHE_MAGIC = 24,
    CACHE_NAMESPACES = 28,
    CACHE_LAST = 36
};

/* A list that starts with its count: the count and where the records are. */
bool cache_list(const struct mime_dir *d, int header, size_t skip, size_t size, uint32_t *count,
                uint32_t *records)
{
    uint32_t offset;
    if (!cache_u32(d, (size_t)header, &offset) || !cache_u32(d, offset, count))
        return false;
    *records = offset + 4 + (uint32_t)skip;
    return cache_records(d, *records, *count, size);
}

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

bool is_noglobs(const char *pattern)
{
    return !strcmp(pattern, "__NOGLOBS__");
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

void cache_globs(const struct shell_mime_db *db, int dir, const struct name_chars *nc,
                 struct glob_best *best)
{
    const struct mime_dir *d = &db->dirs[dir];
    uint32_t count, records;
    if (cache_list(d, CACHE_LITERALS, 0, 12, &count, &records))
        for (uint32_t i = 0; i < count; i++) {
            uint32_t entry = records + 12 * i, pattern_offset, type, weight;
            cache_u32(d, entry, &pattern_offset);
            cache_u32(d, entry + 4, &type);
            cache_u32(d, entry + 8, &weight);
            const char *pattern = cache_str(d, pattern_offset);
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
            uint32_t entry = records + 12 * i, pattern_offset, type, weight;
            cache_u32(d, entry, &pattern_offset);
            cache_u32(d, entry + 4, &type);
            cache_u32(d, entry + 8, &weight);
            const char *pattern = cache_str(d, pattern_offset);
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

/* The types that the cache's __NOGLOBS__ entries name. */
void cache_noglobs(struct mime_dir *d)
{
    int capacity = 0;
    static const int headers[] = {CACHE_LITERALS, CACHE_GLOBS};
    for (int header : headers) {
        uint32_t count, records;
        if (!cache_list(d, header, 0, 12, &count, &records))
            continue;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t pattern_offset, type_offset;
            cache_u32(d, records + 12 * i, &pattern_offset);
            cache_u32(d, records + 12 * i + 4, &type_offset);
            const char *pattern = cache_str(d, pattern_offset);
            const char *type = cache_str(d, type_offset);
            if (pattern && type && is_noglobs(pattern) &&
                !push((void **)&d->noglobs, &d->noglobs_count, &capacity, sizeof(type), &type))
                return;
        }
    }
}

/* ---- Lookups with case ignored. ---- */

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

/* The records in the order of their names with case ignored, then their
 * own order, so that each name's records follow one another. Built once;
 * null when there is no memory, and the lookups then scan. */
int *index_of(int **index, bool *indexed, const struct keys *k, int count)
{
    if (!*indexed) {
        *indexed = true;
        *index = count ? (int *)malloc((size_t)count * sizeof(int)) : nullptr;
        if (*index) {
            for (int i = 0; i < count; i++)
                (*index)[i] = i;
            qsort_r(*index, (size_t)count, sizeof(int), compare_keys, (void *)k);
        }
    }
    return *index;
}

/* The records named name, with case ignored, in their own order: next
 * gives each in turn, and -1 after the last. */
struct key_run {
    const struct keys *k;
    const int *index;
    int count, at;
    const char *name;
};

void start_run(struct key_run *r, const struct keys *k, const int *index, int count,
               const char *name)
{
    *r = {k, index, count, 0, name};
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
        const char *key = key_at(r->k, i);
        if (key && !strcasecmp(key, r->name))
            return i;
        if (r->index)
            break;
    }
    r->at = r->count;
    return -1;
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
    bool aliases = header == CACHE_ALIASES;
    const int *index =
        index_of(aliases ? &d->cache_alias_index : &d->cache_parent_index,
                 aliases ? &d->cache_alias_indexed : &d->cache_parent_indexed, &k, (int)count);
    struct key_run run;
    start_run(&run, &k, index, (int)count, name);
    int i = next_in_run(&run);
    return i < 0 ? 0 : records + 8 * (uint32_t)i;
}

/* ---- The text files. ---- */

char *read_text(struct mime_dir *d, const char *file, bool binary, size_t *size)
{
    char *path = shell_concat(d->folder, "/", file, nullptr);
    if (!path) {
        d->failure = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    char *data = nullptr;
    size_t got = 0;
    DWORD err = binary ? shell_read_bytes(path, &data, &got) : shell_read_file(path, &data, &got);
    if (shell_resource_error(err))
        d->failure = err;
    else if (err && err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
        WARN("%s passed over (error %u)\n", debugstr_a(path), (unsigned)err);
    free(path);
    if (size)
        *size = got;
    return err ? nullptr : data;
}

/* Each line of a text file, cut and without its '\r', comments and blank
 * lines left out, until fn returns false. */
void each_line(char *data, bool (*fn)(void *ctx, char *line), void *ctx)
{
    for (char *line = data; line && *line;) {
        char *next = strchr(line, '\n');
        if (next)
            *next++ = 0;
        line[strcspn(line, "\r")] = 0;
        if (*line && *line != '#' && !fn(ctx, line))
            return;
        line = next;
    }
}

enum glob_kind kind_of(const char *pattern)
{
    if (!strpbrk(pattern, "*?["))
        return GLOB_LITERAL;
    if (pattern[0] == '*' && !strpbrk(pattern + 1, "*?["))
        return GLOB_SUFFIX;
    return GLOB_COMPLEX;
}

struct globs_reader {
    struct mime_dir *d;
    int capacity, noglobs_capacity;
    int *cs; /* the case-sensitive globs so far */
    int cs_count, cs_capacity;
};

/* "weight:type:pattern[:flags[:...]]". A line that repeats the type and
 * pattern of a case-sensitive line before it (update-mime-database writes
 * one for readers that know no flags) adds nothing. */
bool parse_glob_line(struct globs_reader *r, char *line)
{
    struct mime_dir *d = r->d;
    char *fields[4] = {line, nullptr, nullptr, nullptr};
    int n = 1;
    for (char *p = line; *p && n < 4; p++)
        if (*p == ':') {
            *p = 0;
            fields[n++] = p + 1;
        }
    if (n < 3 || !*fields[1] || !*fields[2])
        return true;
    if (char *colon = fields[3] ? strchr(fields[3], ':') : nullptr)
        *colon = 0;

    if (is_noglobs(fields[2])) {
        const char *type = fields[1];
        return push((void **)&d->noglobs, &d->noglobs_count, &r->noglobs_capacity, sizeof(type),
                    &type);
    }
    struct glob g;
    char *end;
    long weight = strtol(fields[0], &end, 10);
    g.weight = (end == fields[0] || *end || weight < 0 || weight > 100) ? 50 : (int)weight;
    g.type = fields[1];
    g.pattern = fields[2];
    g.length = char_count(fields[2]);
    g.kind = (unsigned char)kind_of(fields[2]);
    g.case_sensitive = false;
    for (char *flag = fields[3]; flag && *flag;) {
        char *comma = strchr(flag, ',');
        size_t len = comma ? (size_t)(comma - flag) : strlen(flag);
        if (len == 2 && !strncmp(flag, "cs", 2))
            g.case_sensitive = true;
        flag = comma ? comma + 1 : flag + len;
    }
    for (int i = 0; i < r->cs_count && !g.case_sensitive; i++) {
        const struct glob *cs = &d->globs[r->cs[i]];
        if (cs->weight == g.weight && !strcmp(cs->pattern, g.pattern) &&
            !strcasecmp(cs->type, g.type))
            return true;
    }
    int index = d->glob_count;
    if (g.case_sensitive &&
        !push((void **)&r->cs, &r->cs_count, &r->cs_capacity, sizeof(index), &index))
        return false;
    return push((void **)&d->globs, &d->glob_count, &r->capacity, sizeof(g), &g);
}

bool glob_line(void *ctx, char *line)
{
    struct globs_reader *r = (struct globs_reader *)ctx;
    if (parse_glob_line(r, line))
        return true;
    WARN("out of memory reading the globs of %s\n", debugstr_a(r->d->folder));
    r->d->failure = ERROR_NOT_ENOUGH_MEMORY;
    return false;
}

void read_globs(struct mime_dir *d)
{
    d->globs_read = true;
    d->globs_data = read_text(d, "globs2", false, nullptr);
    struct globs_reader r = {d, 0, 0, nullptr, 0, 0};
    each_line(d->globs_data, glob_line, &r);
    free(r.cs);
}

struct pairs_reader {
    struct mime_dir *d;
    const char *file;
    struct pair **pairs;
    int *count;
    int capacity;
};

/* "first second" lines of aliases and subclasses. */
bool pair_line(void *ctx, char *line)
{
    struct pairs_reader *r = (struct pairs_reader *)ctx;
    char *space = strpbrk(line, " \t");
    if (!space)
        return true;
    *space = 0;
    char *second = space + 1;
    while (*second == ' ' || *second == '\t')
        second++;
    second[strcspn(second, " \t")] = 0;
    if (!*line || !*second)
        return true;
    struct pair entry = {line, second};
    if (push((void **)r->pairs, r->count, &r->capacity, sizeof(entry), &entry))
        return true;
    WARN("out of memory reading %s of %s\n", r->file, debugstr_a(r->d->folder));
    r->d->failure = ERROR_NOT_ENOUGH_MEMORY;
    return false;
}

void read_pairs(struct mime_dir *d, const char *file, char **data, struct pair **pairs, int *count)
{
    *data = read_text(d, file, false, nullptr);
    struct pairs_reader r = {d, file, pairs, count, 0};
    each_line(*data, pair_line, &r);
}

/* A decimal number at *p, at most limit; false when there is none. */
bool read_number(const unsigned char **p, const unsigned char *end, unsigned limit, unsigned *value)
{
    const unsigned char *s = *p;
    unsigned long n = 0;
    while (s < end && *s >= '0' && *s <= '9') {
        n = n * 10 + (unsigned)(*s++ - '0');
        if (n > limit)
            return false;
    }
    if (s == *p)
        return false;
    *p = s;
    *value = (unsigned)n;
    return true;
}

/* One matchlet line, "[indent]>offset=value[&mask][~word][+range]\n", at p.
 * Returns false when the line is not understood; *p is past its end either
 * way. */
bool parse_matchlet(const unsigned char **p, const unsigned char *end, struct matchlet *m)
{
    const unsigned char *s = *p;
    unsigned indent = 0;
    bool ok = true;
    if (s < end && *s != '>')
        ok = read_number(&s, end, 64, &indent);
    m->indent = (int)indent;
    ok = ok && s < end && *s++ == '>' && read_number(&s, end, 1u << 30, &m->start) && s < end &&
         *s++ == '=' && end - s >= 2;
    if (ok) {
        m->len = (unsigned)s[0] << 8 | s[1];
        s += 2;
        ok = (size_t)(end - s) >= m->len;
    }
    if (ok) {
        m->value = s;
        s += m->len;
        m->mask = nullptr;
        m->word = m->range = 1;
        if (s < end && *s == '&' && (size_t)(end - s - 1) >= m->len) {
            m->mask = s + 1;
            s += 1 + m->len;
        }
        if (s < end && *s == '~') {
            s++;
            ok = read_number(&s, end, 8, &m->word);
        }
        if (ok && s < end && *s == '+') {
            s++;
            ok = read_number(&s, end, 1u << 30, &m->range) && m->range;
        }
        ok = ok && s < end && *s == '\n';
    }
    /* Anything else on the line is an extension this reader does not know:
     * the line goes. */
    while (s < end && *s != '\n')
        s++;
    *p = s < end ? s + 1 : s;
    return ok && m->len;
}

void read_magic(struct mime_dir *d)
{
    static const char header[] = "MIME-Magic\0\n";
    d->magic_read = true;
    size_t size = 0;
    d->magic_data = read_text(d, "magic", true, &size);
    const unsigned char *p = (const unsigned char *)d->magic_data, *end = p + size;
    if (!p || size < sizeof(header) - 1 || memcmp(p, header, sizeof(header) - 1))
        return;
    p += sizeof(header) - 1;
    int rule_capacity = 0, matchlet_capacity = 0, nomagic_capacity = 0;
    struct magic_rule *rule = nullptr;
    int skip_below = -1; /* the indent of a line not understood: its children go too */
    while (p < end) {
        if (*p == '[') {
            /* "[priority:type]\n" */
            const unsigned char *s = p + 1;
            unsigned priority;
            const unsigned char *colon = (const unsigned char *)memchr(s, ':', (size_t)(end - s));
            const unsigned char *close =
                colon ? (const unsigned char *)memchr(colon, ']', (size_t)(end - colon)) : nullptr;
            rule = nullptr;
            skip_below = -1;
            if (close && read_number(&s, end, 100, &priority) && s == colon && close > colon + 1 &&
                close + 1 < end && close[1] == '\n' &&
                !memchr(colon, '\n', (size_t)(close - colon))) {
                *(char *)close = 0;
                struct magic_rule r = {(const char *)colon + 1, (int)priority, d->matchlet_count, 0,
                                       false};
                if (!push((void **)&d->rules, &d->rule_count, &rule_capacity, sizeof(r), &r))
                    break;
                rule = &d->rules[d->rule_count - 1];
                p = close + 2;
                continue;
            }
            while (p < end && *p != '\n')
                p++;
            p += p < end;
            continue;
        }
        struct matchlet m;
        bool ok = parse_matchlet(&p, end, &m);
        if (!rule || (skip_below >= 0 && m.indent > skip_below))
            continue;
        skip_below = -1;
        if (!ok) {
            /* What is nested in a line that was not understood goes with it. */
            skip_below = m.indent;
            continue;
        }
        if (rule->count ? m.indent > d->matchlets[d->matchlet_count - 1].indent + 1 : m.indent)
            continue;
        if (m.indent == 0 && m.len == 11 && !memcmp(m.value, "__NOMAGIC__", 11)) {
            rule->nomagic = true;
            if (!push((void **)&d->nomagic, &d->nomagic_count, &nomagic_capacity,
                      sizeof(rule->type), &rule->type))
                break;
            continue;
        }
        if (!push((void **)&d->matchlets, &d->matchlet_count, &matchlet_capacity, sizeof(m), &m))
            break;
        rule->count++;
        size_t reach = (size_t)m.start + m.range + m.len;
        if (reach > d->extent)
            d->extent = reach;
    }
    if (p < end) {
        WARN("out of memory reading the magic of %s\n", debugstr_a(d->folder));
        d->failure = ERROR_NOT_ENOUGH_MEMORY;
    }
}

/* ---- Magic. ---- */

struct sniff {
    const unsigned char *data;
    size_t size;
    long steps;
    /* Bytes that the matchlets may still compare: a value's length at
     * each offset of its range. */
    unsigned long long budget;
};

bool hits(unsigned start, unsigned range, unsigned word, const unsigned char *value,
          const unsigned char *mask, unsigned len, struct sniff *s)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    bool swap = (word == 2 || word == 4) && len % word == 0;
#else
    bool swap = false;
    (void)word;
#endif
    const unsigned char *data = s->data;
    size_t size = s->size;
    if (!len || start >= size)
        return false;
    for (size_t at = start; at - start < range && size - at >= len; at++) {
        if (s->budget < len) {
            if (s->budget != 0)
                WARN("magic rules stopped: more than %llu bytes compared\n",
                     (unsigned long long)max_compared);
            s->budget = 0;
            return false;
        }
        s->budget -= len;
        const unsigned char *bytes = data + at;
        if (!mask && !swap) {
            if (bytes[0] == value[0] && !memcmp(bytes, value, len))
                return true;
            continue;
        }
        unsigned k = 0;
        for (; k < len; k++) {
            unsigned i = swap ? k / word * word + (word - 1 - k % word) : k;
            unsigned char m = mask ? mask[i] : 0xff;
            if ((bytes[k] & m) != (value[i] & m))
                break;
        }
        if (k == len)
            return true;
    }
    return false;
}

/* Whether any of count cache matchlets at first holds (with, for one that
 * has nested matchlets, one of those). */
bool cache_matchlets(const struct mime_dir *d, uint32_t count, uint32_t first, int depth,
                     struct sniff *s)
{
    if (depth > max_nesting || !cache_records(d, first, count, 32))
        return false;
    for (uint32_t i = 0; i < count && s->steps++ < max_steps; i++) {
        uint32_t f[8];
        for (int k = 0; k < 8; k++)
            cache_u32(d, first + 32 * i + 4 * k, &f[k]);
        /* offset, range, word size, value length, value, mask, children */
        if (!f[3] || !cache_records(d, f[4], f[3], 1) || (f[5] && !cache_records(d, f[5], f[3], 1)))
            continue;
        if (hits(f[0], f[1], f[2], d->cache + f[4], f[5] ? d->cache + f[5] : nullptr, f[3], s) &&
            (!f[6] || cache_matchlets(d, f[6], f[7], depth + 1, s)))
            return true;
    }
    return false;
}

/* The same for the matchlets [first, end) of a magic file, all at indent
 * level or deeper. */
bool text_matchlets(const struct mime_dir *d, int first, int end, int level, struct sniff *s)
{
    for (int i = first; i < end && s->steps++ < max_steps;) {
        const struct matchlet *m = &d->matchlets[i];
        int next = i + 1;
        while (next < end && d->matchlets[next].indent > level)
            next++;
        if (hits(m->start, m->range, m->word, m->value, m->mask, m->len, s) &&
            (next == i + 1 || text_matchlets(d, i + 1, next, level + 1, s)))
            return true;
        i = next;
    }
    return false;
}

bool cache_magic_entry(const struct mime_dir *d, uint32_t match, uint32_t *priority,
                       const char **type, uint32_t *count, uint32_t *first)
{
    uint32_t type_offset;
    if (!cache_u32(d, match, priority) || !cache_u32(d, match + 4, &type_offset) ||
        !cache_u32(d, match + 8, count) || !cache_u32(d, match + 12, first))
        return false;
    *type = cache_str(d, type_offset);
    return *type != nullptr;
}

/* Whether a cache match is a __NOMAGIC__ marker. */
bool cache_nomagic(const struct mime_dir *d, uint32_t count, uint32_t first)
{
    uint32_t len, value;
    return count == 1 && cache_u32(d, first + 12, &len) && cache_u32(d, first + 16, &value) &&
           len == 11 && cache_records(d, value, 11, 1) &&
           !memcmp(d->cache + value, "__NOMAGIC__", 11);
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

void ensure_magic(struct shell_mime_db *db)
{
    for (int i = 0; i < db->count; i++)
        if (!db->dirs[i].magic_read) {
            if (db->dirs[i].cache)
                read_cache_magic(&db->dirs[i]);
            else
                read_magic(&db->dirs[i]);
        }
}

/* ---- XML documents by their root element. ---- */

struct namespaces_reader {
    struct mime_dir *d;
    int capacity;
};

/* "namespaceURI localName type" lines; the local name may be empty. */
bool namespace_line(void *ctx, char *line)
{
    struct namespaces_reader *r = (struct namespaces_reader *)ctx;
    struct mime_dir *d = r->d;
    char *local = strchr(line, ' ');
    char *type = local ? strchr(local + 1, ' ') : nullptr;
    if (!type || !type[1] || strchr(type + 1, ' '))
        return true;
    *local++ = 0;
    *type++ = 0;
    struct root_rule rule = {line, local, type};
    if (push((void **)&d->namespaces, &d->namespace_count, &r->capacity, sizeof(rule), &rule))
        return true;
    WARN("out of memory reading the XML namespaces of %s\n", debugstr_a(d->folder));
    return false;
}

void read_namespaces(struct mime_dir *d)
{
    d->namespaces_read = true;
    if (d->cache)
        return;
    d->namespaces_data = read_text(d, "XMLnamespaces", false, nullptr);
    struct namespaces_reader r = {d, 0};
    each_line(d->namespaces_data, namespace_line, &r);
}

bool same_text(const char *s, const unsigned char *text, size_t len)
{
    return s && strlen(s) == len && !memcmp(s, text, len);
}

/* What the rules of one directory say of an element; wildcard: the rules
 * with an empty local name. */
const char *dir_root_type(struct mime_dir *d, const struct shell_mime_xml_root *root, bool wildcard)
{
    if (!d->namespaces_read)
        read_namespaces(d);
    if (!d->cache) {
        for (int i = 0; i < d->namespace_count; i++) {
            const struct root_rule *r = &d->namespaces[i];
            if (same_text(r->uri, root->uri, root->uri_len) &&
                (wildcard ? !*r->local : same_text(r->local, root->local, root->local_len)))
                return r->type;
        }
        return nullptr;
    }
    uint32_t count, records;
    if (!cache_list(d, CACHE_NAMESPACES, 0, 12, &count, &records))
        return nullptr;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t uri, local, type;
        cache_u32(d, records + 12 * i, &uri);
        cache_u32(d, records + 12 * i + 4, &local);
        cache_u32(d, records + 12 * i + 8, &type);
        const char *local_name = cache_str(d, local);
        if (!local_name || !same_text(cache_str(d, uri), root->uri, root->uri_len) ||
            (wildcard ? *local_name != 0 : !same_text(local_name, root->local, root->local_len)))
            continue;
        if (const char *found = cache_str(d, type))
            return found;
    }
    return nullptr;
}

bool xml_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool xml_name_char(unsigned char c)
{
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' || c == '-';
}

/* Where needle next starts in [p, end), or null. */
const unsigned char *find(const unsigned char *p, const unsigned char *end, const char *needle)
{
    size_t n = strlen(needle);
    for (; (size_t)(end - p) >= n; p++)
        if (*p == (unsigned char)needle[0] && !memcmp(p, needle, n))
            return p;
    return nullptr;
}

bool starts(const unsigned char *p, const unsigned char *end, const char *prefix)
{
    size_t n = strlen(prefix);
    return (size_t)(end - p) >= n && !memcmp(p, prefix, n);
}

/* Past a DOCTYPE whose "<!DOCTYPE" is at p: its quoted literals and its
 * internal subset (with comments of its own) may hold '>'. Null when it
 * does not end within the window. */
const unsigned char *skip_doctype(const unsigned char *p, const unsigned char *end)
{
    int depth = 0;
    for (p += 9; p < end; p++) {
        if (*p == '"' || *p == '\'') {
            const unsigned char *close =
                (const unsigned char *)memchr(p + 1, *p, (size_t)(end - p - 1));
            if (!close)
                return nullptr;
            p = close;
        } else if (depth && starts(p, end, "<!--")) {
            const unsigned char *close = find(p + 4, end, "-->");
            if (!close)
                return nullptr;
            p = close + 2;
        } else if (*p == '[') {
            depth++;
        } else if (*p == ']' && depth) {
            depth--;
        } else if (*p == '>' && !depth) {
            return p + 1;
        }
    }
    return nullptr;
}

/* ---- Aliases and parents. ---- */

void ensure_globs(struct shell_mime_db *db)
{
    for (int i = 0; i < db->count; i++) {
        struct mime_dir *d = &db->dirs[i];
        if (d->globs_read)
            continue;
        if (d->cache) {
            d->globs_read = true;
            cache_noglobs(d);
        } else
            read_globs(d);
    }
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
        if (!d->subclasses_read) {
            d->subclasses_read = true;
            read_pairs(d, "subclasses", &d->subclasses_data, &d->subclasses, &d->subclass_count);
        }
        struct keys k = {d, d->subclasses, 0};
        struct key_run run;
        start_run(&run, &k,
                  index_of(&d->subclass_index, &d->subclass_indexed, &k, d->subclass_count),
                  d->subclass_count, type);
        for (int j; *n < max && (j = next_in_run(&run)) >= 0;)
            found[(*n)++] = d->subclasses[j].second;
    }
}

bool is_text_type(const char *type)
{
    return !strncasecmp(type, "text/", 5) && strcasecmp(type, "text/plain");
}

struct timespec mtime_of(const struct stat *st)
{
    return st->st_mtim;
}

bool newer(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

/* Maps folder/mime.cache when it is a regular file of a version this
 * reader knows, and none of the files it is made from is newer. */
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
                  (unsigned long long)st.st_size <= max_cache_size;
    static const char *const sources[] = {"/globs2", "/magic", "/aliases", "/subclasses"};
    for (const char *source : sources) {
        if (!usable)
            break;
        char *source_path = shell_concat(d->folder, source, nullptr, nullptr);
        struct stat source_st;
        if (!source_path)
            usable = false;
        else if (!stat(source_path, &source_st) && newer(mtime_of(&source_st), mtime_of(&st))) {
            TRACE("%s is older than %s: not used\n", debugstr_a(path), debugstr_a(source_path));
            usable = false;
        }
        free(source_path);
    }
    void *map =
        usable ? mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (fd >= 0)
        close(fd);
    if (map != MAP_FAILED) {
        const unsigned char *p = (const unsigned char *)map;
        d->cache = p;
        d->cache_size = (size_t)st.st_size;
        uint32_t offset;
        bool valid = p[0] == 0 && p[1] == 1 && (p[2] << 8 | p[3]) >= 1;
        for (int header = CACHE_ALIASES; valid && header <= CACHE_LAST; header += 4)
            valid = cache_u32(d, (size_t)header, &offset) && offset < d->cache_size;
        if (!valid) {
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

/* The type of content whose type (by magic, or the text test) is sniffed,
 * given the globs of its name. */
void decide(struct shell_mime_db *db, const struct shell_mime_glob_match *globs,
            const char *sniffed, const char **type, const char **how)
{
    if (!globs->count) {
        *type = sniffed, *how = "by content";
        return;
    }
    /* Conflicting globs: the heaviest that is what the content says or a
     * kind of it; when none is, the heaviest. */
    for (int i = 0; i < globs->count; i++)
        if (shell_mime_is_a(db, globs->types[i], sniffed)) {
            *type = globs->types[i], *how = "by name and content";
            return;
        }
    *type = globs->types[0], *how = "by the heaviest name";
}

}  // namespace

BOOL shell_glob_match(const char *pattern, const char *name, BOOL case_sensitive)
{
    const char *p = pattern, *n = name;
    const char *star_p = nullptr, *star_n = nullptr;
    for (;;) {
        if (*p == '*') {
            star_p = ++p;
            star_n = n;
            continue;
        }
        if (!*n)
            return !*p;
        if (*p) {
            const char *after_n = n, *after_p = p, *class_end;
            unsigned c = next_char(&after_n);
            bool ok;
            if (*p == '?')
                ok = true, after_p = p + 1;
            else if (*p == '[' && (class_end = match_class(p + 1, c, case_sensitive, &ok)))
                after_p = class_end;
            else {
                unsigned pc = next_char(&after_p);
                ok = pc == c || (!case_sensitive && fold(pc) == fold(c));
            }
            if (ok) {
                p = after_p;
                n = after_n;
                continue;
            }
        }
        if (!star_p)
            return FALSE;
        next_char(&star_n);
        n = star_n;
        p = star_p;
    }
}

DWORD shell_mime_db_load(const struct shell_str_list *data_dirs, struct shell_mime_db **out)
{
    struct shell_mime_db *db = (struct shell_mime_db *)calloc(1, sizeof(*db));
    if (db)
        db->dirs =
            (struct mime_dir *)calloc(data_dirs->count ? data_dirs->count : 1, sizeof(*db->dirs));
    if (!db || !db->dirs) {
        free(db);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (int i = 0; i < data_dirs->count; i++) {
        struct mime_dir *d = &db->dirs[db->count];
        d->folder = shell_concat(data_dirs->items[i], "/mime", nullptr, nullptr);
        if (!d->folder) {
            shell_mime_db_free(db);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        db->count++;
        open_cache(d);
    }
    *out = db;
    return ERROR_SUCCESS;
}

void shell_mime_db_free(struct shell_mime_db *db)
{
    if (!db)
        return;
    for (int i = 0; i < db->count; i++) {
        struct mime_dir *d = &db->dirs[i];
        if (d->cache)
            munmap((void *)d->cache, d->cache_size);
        free(d->folder);
        free(d->globs_data);
        free(d->aliases_data);
        free(d->subclasses_data);
        free(d->magic_data);
        free(d->globs);
        free(d->aliases);
        free(d->subclasses);
        free(d->alias_index);
        free(d->subclass_index);
        free(d->cache_alias_index);
        free(d->cache_parent_index);
        free(d->rules);
        free(d->namespaces_data);
        free(d->namespaces);
        free(d->matchlets);
        free(d->noglobs);
        free(d->nomagic);
    }
    free(db->dirs);
    free(db);
}

void shell_mime_globs(struct shell_mime_db *db, const char *name,
                      struct shell_mime_glob_match *match)
{
    match->count = 0;
    struct name_chars nc;
    if (!decode_name(name, &nc)) {
        db->failure = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    ensure_globs(db);
    struct glob_best best = {};
    for (int dir = 0; dir < db->count; dir++) {
        const struct mime_dir *d = &db->dirs[dir];
        if (d->cache) {
            cache_globs(db, dir, &nc, &best);
            continue;
        }
        for (int i = 0; i < d->glob_count; i++) {
            const struct glob *g = &d->globs[i];
            int how;
            if (g->kind == GLOB_LITERAL)
                how = compare_chars(g->pattern, &nc, 0);
            else if (g->kind == GLOB_SUFFIX)
                how = g->length - 1 <= nc.count
                          ? compare_chars(g->pattern + 1, &nc, nc.count - (g->length - 1))
                          : 0;
            else
                how = shell_glob_match(g->pattern, name, TRUE)                            ? 2
                      : (!g->case_sensitive && shell_glob_match(g->pattern, name, FALSE)) ? 1
                                                                                          : 0;
            if (!how || (g->case_sensitive && how != 2))
                continue;
            static const int ranks[] = {RANK_LITERAL, RANK_SUFFIX, RANK_COMPLEX};
            struct glob_hit hit = {g->type, g->weight, g->length, ranks[g->kind]};
            consider(db, &best, dir, &hit);
        }
    }
    free(nc.chars);
    order_by_weight(&best);
    /* The same type under two names is no conflict. */
    for (int i = 0; i < best.count; i++) {
        const char *type = shell_mime_unalias(db, best.hits[i].type);
        bool seen = false;
        for (int j = 0; j < match->count && !seen; j++)
            seen = !strcasecmp(match->types[j], type);
        if (!seen)
            match->types[match->count++] = type;
    }
}

const char *shell_mime_type_from_name(struct shell_mime_db *db, const char *name)
{
    struct shell_mime_glob_match match;
    shell_mime_globs(db, name, &match);
    return match.count == 1 ? match.types[0] : nullptr;
}

size_t shell_mime_sniff_size(struct shell_mime_db *db)
{
    ensure_magic(db);
    size_t size = text_window;
    for (int i = 0; i < db->count; i++)
        if (db->dirs[i].extent > size)
            size = db->dirs[i].extent;
    return size < max_sniff ? size : max_sniff;
}

const char *shell_mime_magic(struct shell_mime_db *db, const unsigned char *data, size_t len)
{
    ensure_magic(db);
    struct sniff s = {data, len, 0, max_compared};
    const char *best = nullptr;
    long best_priority = -1;
    for (int dir = 0; dir < db->count; dir++) {
        const struct mime_dir *d = &db->dirs[dir];
        if (d->cache) {
            uint32_t count, records;
            if (!cache_list(d, CACHE_MAGIC, 8, 16, &count, &records))
                continue;
            for (uint32_t i = 0; i < count; i++) {
                uint32_t priority, n, first;
                const char *type;
                if (!cache_magic_entry(d, records + 16 * i, &priority, &type, &n, &first) ||
                    (long)priority <= best_priority || cache_nomagic(d, n, first) ||
                    dropped(db, type, dir, true))
                    continue;
                if (cache_matchlets(d, n, first, 0, &s))
                    best = type, best_priority = priority;
            }
            continue;
        }
        for (int i = 0; i < d->rule_count; i++) {
            const struct magic_rule *r = &d->rules[i];
            if (r->priority <= best_priority || !r->count || dropped(db, r->type, dir, true))
                continue;
            if (text_matchlets(d, r->first, r->first + r->count, 0, &s))
                best = r->type, best_priority = r->priority;
        }
    }
    return best ? shell_mime_unalias(db, best) : nullptr;
}

BOOL shell_mime_find_xml_root(const unsigned char *data, size_t len,
                              struct shell_mime_xml_root *root)
{
    const unsigned char *p = data, *end = data + (len < xml_window ? len : xml_window);
    if (starts(p, end, "\xef\xbb\xbf"))
        p += 3;
    for (;;) {
        while (p < end && xml_space(*p))
            p++;
        if (p >= end || *p != '<')
            return FALSE;
        const unsigned char *next = nullptr;
        if (starts(p, end, "<?"))
            next = find(p + 2, end, "?>"), next = next ? next + 2 : nullptr;
        else if (starts(p, end, "<!--"))
            next = find(p + 4, end, "-->"), next = next ? next + 3 : nullptr;
        else if (starts(p, end, "<!DOCTYPE"))
            next = skip_doctype(p, end);
        else
            break;
        if (!next)
            return FALSE;
        p = next;
    }
    /* The document element: its name, then its attributes up to the end of
     * the tag, for the namespace declarations. */
    const unsigned char *name = ++p;
    if (p >= end || !xml_name_char(*p) || (*p >= '0' && *p <= '9') || *p == '-' || *p == '.')
        return FALSE;
    while (p < end && xml_name_char(*p))
        p++;
    const unsigned char *name_end = p;
    const unsigned char *colon =
        (const unsigned char *)memchr(name, ':', (size_t)(name_end - name));
    size_t prefix_len = colon ? (size_t)(colon - name) : 0;
    root->local = colon ? colon + 1 : name;
    root->local_len = (size_t)(name_end - root->local);
    root->uri = nullptr;
    root->uri_len = 0;
    for (;;) {
        const unsigned char *before = p;
        while (p < end && xml_space(*p))
            p++;
        if (p >= end)
            return FALSE;
        if (*p == '>' || starts(p, end, "/>"))
            break;
        if (p == before)
            return FALSE;
        const unsigned char *attr = p;
        while (p < end && xml_name_char(*p))
            p++;
        size_t attr_len = (size_t)(p - attr);
        while (p < end && xml_space(*p))
            p++;
        if (!attr_len || p >= end || *p++ != '=')
            return FALSE;
        while (p < end && xml_space(*p))
            p++;
        if (p >= end || (*p != '"' && *p != '\''))
            return FALSE;
        const unsigned char *value = p + 1;
        const unsigned char *close =
            (const unsigned char *)memchr(value, *p, (size_t)(end - value));
        if (!close)
            return FALSE;
        p = close + 1;
        bool declares = colon ? attr_len == 6 + prefix_len && !memcmp(attr, "xmlns:", 6) &&
                                    !memcmp(attr + 6, name, prefix_len)
                              : attr_len == 5 && !memcmp(attr, "xmlns", 5);
        if (declares) {
            root->uri = value;
            root->uri_len = (size_t)(close - value);
        }
    }
    /* A prefix that the element does not declare is not one this reader
     * can resolve. */
    if (colon && !root->uri)
        return FALSE;
    if (!root->uri)
        root->uri = name_end; /* no namespace: the empty string */
    return root->local_len > 0;
}

const char *shell_mime_root_type(struct shell_mime_db *db, const struct shell_mime_xml_root *root)
{
    for (int wildcard = 0; wildcard < 2; wildcard++)
        for (int i = 0; i < db->count; i++)
            if (const char *type = dir_root_type(&db->dirs[i], root, wildcard))
                return shell_mime_unalias(db, type);
    return nullptr;
}

namespace {

DWORD type_of_file(struct shell_mime_db *db, const char *path, const struct stat *st, int fd,
                   const char **type, const char **how)
{
    if (S_ISDIR(st->st_mode))
        return *type = "inode/directory", *how = "folder", ERROR_SUCCESS;
    if (!S_ISREG(st->st_mode)) {
        *how = "not a regular file";
        *type = S_ISFIFO(st->st_mode)   ? "inode/fifo"
                : S_ISSOCK(st->st_mode) ? "inode/socket"
                : S_ISCHR(st->st_mode)  ? "inode/chardevice"
                : S_ISBLK(st->st_mode)  ? "inode/blockdevice"
                                        : "application/octet-stream";
        return ERROR_SUCCESS;
    }
    const char *slash = strrchr(path, '/');
    struct shell_mime_glob_match globs;
    shell_mime_globs(db, slash ? slash + 1 : path, &globs);
    /* A name that says XML asks for the root element, so the content is
     * read for it too. */
    bool xml_named = globs.count == 1 && shell_mime_is_a(db, globs.types[0], "application/xml");
    if (globs.count == 1 && !xml_named)
        return *type = globs.types[0], *how = "by name", ERROR_SUCCESS;

    /* Read once, as much as the rules can look at. */
    size_t want = shell_mime_sniff_size(db), got = 0;
    if (want < xml_window)
        want = xml_window;
    unsigned char *data = (unsigned char *)malloc(want);
    if (!data)
        return ERROR_NOT_ENOUGH_MEMORY;
    bool readable = fd >= 0;
    while (readable && got < want) {
        ssize_t n = pread(fd, data + got, want - got, (off_t)got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readable = false;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    if (xml_named) {
        *type = globs.types[0];
        *how = "by name";
    } else {
        const char *sniffed = readable ? shell_mime_magic(db, data, got) : nullptr;
        bool by_magic = sniffed != nullptr;
        if (!sniffed)
            sniffed = readable && shell_mime_looks_like_text((const char *)data,
                                                             got < text_window ? got : text_window)
                          ? "text/plain"
                          : "application/octet-stream";
        decide(db, &globs, sniffed, type, how);
        /* Text that no rule and no name types may still be XML. */
        if (!by_magic && !globs.count && !strcmp(sniffed, "text/plain"))
            xml_named = true;
    }
    if (readable && (xml_named || shell_mime_is_a(db, *type, "application/xml"))) {
        struct shell_mime_xml_root root;
        const char *rooted =
            shell_mime_find_xml_root(data, got, &root) ? shell_mime_root_type(db, &root) : nullptr;
        /* The root element refines what the name or the content said; it
         * does not overrule a more specific type. */
        if (rooted &&
            (!strcmp(*type, "text/plain") || shell_mime_same(db, *type, "application/xml") ||
             shell_mime_is_a(db, rooted, *type)))
            *type = rooted, *how = "by root element";
    }
    free(data);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD shell_mime_db_failure(const struct shell_mime_db *db)
{
    if (db->failure)
        return db->failure;
    for (int i = 0; i < db->count; i++)
        if (db->dirs[i].failure)
            return db->dirs[i].failure;
    return ERROR_SUCCESS;
}

DWORD shell_mime_type_of_file(struct shell_mime_db *db, const char *path, const struct stat *st,
                              int fd, const char **type, const char **how)
{
    DWORD err = type_of_file(db, path, st, fd, type, how);
    return err ? err : shell_mime_db_failure(db);
}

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
        if (!d->aliases_read) {
            d->aliases_read = true;
            read_pairs(d, "aliases", &d->aliases_data, &d->aliases, &d->alias_count);
        }
        struct keys k = {d, d->aliases, 0};
        struct key_run run;
        start_run(&run, &k, index_of(&d->alias_index, &d->alias_indexed, &k, d->alias_count),
                  d->alias_count, type);
        int j = next_in_run(&run);
        if (j >= 0)
            return d->aliases[j].second;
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

BOOL shell_mime_looks_like_text(const char *bytes, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\b' && c != 0x1b)
            return FALSE;
        if (c == 0x7f)
            return FALSE;
    }
    return TRUE;
}
