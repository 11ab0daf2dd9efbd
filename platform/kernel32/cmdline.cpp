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

#include <stdlib.h>

namespace {

/* One pass over the text. With out and strings null it only counts, so the
 * caller can size one block exactly; otherwise it fills both. */
struct split_state {
    WCHAR **out;
    WCHAR *strings;
    int argc;
    size_t chars; /* characters written or counted, terminators included */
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

void begin_word(split_state *s)
{
    if (s->out)
        s->out[s->argc] = s->strings + s->chars;
    s->argc++;
}

const WCHAR *split_program_name(split_state *s, const WCHAR *p)
{
    bool quoted = false;
    begin_word(s);
    for (; *p && (quoted || !is_blank(*p)); ++p) {
        if (*p == '"')
            quoted = !quoted;
        else
            emit(s, *p);
    }
    emit(s, 0);
    return p;
}

const WCHAR *split_one_argument(split_state *s, const WCHAR *p)
{
    bool quoted = false;
    begin_word(s);
    for (;;) {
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
    emit(s, 0);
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
        emit(s, 0);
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

}  // namespace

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
