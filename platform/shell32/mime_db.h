/* What the readers of the shared-mime-info database share: the records of a
 * data directory's mime/ folder, as its mime.cache (mapped, read in place)
 * or its text files (read whole, cut into strings in place and kept for the
 * life of the database, each on first use) give them, and the bounds on the
 * work that a malformed file can cause. The cache's layout is described in
 * mime_cache.cpp. */
#ifndef VELK_SHELL32_MIME_DB_H
#define VELK_SHELL32_MIME_DB_H

#include <hosted/shell_mime.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace mime {

/* The text test looks at a file's first bytes only: enough to see a
 * binary format's control bytes, too few to be misled by a text header in
 * front of binary data. */
const size_t text_window = 128;
/* An XML document's root element is looked for this far into it: past a
 * declaration, a licence in a comment and a DOCTYPE. */
const size_t xml_window = 8192;
/* The suffix-tree nodes or the matchlets that one lookup may try. */
const long max_steps = 1L << 20;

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

/* Records in the order of their names with case ignored, then their own
 * order; built on the first lookup that needs it, null when there was no
 * memory for it (the lookups then scan). */
struct name_index {
    int *order;
    bool built;
};

/* An aliases or subclasses file: its "first second" pairs. */
struct pair_file {
    bool read;
    char *data;
    struct pair *pairs;
    int count;
    struct name_index index;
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
    bool globs_read, magic_read;
    char *globs_data, *magic_data;
    struct glob *globs;
    int glob_count;
    struct pair_file aliases, subclasses;
    /* The cache's alias and parent records by name. */
    struct name_index cache_aliases, cache_parents;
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

}  // namespace mime

struct shell_mime_db {
    struct mime::mime_dir *dirs;
    int count;
    DWORD failure; /* as a directory's, met by no directory's files */
};

namespace mime {

/* ---- The database (mime.cpp). ---- */

/* Appends one element of size bytes to a realloc'd array. */
bool push(void **array, int *count, int *capacity, size_t size, const void *item);

/* Whether a directory more important than dir drops the globs (or, with
 * magic, the magic rules) of type. */
bool dropped(const struct shell_mime_db *db, const char *type, int dir, bool magic);

/* ---- Glob matching (mime_glob.cpp). ---- */

/* The name being typed, as characters. */
struct name_chars {
    const char *name;
    unsigned *chars;
    int count;
};

/* How a glob pattern ranks by its form: a literal name before any pattern,
 * a plain suffix ("*.tar.gz") before other wildcards. */
enum glob_rank { RANK_COMPLEX = 1, RANK_SUFFIX = 2, RANK_LITERAL = 3 };

struct glob_hit {
    const char *type;
    int weight, length;
    int rank;
};

/* Every match of the best form and (for a literal or a suffix) the
 * longest pattern, in the database's order (directories by importance,
 * then lines); the weights only order them afterwards, since magic chooses
 * among all of them. */
struct glob_best {
    int rank, length;
    struct glob_hit hits[SHELL_MIME_MAX_CONFLICT];
    int count;
};

/* A character's simple upper case, for comparisons with case ignored. */
unsigned fold(unsigned c);
/* The characters of UTF-8 text (a byte that starts no valid sequence
 * counting as one). */
int char_count(const char *s);
/* How a piece of pattern compares with the name's characters from index at
 * on: 2 as written, 1 only with case folded, 0 not at all. */
int compare_chars(const char *pattern, const struct name_chars *nc, int at);
/* Keeps hit among the best when it is as good as they are. */
void consider(const struct shell_mime_db *db, struct glob_best *best, int dir,
              const struct glob_hit *hit);

inline bool is_noglobs(const char *pattern)
{
    return !strcmp(pattern, "__NOGLOBS__");
}

/* ---- The cache (mime_cache.cpp). ---- */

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

/* Every lookup in the cache goes through these accessors, inline for
 * that. */

/* A number of the cache; 0 (and false) past its end. */
inline bool cache_u32(const struct mime_dir *d, size_t offset, uint32_t *value)
{
    *value = 0;
    if (offset > d->cache_size || d->cache_size - offset < 4)
        return false;
    const unsigned char *p = d->cache + offset;
    *value = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    return true;
}

/* Longer than any type, pattern or namespace: a string that runs on is not
 * read, which keeps the cost of each lookup bounded whatever the cache
 * holds. */
const size_t max_cache_string = 4096;

/* The NUL-terminated string at offset, or null when it runs off the end
 * or is longer than any type, pattern or namespace. */
inline const char *cache_str(const struct mime_dir *d, uint32_t offset)
{
    if (offset >= d->cache_size)
        return nullptr;
    size_t left = d->cache_size - offset;
    if (!memchr(d->cache + offset, 0, left < max_cache_string ? left : max_cache_string))
        return nullptr;
    return (const char *)d->cache + offset;
}

/* A list of count records of size bytes at offset, all inside the cache. */
inline bool cache_records(const struct mime_dir *d, uint32_t offset, uint32_t count, size_t size)
{
    return offset <= d->cache_size && (d->cache_size - offset) / size >= count;
}

/* A match of the magic list: its priority, type and matchlets. */
inline bool cache_magic_entry(const struct mime_dir *d, uint32_t match, uint32_t *priority,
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
inline bool cache_nomagic(const struct mime_dir *d, uint32_t count, uint32_t first)
{
    uint32_t len, value;
    return count == 1 && cache_u32(d, first + 12, &len) && cache_u32(d, first + 16, &value) &&
           len == 11 && cache_records(d, value, 11, 1) &&
           !memcmp(d->cache + value, "__NOMAGIC__", 11);
}

/* Maps folder/mime.cache when it is a regular file of a version this
 * reader knows, and none of the files it is made from is newer. */
void open_cache(struct mime_dir *d);
/* A list that starts with its count (and skip bytes more): the count and
 * where the records are. */
bool cache_list(const struct mime_dir *d, int header, size_t skip, size_t size, uint32_t *count,
                uint32_t *records);
/* What the cache's literals, suffix tree and globs of directory dir say of
 * a name. */
void cache_globs(const struct shell_mime_db *db, int dir, const struct name_chars *nc,
                 struct glob_best *best);
/* The types that the cache's __NOGLOBS__ entries name. */
void cache_noglobs(struct mime_dir *d);
/* The extent of the cache's magic and the types it drops. */
void read_cache_magic(struct mime_dir *d);

/* ---- The text files (mime_text.cpp). ---- */

void read_globs(struct mime_dir *d);
/* An aliases or subclasses file: its "first second" lines. */
void read_pairs(struct mime_dir *d, const char *file, struct pair_file *pairs);
void read_magic(struct mime_dir *d);
void read_namespaces(struct mime_dir *d);

}  // namespace mime

#endif
