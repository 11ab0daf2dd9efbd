/* Command-line splitting on the hosted platform.
 *
 * The program name ends at the first space or tab outside quotation marks;
 * its quotation marks only toggle and its backslashes are literal, as the
 * loader treats a module name.
 *
 * The arguments follow the C runtime rule, in its modern form (the one the
 * runtime has used since 2008): 2n backslashes and a quotation mark give n
 * backslashes and toggle quoting; 2n+1 backslashes and a quotation mark give
 * n backslashes and a literal mark; backslashes before anything else are
 * literal; inside a quoted stretch a doubled quotation mark ("") gives one
 * literal mark and the stretch goes on. */

#include <hosted/cmdline.h>
#include <hosted/text.h>

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* One pass over the text. With out and strings null it only counts, so the
 * caller can size one block exactly; otherwise it fills both. With scratch
 * set, strings holds one word at a time (longest + 1 characters) and
 * word_end takes each word as it ends. */
struct split_state {
    WCHAR **out;
    WCHAR *strings;
    int argc;
    size_t chars; /* characters written or counted, terminators included */
    size_t word_start;
    size_t longest;
    bool scratch;
    void (*word_end)(split_state *s, const WCHAR *word, size_t len);
    void *context;
};

bool is_blank(WCHAR c)
{
    return c == ' ' || c == '\t';
}

void emit(split_state *s, WCHAR c)
{
    if (s->strings)
        s->strings[s->chars] = c;
    s->chars++;
}

/* A stretch that no rule changes, as it stands: most of a long command
 * line is such stretches. */
void emit_run(split_state *s, const WCHAR *run, size_t n)
{
    if (s->strings && n)
        memcpy(s->strings + s->chars, run, n * sizeof(WCHAR));
    s->chars += n;
}

void begin_word(split_state *s)
{
    if (s->scratch)
        s->chars = 0;
    s->word_start = s->chars;
    if (s->out)
        s->out[s->argc] = s->strings + s->chars;
    s->argc++;
}

void end_word(split_state *s)
{
    emit(s, 0);
    size_t len = s->chars - s->word_start - 1;
    if (len > s->longest)
        s->longest = len;
    if (s->word_end)
        s->word_end(s, s->strings + s->word_start, len);
}

const WCHAR *split_program_name(split_state *s, const WCHAR *p)
{
    bool quoted = false;
    begin_word(s);
    while (*p && (quoted || !is_blank(*p))) {
        const WCHAR *run = p;
        while (*p && *p != '"' && (quoted || !is_blank(*p)))
            ++p;
        emit_run(s, run, (size_t)(p - run));
        if (*p == '"') {
            quoted = !quoted;
            ++p;
        }
    }
    end_word(s);
    return p;
}

enum argument_stop_class { STOP_ANYWHERE = 1, STOP_UNQUOTED = 2 };

/* What ends a stretch of an argument that no rule changes: the end, a
 * backslash or a quotation mark anywhere, a blank outside quotation marks. */
unsigned argument_stop(WCHAR c)
{
    if (c > '\\')
        return 0;
    switch (c) {
    case 0:
    case '"':
    case '\\': return STOP_ANYWHERE;
    case ' ':
    case '\t': return STOP_UNQUOTED;
    default: return 0;
    }
}

const WCHAR *split_one_argument(split_state *s, const WCHAR *p)
{
    bool quoted = false;
    begin_word(s);
    for (;;) {
        const WCHAR *run = p;
        const unsigned stops = quoted ? STOP_ANYWHERE : STOP_ANYWHERE | STOP_UNQUOTED;
        while (!(argument_stop(*p) & stops))
            ++p;
        emit_run(s, run, (size_t)(p - run));

        size_t slashes = 0;
        bool copy = true;
        while (*p == '\\') {
            ++p;
            ++slashes;
        }
        if (*p == '"') {
            if (slashes % 2 == 0) {
                if (quoted && p[1] == '"')
                    ++p; /* "" inside quotes: one literal mark, still quoted */
                else {
                    copy = false;
                    quoted = !quoted;
                }
            }
            slashes /= 2;
        }
        while (slashes--)
            emit(s, '\\');
        if (!*p || (!quoted && is_blank(*p)))
            break;
        if (copy)
            emit(s, *p);
        ++p;
    }
    end_word(s);
    return p;
}

void split_arguments(split_state *s, const WCHAR *p)
{
    for (;;) {
        while (is_blank(*p))
            ++p;
        if (!*p)
            break;
        p = split_one_argument(s, p);
    }
}

/* The length of app when text begins with it in quotation marks as a word
 * of its own, else 0. */
size_t quoted_app_length(const WCHAR *text, const WCHAR *app)
{
    if (!app || !*app || text[0] != '"')
        return 0;
    size_t n = 0;
    while (app[n] && text[n + 1] == app[n])
        ++n;
    if (app[n] || text[n + 1] != '"' || (text[n + 2] && !is_blank(text[n + 2])))
        return 0;
    return n;
}

void split(split_state *s, const WCHAR *text, bool with_program_name, const WCHAR *app)
{
    size_t app_len = with_program_name ? quoted_app_length(text, app) : 0;
    if (app_len) {
        /* A quotation mark in the name would end the quoted stretch early
         * by the program-name rule; the caller put the name there whole. */
        begin_word(s);
        for (size_t i = 0; i < app_len; ++i)
            emit(s, app[i]);
        end_word(s);
        text += app_len + 2;
    } else if (with_program_name)
        text = split_program_name(s, text);
    split_arguments(s, text);
    if (s->out)
        s->out[s->argc] = nullptr;
}

WCHAR **split_into_block(const WCHAR *text, int *argc, bool with_program_name,
                         const WCHAR *app = nullptr)
{
    static const WCHAR empty[1] = {0};
    if (!text)
        text = empty;

    split_state count = {};
    split(&count, text, with_program_name, app);

    size_t vector_bytes = (size_t)(count.argc + 1) * sizeof(WCHAR *);
    char *block = (char *)malloc(vector_bytes + count.chars * sizeof(WCHAR));
    if (!block)
        return nullptr;

    split_state fill = {};
    fill.out = (WCHAR **)block;
    fill.strings = (WCHAR *)(block + vector_bytes);
    split(&fill, text, with_program_name, app);
    if (argc)
        *argc = fill.argc;
    return fill.out;
}

/* The byte vector being filled. */
struct byte_words {
    char **vector;
    char *at;
    size_t bytes; /* left in the block */
    WCHAR *first;
    bool failed;
    char *const *shared;     /* strings a word may point to instead of a copy */
    ptrdiff_t shared_offset; /* shared's index of word 0 */
    int shared_count;
};

/* The string of shared at a word's place, when it holds the word's bytes. */
char *shared_word(const byte_words *w, int index, const char *bytes)
{
    ptrdiff_t k = index + w->shared_offset;
    if (!w->shared || index == 0 || k < 0 || k >= w->shared_count || strcmp(w->shared[k], bytes))
        return nullptr;
    return w->shared[k];
}

void fill_word(split_state *s, const WCHAR *word, size_t len)
{
    byte_words *w = (byte_words *)s->context;
    if (s->argc == 1) {
        if (!(w->first = (WCHAR *)malloc((len + 1) * sizeof(WCHAR))))
            w->failed = true;
        else
            memcpy(w->first, word, (len + 1) * sizeof(WCHAR));
    }
    int n = host_bytes_from_wide_buf(word, (int)len, w->at,
                                     w->bytes > INT_MAX ? INT_MAX : (int)w->bytes);
    if (n < 0) {
        w->failed = true;
        n = 0;
        w->at[0] = 0;
    }
    /* A shared word leaves its place in the block to the next word: the
     * pages of words that are all shared are never touched. */
    if (char *same = shared_word(w, s->argc - 1, w->at)) {
        w->vector[s->argc - 1] = same;
        return;
    }
    w->vector[s->argc - 1] = w->at;
    w->at += n + 1;
    w->bytes -= (size_t)n + 1;
}

}  // namespace

char **host_split_command_line_bytes(const WCHAR *app, const WCHAR *cmdline, int *argc,
                                     WCHAR **first, char *const *shared, int shared_count)
{
    static const WCHAR empty[1] = {0};
    const WCHAR *text = cmdline ? cmdline : empty;
    byte_words words = {};

    *first = nullptr;
    split_state count = {};
    split(&count, text, true, app);
    words.shared = shared;
    words.shared_count = shared_count;
    words.shared_offset = (ptrdiff_t)shared_count - count.argc;

    /* No unit takes more than three bytes, so the block is sized without a
     * pass that converts every word: a large block is mapped a page at a
     * time as it is written, and the room that the bytes do not take, or
     * that shared words leave, is never touched. */
    size_t head = (size_t)(count.argc + 1) * sizeof(char *);
    if (count.chars > (SIZE_MAX - head) / 3)
        return nullptr;
    words.bytes = 3 * count.chars;
    WCHAR *scratch = (WCHAR *)malloc((count.longest + 1) * sizeof(WCHAR));
    if (!scratch)
        return nullptr;
    char *block = (char *)malloc(head + words.bytes);
    if (block) {
        words.vector = (char **)block;
        words.at = block + head;
        split_state fill = {};
        fill.strings = scratch;
        fill.scratch = true;
        fill.word_end = fill_word;
        fill.context = &words;
        split(&fill, text, true, app);
        words.vector[count.argc] = nullptr;
        *argc = count.argc;
    }
    free(scratch);
    if (!block || words.failed) {
        free(block);
        free(words.first);
        *first = nullptr;
        return nullptr;
    }
    *first = words.first;
    return words.vector;
}

WCHAR **host_split_command_line(const WCHAR *cmdline, int *argc)
{
    return split_into_block(cmdline, argc, true);
}

WCHAR **host_split_arguments(const WCHAR *params, int *argc)
{
    return split_into_block(params, argc, false);
}

WCHAR **host_split_command_line_of(const WCHAR *app, const WCHAR *cmdline, int *argc)
{
    return split_into_block(cmdline, argc, true, app);
}
