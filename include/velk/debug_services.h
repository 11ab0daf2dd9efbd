/* The debug services' own implementation: VELKDEBUG parsing, the channel
 * flags, the line header, the output and the ring of rendered strings.
 *
 * Two users compile it, each with its own state: the debug runtime, whose
 * fallbacks serve a program that finds no services to bind to, and the
 * hosted platform's ntdll, whose services serve the platform's own traces
 * without ever calling the runtime (which binds through the platform).
 * Before including it, a user declares nothing; after it, the user defines
 * the five functions declared below, through which the code here reaches
 * the system. The flags service that the header asks (for its own decision
 * and for the pid and timestamp channels) is the user's entry point of
 * that name, so that a bound service answers for it too. */
#ifndef VELK_DEBUG_SERVICES_H
#define VELK_DEBUG_SERVICES_H

#include <velk/debug.h>

#include <stdarg.h>
#include <string.h>

/* What the services take from the system for their state: the option
 * table's heap, the environment, the clock and the copies of the string
 * ring. Each is reached through this table, which a test replaces to
 * refuse memory, slow the option read down or count the copies. */
struct debug_system {
    void *(*heap_alloc)(SIZE_T size);
    void *(*heap_realloc)(void *mem, SIZE_T size);
    const char *(*get_env)(const char *name);
    DWORD (*tick_count)(void);
    char *(*copy_string)(const char *str);
    void (*free_string)(void *mem);
};

/* Defined by the user. */
static const struct debug_system *debug_system_calls(void);
static DWORD debug_thread_id(void);
static DWORD debug_process_id(void);
/* Writes len bytes of text to the diagnostics; returns the count written. */
static int debug_write(const char *text, size_t len);

static const char *const debug_classes[] = {"fixme", "err", "warn", "trace"};
enum { nb_debug_classes = sizeof(debug_classes) / sizeof(debug_classes[0]) };

#define CLASS_BIT(cls) ((unsigned char)(1u << (cls)))

VELK_DECLARE_DEBUG_CHANNEL(pid);
VELK_DECLARE_DEBUG_CHANNEL(timestamp);

static unsigned char default_flags = CLASS_BIT(__VELK_DBCL_FIXME) | CLASS_BIT(__VELK_DBCL_ERR);
static int nb_debug_options = -1;
static int options_size = 0;
static struct __velk_debug_channel *debug_options;

/* The option string is read once. The first query claims the parse; a query
 * that arrives while it runs waits for it, since the table is being built. */
enum { OPTIONS_UNREAD = -1, OPTIONS_CLAIMED = 0, OPTIONS_DONE = 1 };
static LONG volatile options_state = OPTIONS_UNREAD;

/* A thread id: the thread whose last output did not end in a newline. */
static LONG volatile partial_line_tid;

enum { nb_ring_slots = 32 };
static void *volatile list[nb_ring_slots];
static LONG volatile pos;

/* Full-barrier operations, the compiler's own, so that nothing here calls
 * a system library for them. */
static LONG debug_load(LONG volatile *value)
{
    return __atomic_load_n(value, __ATOMIC_SEQ_CST);
}

static void debug_store(LONG volatile *value, LONG to)
{
    __atomic_store_n(value, to, __ATOMIC_SEQ_CST);
}

static BOOL debug_claim(LONG volatile *value, LONG from, LONG to)
{
    return __atomic_compare_exchange_n(value, &from, to, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

/* Binary search by name; on a miss *index is where the name would go. */
static BOOL find_option(const char *name, int *index)
{
    int min = 0, max = nb_debug_options - 1;

    while (min <= max) {
        int mid = (min + max) / 2;
        int r = strncmp(name, debug_options[mid].name, sizeof(debug_options[mid].name));

        if (!r) {
            *index = mid;
            return TRUE;
        }
        if (r < 0)
            max = mid - 1;
        else
            min = mid + 1;
    }
    *index = min;
    return FALSE;
}

/* Leaves the table and its size as they were when the heap refuses. */
static BOOL grow_options(void)
{
    int new_size = options_size * 2 > 16 ? options_size * 2 : 16;
    void *table;

    if (options_size > 0x10000000)
        return FALSE;
    if (!debug_options)
        table = debug_system_calls()->heap_alloc(new_size * sizeof(*debug_options));
    else
        table =
            debug_system_calls()->heap_realloc(debug_options, new_size * sizeof(*debug_options));
    if (!table)
        return FALSE;
    debug_options = (struct __velk_debug_channel *)table;
    options_size = new_size;
    return TRUE;
}

static void add_option(const char *name, unsigned char set, unsigned char clear)
{
    struct __velk_debug_channel *entry;
    size_t len = strlen(name);
    int index;

    if (len >= sizeof(entry->name))
        return;
    if (find_option(name, &index)) {
        debug_options[index].flags = (debug_options[index].flags & ~clear) | set;
        return;
    }
    if (nb_debug_options >= options_size && !grow_options())
        return;

    entry = debug_options + index;
    memmove(entry + 1, entry, (nb_debug_options - index) * sizeof(*entry));
    memset(entry->name, 0, sizeof(entry->name));
    memcpy(entry->name, name, len + 1);
    entry->flags = (default_flags & ~clear) | set;
    nb_debug_options++;
}

/* One comma-separated item: [class]{+|-}name, or a bare name for +name. */
static void parse_option_item(char *item)
{
    unsigned char set = 0xff, clear = 0;
    char *sign = strpbrk(item, "+-");
    const char *name = item;

    if (sign) {
        name = sign + 1;
        if (sign == item) {
            if (*sign == '-') {
                set = 0;
                clear = 0xff;
            }
        } else {
            size_t len = sign - item;
            int cls;

            for (cls = 0; cls < nb_debug_classes; cls++)
                if (strlen(debug_classes[cls]) == len && !memcmp(debug_classes[cls], item, len))
                    break;
            if (cls == nb_debug_classes)
                return;
            set = *sign == '+' ? CLASS_BIT(cls) : 0;
            clear = *sign == '-' ? CLASS_BIT(cls) : 0;
        }
    }
    if (!*name)
        return;
    if (!strcmp(name, "all"))
        default_flags = (default_flags & ~clear) | set;
    else
        add_option(name, set, clear);
}

static void parse_options(const char *str)
{
    char *options = debug_system_calls()->copy_string(str);
    char *item, *next;

    if (!options)
        return;
    for (item = options; item; item = next) {
        if ((next = strchr(item, ',')))
            *next++ = 0;
        parse_option_item(item);
    }
    debug_system_calls()->free_string(options);
}

static void init_options(void)
{
    const char *str;

    if (!debug_claim(&options_state, OPTIONS_UNREAD, OPTIONS_CLAIMED)) {
        while (debug_load(&options_state) != OPTIONS_DONE)
            ;
        return;
    }
    str = debug_system_calls()->get_env("VELKDEBUG");
    nb_debug_options = 0;
    if (str)
        parse_options(str);
    debug_store(&options_state, OPTIONS_DONE);
}

static unsigned char __cdecl fallback__velk_dbg_get_channel_flags(
    struct __velk_debug_channel *channel)
{
    int index;

    /* A full-barrier read: the table must be seen as the parse left it. */
    if (debug_load(&options_state) != OPTIONS_DONE)
        init_options();
    if (find_option(channel->name, &index))
        return debug_options[index].flags;
    if (channel->flags & CLASS_BIT(__VELK_DBCL_INIT))
        channel->flags = default_flags;
    return default_flags;
}

/* Appends one header field, cut so that it and the terminator fit before
 * end; returns the new end of the text. */
static char *append_field(char *text, char *end, const char *format, ...)
{
    size_t room = end - text;
    va_list args;
    int len;

    if (room < 2)
        return text;
    va_start(args, format);
    len = _vsnprintf(text, room - 1, format, args);
    va_end(args);
    /* _vsnprintf gives -1 and no terminator when the text was cut. */
    if (len < 0 || (size_t)len > room - 1)
        len = (int)(room - 1);
    text[len] = 0;
    return text + len;
}

static int __cdecl fallback__velk_dbg_header(enum __velk_debug_class cls,
                                             struct __velk_debug_channel *channel,
                                             const char *function)
{
    char buffer[200], *text = buffer, *end = buffer + sizeof(buffer);
    unsigned int flags = __velk_dbg_get_channel_flags(channel);

    if (cls >= 8 || !(flags & CLASS_BIT(cls)))
        return -1;
    /* The thread's last output left its line open: this text continues it. */
    if ((DWORD)debug_load(&partial_line_tid) == debug_thread_id())
        return 0;

    if (TRACE_ON(timestamp)) {
        DWORD ticks = debug_system_calls()->tick_count();
        text = append_field(text, end, "%3u.%03u:", ticks / 1000, ticks % 1000);
    }
    if (TRACE_ON(pid))
        text = append_field(text, end, "%04x:", debug_process_id());
    text = append_field(text, end, "%04x:", debug_thread_id());
    if (function && (unsigned int)cls < nb_debug_classes)
        text = append_field(text, end, "%s:%s:%s ", debug_classes[cls], channel->name, function);

    return debug_write(buffer, text - buffer);
}

static int __cdecl fallback__velk_dbg_output(const char *str)
{
    size_t len = strlen(str);

    if (!len)
        return 0;
    /* Set before the write, so that a racing header of this thread already
     * sees the line as open. */
    debug_store(&partial_line_tid, str[len - 1] == '\n' ? 0 : (LONG)debug_thread_id());
    return debug_write(str, len);
}

/* Each copy lives until the 32nd later call, from any thread, evicts it
 * from its slot; exchanging the slot hands the old copy to exactly one
 * caller, which frees it. */
static const char *__cdecl fallback__velk_dbg_strdup(const char *str)
{
    char *copy = debug_system_calls()->copy_string(str);
    ULONG slot = (ULONG)__atomic_add_fetch(&pos, 1, __ATOMIC_SEQ_CST) % nb_ring_slots;

    debug_system_calls()->free_string(__atomic_exchange_n(&list[slot], copy, __ATOMIC_SEQ_CST));
    return copy;
}

#endif
