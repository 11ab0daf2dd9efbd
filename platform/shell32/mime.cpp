/* The shared-mime-info database: globs2 for the type of a name, aliases for
 * canonical names, subclasses for parent types. The files are read whole,
 * cut into strings in place and kept for the life of the database. */

#include <hosted/shell_mime.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <hosted/text.h>

namespace {

struct glob {
    const char *type;
    const char *pattern;
    int weight;
    int length; /* characters, for the longest-pattern rule */
    bool case_sensitive;
    bool literal;
};

struct pair {
    const char *first;
    const char *second;
};

/* A type whose globs a more important directory dropped with __NOGLOBS__. */
struct noglobs {
    const char *type;
    int dir;
};

}  // namespace

struct shell_mime_db {
    char **buffers;
    int buffer_count, buffer_capacity;
    struct glob *globs;
    int glob_count, glob_capacity;
    struct pair *aliases;
    int alias_count, alias_capacity;
    struct pair *subclasses;
    int subclass_count, subclass_capacity;
    struct noglobs *noglobs;
    int noglobs_count, noglobs_capacity;
};

namespace {

/* Appends one element of size bytes to a realloc'd array. */
bool push(void **array, int *count, int *capacity, size_t size, const void *item)
{
    if (*count == *capacity)
    {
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
    if (c < 0x80)
    {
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
    for (int i = 1; i <= extra; i++)
    {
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
    while (*p && (*p != ']' || first))
    {
        first = false;
        unsigned lo = next_char(&p), hi = lo;
        if (*p == '-' && p[1] && p[1] != ']')
        {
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
    while (*s)
    {
        next_char(&s);
        n++;
    }
    return n;
}

bool is_noglobs(const struct shell_mime_db *db, const char *type, int dir)
{
    for (int i = 0; i < db->noglobs_count; i++)
        if (db->noglobs[i].dir < dir && !strcasecmp(db->noglobs[i].type, type))
            return true;
    return false;
}

/* "weight:type:pattern[:flags]" */
bool parse_glob_line(struct shell_mime_db *db, char *line, int dir)
{
    char *fields[4] = {line, nullptr, nullptr, nullptr};
    int n = 1;
    for (char *p = line; *p && n < 4; p++)
        if (*p == ':')
        {
            *p = 0;
            fields[n++] = p + 1;
        }
    if (n < 3 || !*fields[1] || !*fields[2])
        return true;
    if (char *colon = fields[3] ? strchr(fields[3], ':') : nullptr)
        *colon = 0;

    if (!strcmp(fields[2], "__NOGLOBS__"))
    {
        struct noglobs entry = {fields[1], dir};
        return push((void **)&db->noglobs, &db->noglobs_count, &db->noglobs_capacity,
                    sizeof(entry), &entry);
    }
    if (is_noglobs(db, fields[1], dir))
        return true;

    struct glob g;
    char *end;
    long weight = strtol(fields[0], &end, 10);
    g.weight = (end == fields[0] || *end || weight < 0 || weight > 100) ? 50 : (int)weight;
    g.type = fields[1];
    g.pattern = fields[2];
    g.length = char_count(fields[2]);
    g.literal = !strpbrk(fields[2], "*?[");
    g.case_sensitive = false;
    for (char *flag = fields[3]; flag && *flag;)
    {
        char *comma = strchr(flag, ',');
        size_t len = comma ? (size_t)(comma - flag) : strlen(flag);
        if (len == 2 && !strncmp(flag, "cs", 2))
            g.case_sensitive = true;
        flag = comma ? comma + 1 : flag + len;
    }
    return push((void **)&db->globs, &db->glob_count, &db->glob_capacity, sizeof(g), &g);
}

/* "first second" lines of aliases and subclasses. */
bool parse_pair_line(char *line, struct pair **array, int *count, int *capacity)
{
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
    return push((void **)array, count, capacity, sizeof(entry), &entry);
}

enum mime_file { GLOBS2, ALIASES, SUBCLASSES };

/* A file that cannot be read is as good as absent. */
bool load_file(struct shell_mime_db *db, const char *dir, enum mime_file which, int dir_index)
{
    static const char *const names[] = {"/mime/globs2", "/mime/aliases", "/mime/subclasses"};
    char *path = shell_concat(dir, names[which], nullptr, nullptr);
    if (!path)
        return false;
    char *data;
    DWORD err = shell_read_file(path, &data, nullptr);
    free(path);
    if (err)
        return err != ERROR_NOT_ENOUGH_MEMORY;
    if (!push((void **)&db->buffers, &db->buffer_count, &db->buffer_capacity, sizeof(data), &data))
    {
        free(data);
        return false;
    }
    bool ok = true;
    for (char *line = data; line && *line && ok;)
    {
        char *next = strchr(line, '\n');
        if (next)
            *next++ = 0;
        line[strcspn(line, "\r")] = 0;
        if (*line && *line != '#')
        {
            if (which == GLOBS2)
                ok = parse_glob_line(db, line, dir_index);
            else if (which == ALIASES)
                ok = parse_pair_line(line, &db->aliases, &db->alias_count, &db->alias_capacity);
            else
                ok = parse_pair_line(line, &db->subclasses, &db->subclass_count,
                                     &db->subclass_capacity);
        }
        line = next;
    }
    return ok;
}

/* How well a glob matched: a literal name before a pattern; a match of
 * the name as written before one that needed case folding (so main.C finds
 * the case-sensitive *.C before *.c); then weight, then length. */
struct rank {
    const struct glob *glob;
    bool exact_case;
};

bool better(const struct rank *r, const struct rank *best)
{
    const struct glob *g = r->glob, *b = best->glob;
    if (!b)
        return true;
    if (g->literal != b->literal)
        return g->literal;
    if (r->exact_case != best->exact_case)
        return r->exact_case;
    if (g->weight != b->weight)
        return g->weight > b->weight;
    return g->length > b->length;
}

bool is_text_type(const char *type)
{
    return !strncasecmp(type, "text/", 5) && strcasecmp(type, "text/plain");
}

}  // namespace

BOOL shell_glob_match(const char *pattern, const char *name, BOOL case_sensitive)
{
    const char *p = pattern, *n = name;
    const char *star_p = nullptr, *star_n = nullptr;
    for (;;)
    {
        if (*p == '*')
        {
            star_p = ++p;
            star_n = n;
            continue;
        }
        if (!*n)
            return !*p;
        if (*p)
        {
            const char *after_n = n, *after_p = p, *class_end;
            unsigned c = next_char(&after_n);
            bool ok;
            if (*p == '?')
                ok = true, after_p = p + 1;
            else if (*p == '[' && (class_end = match_class(p + 1, c, case_sensitive, &ok)))
                after_p = class_end;
            else
            {
                unsigned pc = next_char(&after_p);
                ok = pc == c || (!case_sensitive && fold(pc) == fold(c));
            }
            if (ok)
            {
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
    if (!db)
        return ERROR_NOT_ENOUGH_MEMORY;
    for (int i = 0; i < data_dirs->count; i++)
        for (int which = GLOBS2; which <= SUBCLASSES; which++)
            if (!load_file(db, data_dirs->items[i], (enum mime_file)which, i))
            {
                shell_mime_db_free(db);
                return ERROR_NOT_ENOUGH_MEMORY;
            }
    *out = db;
    return ERROR_SUCCESS;
}

void shell_mime_db_free(struct shell_mime_db *db)
{
    if (!db)
        return;
    for (int i = 0; i < db->buffer_count; i++)
        free(db->buffers[i]);
    free(db->buffers);
    free(db->globs);
    free(db->aliases);
    free(db->subclasses);
    free(db->noglobs);
    free(db);
}

const char *shell_mime_type_from_name(const struct shell_mime_db *db, const char *name)
{
    struct rank best = {nullptr, false};
    for (int i = 0; i < db->glob_count; i++)
    {
        struct rank r = {&db->globs[i], true};
        if (!shell_glob_match(r.glob->pattern, name, TRUE))
        {
            if (r.glob->case_sensitive || !shell_glob_match(r.glob->pattern, name, FALSE))
                continue;
            r.exact_case = false;
        }
        if (better(&r, &best))
            best = r;
    }
    return best.glob ? shell_mime_unalias(db, best.glob->type) : nullptr;
}

const char *shell_mime_unalias(const struct shell_mime_db *db, const char *type)
{
    for (int i = 0; i < db->alias_count; i++)
        if (!strcasecmp(db->aliases[i].first, type))
            return db->aliases[i].second;
    return type;
}

BOOL shell_mime_same(const struct shell_mime_db *db, const char *a, const char *b)
{
    return !strcasecmp(shell_mime_unalias(db, a), shell_mime_unalias(db, b));
}

DWORD shell_mime_parents(const struct shell_mime_db *db, const char *type,
                         BOOL with_octet_stream, struct shell_str_list *parents)
{
    struct shell_str_list seen = {};
    DWORD err = shell_str_list_add(&seen, shell_mime_unalias(db, type), -1);
    /* Breadth-first: seen doubles as the queue; parents get all but the
     * first. */
    for (int next = 0; !err && next < seen.count; next++)
    {
        const char *current = seen.items[next];
        const char *found[64];
        int nfound = 0;
        for (int i = 0; i < db->subclass_count && nfound < 63; i++)
            if (!strcasecmp(db->subclasses[i].first, current))
                found[nfound++] = shell_mime_unalias(db, db->subclasses[i].second);
        if (is_text_type(current))
            found[nfound++] = "text/plain";
        for (int i = 0; i < nfound && !err; i++)
        {
            bool known = false;
            for (int j = 0; j < seen.count && !known; j++)
                known = !strcasecmp(seen.items[j], found[i]);
            if (!known)
                err = shell_str_list_add(&seen, found[i], -1);
        }
    }
    const char *canonical = seen.count ? seen.items[0] : type;
    if (!err && with_octet_stream && strncasecmp(canonical, "inode/", 6))
    {
        bool known = false;
        for (int j = 0; j < seen.count && !known; j++)
            known = !strcasecmp(seen.items[j], "application/octet-stream");
        if (!known)
            err = shell_str_list_add(&seen, "application/octet-stream", -1);
    }
    for (int i = 1; i < seen.count && !err; i++)
        err = shell_str_list_add(parents, seen.items[i], -1);
    shell_str_list_free(&seen);
    return err;
}

BOOL shell_mime_looks_like_text(const char *bytes, size_t len)
{
    for (size_t i = 0; i < len; i++)
    {
        unsigned char c = (unsigned char)bytes[i];
        if (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\b' &&
            c != 0x1b)
            return FALSE;
        if (c == 0x7f)
            return FALSE;
    }
    return TRUE;
}
