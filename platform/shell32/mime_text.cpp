/* The text files of a data directory's mime/ folder, for where there is no
 * usable cache: globs2, aliases, subclasses, magic and XMLnamespaces. Each
 * is read whole and cut into strings in place; a line that is not
 * understood is passed over. */

#include "mime_db.h"

#include <stdlib.h>
#include <strings.h>

#include <hosted/error.h>
#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace mime {

namespace {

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

struct pairs_reader {
    struct mime_dir *d;
    const char *file;
    struct pair_file *pairs;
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
    if (push((void **)&r->pairs->pairs, &r->pairs->count, &r->capacity, sizeof(entry), &entry))
        return true;
    WARN("out of memory reading %s of %s\n", r->file, debugstr_a(r->d->folder));
    r->d->failure = ERROR_NOT_ENOUGH_MEMORY;
    return false;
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

struct magic_reader {
    struct mime_dir *d;
    int rule_capacity, matchlet_capacity, nomagic_capacity;
    struct magic_rule *rule; /* the rule being read; null after a header not understood */
    int skip_below;          /* the indent of a line not understood: its children go too */
};

/* A rule's header line, "[priority:type]\n", at *p (a '['). One not
 * understood leaves no rule, and the matchlets under it go. *p is past the
 * line; false when there is no memory. */
bool read_rule_header(struct magic_reader *r, const unsigned char **p, const unsigned char *end)
{
    struct mime_dir *d = r->d;
    const unsigned char *s = *p + 1;
    unsigned priority;
    const unsigned char *colon = (const unsigned char *)memchr(s, ':', (size_t)(end - s));
    const unsigned char *close =
        colon ? (const unsigned char *)memchr(colon, ']', (size_t)(end - colon)) : nullptr;
    r->rule = nullptr;
    r->skip_below = -1;
    if (close && read_number(&s, end, 100, &priority) && s == colon && close > colon + 1 &&
        close + 1 < end && close[1] == '\n' && !memchr(colon, '\n', (size_t)(close - colon))) {
        *(char *)close = 0;
        struct magic_rule rule = {(const char *)colon + 1, (int)priority, d->matchlet_count, 0,
                                  false};
        if (!push((void **)&d->rules, &d->rule_count, &r->rule_capacity, sizeof(rule), &rule))
            return false;
        r->rule = &d->rules[d->rule_count - 1];
        *p = close + 2;
        return true;
    }
    for (s = *p; s < end && *s != '\n';)
        s++;
    *p = s < end ? s + 1 : s;
    return true;
}

/* Adds a matchlet line (understood: ok) to the rule being read, unless it
 * belongs to none, lies under a line not understood or skips a level. False
 * when there is no memory. */
bool add_matchlet(struct magic_reader *r, const struct matchlet *m, bool ok)
{
    struct mime_dir *d = r->d;
    struct magic_rule *rule = r->rule;
    if (!rule || (r->skip_below >= 0 && m->indent > r->skip_below))
        return true;
    r->skip_below = -1;
    if (!ok) {
        r->skip_below = m->indent;
        return true;
    }
    if (rule->count ? m->indent > d->matchlets[d->matchlet_count - 1].indent + 1 : m->indent)
        return true;
    if (m->indent == 0 && m->len == 11 && !memcmp(m->value, "__NOMAGIC__", 11)) {
        rule->nomagic = true;
        return push((void **)&d->nomagic, &d->nomagic_count, &r->nomagic_capacity,
                    sizeof(rule->type), &rule->type);
    }
    if (!push((void **)&d->matchlets, &d->matchlet_count, &r->matchlet_capacity, sizeof(*m), m))
        return false;
    rule->count++;
    size_t reach = (size_t)m->start + m->range + m->len;
    if (reach > d->extent)
        d->extent = reach;
    return true;
}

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

}  // namespace

void read_globs(struct mime_dir *d)
{
    d->globs_read = true;
    d->globs_data = read_text(d, "globs2", false, nullptr);
    struct globs_reader r = {d, 0, 0, nullptr, 0, 0};
    each_line(d->globs_data, glob_line, &r);
    free(r.cs);
}

void read_pairs(struct mime_dir *d, const char *file, struct pair_file *pairs)
{
    pairs->read = true;
    pairs->data = read_text(d, file, false, nullptr);
    struct pairs_reader r = {d, file, pairs, 0};
    each_line(pairs->data, pair_line, &r);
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
    struct magic_reader r = {d, 0, 0, 0, nullptr, -1};
    bool stored = true;
    while (stored && p < end) {
        if (*p == '[') {
            stored = read_rule_header(&r, &p, end);
            continue;
        }
        struct matchlet m;
        bool ok = parse_matchlet(&p, end, &m);
        stored = add_matchlet(&r, &m, ok);
    }
    if (!stored) {
        WARN("out of memory reading the magic of %s\n", debugstr_a(d->folder));
        d->failure = ERROR_NOT_ENOUGH_MEMORY;
    }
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

}  // namespace mime
