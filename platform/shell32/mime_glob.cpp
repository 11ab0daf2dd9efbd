/* Globs: file names matched against the patterns of the shared-mime-info
 * database, with case ignored unless a glob says otherwise, and the best of
 * the globs that match chosen by the rules of the database. */

#include "mime_db.h"

#include <stdlib.h>
#include <strings.h>

#include <hosted/text.h>

namespace mime {

namespace {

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
    // C0 and C1 could only begin overlong forms and F5 upward would pass U+10FFFF, so these bytes
    // are bad at once; the subtler cases wait for the decoded value below.
    if (c >= 0xc2 && c <= 0xdf)
        extra = 1, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef)
        extra = 2, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4)
        extra = 3, cp = c & 0x07;
    else
        goto bad;
    // The terminating NUL fails this test too, so a sequence cut short by the end of the string is
    // never read past.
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
    // Byte E9 alone gives U+DCE9. Encoded surrogates are refused above, so no valid sequence
    // yields the same value.
    return 0xdc00 | c;
}

bool in_range(unsigned c, unsigned lo, unsigned hi, bool case_sensitive)
{
    if (c >= lo && c <= hi)
        return true;
    // Both ends are folded along with c: 'C' falls in [a-f] because 43 lies between 41 and 46.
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
    // The loop runs on after a hit, since the caller needs the position past the ']'.
    while (*p && (*p != ']' || first)) {
        first = false;
        unsigned lo = next_char(&p), hi = lo;
        // A '-' right before the ']' is literal: [a-] matches 'a' or '-'.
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

// Decodes the name once for all the globs. The caller frees nc->chars. A character takes at least
// one byte, so strlen is room enough, and the extra element keeps the size above zero for an empty
// name.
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

/* Heaviest first; equal weights keep the database's order. */
void order_by_weight(struct glob_best *best)
{
    for (int i = 1; i < best->count; i++) {
        struct glob_hit hit = best->hits[i];
        int j = i;
        // The strict comparison keeps equal weights in place: 50, 80, 50 becomes 80, 50, 50 with
        // the two 50s in their old order.
        for (; j > 0 && best->hits[j - 1].weight < hit.weight; j--)
            best->hits[j] = best->hits[j - 1];
        best->hits[j] = hit;
    }
}

/* What the globs of directory dir's globs2 say of a name. */
void text_globs(const struct shell_mime_db *db, int dir, const struct name_chars *nc,
                struct glob_best *best)
{
    const struct mime_dir *d = &db->dirs[dir];
    for (int i = 0; i < d->glob_count; i++) {
        // The length of a suffix glob counts its '*'. "*.gz" has length 4, so its last 3
        // characters are compared with "a.gz" from index 1; a name shorter than the suffix is
        // ruled out first, which keeps that index from going negative.
        const struct glob *g = &d->globs[i];
        int how;
        if (g->kind == GLOB_LITERAL)
            how = compare_chars(g->pattern, nc, 0);
        else if (g->kind == GLOB_SUFFIX)
            how = g->length - 1 <= nc->count
                      ? compare_chars(g->pattern + 1, nc, nc->count - (g->length - 1))
                      : 0;
        else
            how = shell_glob_match(g->pattern, nc->name, TRUE)                            ? 2
                  : (!g->case_sensitive && shell_glob_match(g->pattern, nc->name, FALSE)) ? 1
                                                                                          : 0;
        // how is 2 for an exact match, 1 for one that needed case ignored and 0 for none.
        if (!how || (g->case_sensitive && how != 2))
            continue;
        // Indexed by g->kind, so the order here must follow the values of enum glob_kind.
        static const int ranks[] = {RANK_LITERAL, RANK_SUFFIX, RANK_COMPLEX};
        struct glob_hit hit = {g->type, g->weight, g->length, ranks[g->kind]};
        consider(db, best, dir, &hit);
    }
}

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

}  // namespace

// Folds to upper case. Characters past U+FFFF do not fit the WCHAR and stay as they are, so they
// match only exactly.
unsigned fold(unsigned c)
{
    return c < 0x10000 ? (unsigned)host_towupper((WCHAR)c) : c;
}

// Counts with the same decoder as decode_name, which makes glob lengths comparable with name_chars
// counts.
int char_count(const char *s)
{
    int n = 0;
    while (*s) {
        next_char(&s);
        n++;
    }
    return n;
}

// Compares the whole pattern, without wildcards, with the name from index at to its end. Returns 2
// when exact, 1 when equal with case ignored, 0 otherwise; at must not be negative.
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

void consider(const struct shell_mime_db *db, struct glob_best *best, int dir,
              const struct glob_hit *hit)
{
    if (dropped(db, hit->type, dir, false))
        return;
    /* The length of a pattern with other wildcards says nothing of how
     * much of the name it fits: those all stay. */
    int length = hit->rank == RANK_COMPLEX ? 0 : hit->length;
    if (best->count) {
        // Rank decides first, then length: "*.tar.gz" (8) beats "*.gz" (4) for "a.tar.gz". A worse
        // hit is ignored, a better one empties the list and a tie joins it.
        int order = hit->rank != best->rank ? hit->rank - best->rank : length - best->length;
        if (order < 0)
            return;
        if (order > 0)
            best->count = 0;
    }
    best->rank = hit->rank;
    best->length = length;
    // A type is listed once, with the greatest weight among its tied globs.
    for (int i = 0; i < best->count; i++)
        if (!strcasecmp(best->hits[i].type, hit->type)) {
            if (hit->weight > best->hits[i].weight)
                best->hits[i].weight = hit->weight;
            return;
        }
    if (best->count < SHELL_MIME_MAX_CONFLICT)
        best->hits[best->count++] = *hit;
}

}  // namespace mime

using namespace mime;

// Matches the whole name in one loop, going back only to the latest '*'. Earlier ones need no
// retry, because the latest can take up whatever they would have.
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
        // Stars at the end of the pattern were already stepped over, so any pattern left here
        // needs a character that the name lacks.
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
                // Also reached by a '[' without its ']', which then stands for itself.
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
        // The star takes one more whole character and the rest of the pattern starts over. With
        // "*.gz" and "a.gz.gz", the first ".gz" uses up the pattern too early, and retries go on
        // until the star holds "a.gz".
        next_char(&star_n);
        n = star_n;
        p = star_p;
    }
}

void shell_mime_globs(struct shell_mime_db *db, const char *name,
                      struct shell_mime_glob_match *match)
{
    // Cleared before anything can fail, so the caller finds an empty list when memory runs out.
    match->count = 0;
    struct name_chars nc;
    if (!decode_name(name, &nc)) {
        db->failure = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    // Has to precede the loop, as text_globs uses the loaded lists without checking globs_read.
    ensure_globs(db);
    struct glob_best best = {};
    for (int dir = 0; dir < db->count; dir++) {
        if (db->dirs[dir].cache)
            cache_globs(db, dir, &nc, &best);
        else
            text_globs(db, dir, &nc, &best);
    }
    free(nc.chars);
    // Sorted before the names are resolved, so match->types runs from the heaviest down and a
    // repeated type keeps its heaviest place.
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
    // Null stands for no match, for a conflict, even between unequal weights, and for lack of
    // memory; shell_mime_globs gives the candidates themselves.
    return match.count == 1 ? match.types[0] : nullptr;
}
