/* Magic: the type of a file's first bytes by the rules of the database's
 * magic lists, and the test that tells text from binary data. */

#include "mime_db.h"

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace mime {

namespace {

/* Sniffing reads no more than this, whatever the rules ask. */
const size_t max_sniff = 256 * 1024;
/* Bounds on the work that a malformed cache or magic file can cause: the
 * nesting of matchlets, and the bytes they compare for one document (every
 * rule of the system's database together compares well under a
 * megabyte). */
const int max_nesting = 32;
const unsigned long long max_compared = 8u << 20;

struct sniff {
    const unsigned char *data;
    size_t size;
    long steps;
    /* Bytes that the matchlets may still compare: a value's length at
     * each offset of its range. */
    unsigned long long budget;
};

/* Whether value (under mask, compared as words of its word size) stands at
 * one of the range offsets from start. */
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

/* The best match so far: the highest priority, then the more important
 * directory, then the earlier rule. */
struct magic_best {
    const char *type;
    long priority;
};

void cache_magic(const struct shell_mime_db *db, int dir, struct sniff *s, struct magic_best *best)
{
    const struct mime_dir *d = &db->dirs[dir];
    uint32_t count, records;
    if (!cache_list(d, CACHE_MAGIC, 8, 16, &count, &records))
        return;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t priority, n, first;
        const char *type;
        /* The priority first: most matches cannot beat the best one so far,
         * and need nothing else read. */
        if (!cache_u32(d, records + 16 * i, &priority) || (long)priority <= best->priority ||
            !cache_magic_entry(d, records + 16 * i, &priority, &type, &n, &first) ||
            cache_nomagic(d, n, first) || dropped(db, type, dir, true))
            continue;
        if (cache_matchlets(d, n, first, 0, s))
            *best = {type, (long)priority};
    }
}

void text_magic(const struct shell_mime_db *db, int dir, struct sniff *s, struct magic_best *best)
{
    const struct mime_dir *d = &db->dirs[dir];
    for (int i = 0; i < d->rule_count; i++) {
        const struct magic_rule *r = &d->rules[i];
        if (r->priority <= best->priority || !r->count || dropped(db, r->type, dir, true))
            continue;
        if (text_matchlets(d, r->first, r->first + r->count, 0, s))
            *best = {r->type, r->priority};
    }
}

}  // namespace

}  // namespace mime

using namespace mime;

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
    struct magic_best best = {nullptr, -1};
    for (int dir = 0; dir < db->count; dir++) {
        if (db->dirs[dir].cache)
            cache_magic(db, dir, &s, &best);
        else
            text_magic(db, dir, &s, &best);
    }
    return best.type ? shell_mime_unalias(db, best.type) : nullptr;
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
