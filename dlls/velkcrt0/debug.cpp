/* The debug-trace runtime: the four debug services, each bound at its first
 * use to the platform's ntdll.dll by exported name, and the local fallbacks
 * for those the platform does not export (option parsing, header, output and
 * the ring of rendered strings). */

#include <velk/debug.h>
#include <velk/wide.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef unsigned char(__cdecl *get_channel_flags_func)(struct __velk_debug_channel *channel);
typedef int(__cdecl *header_func)(enum __velk_debug_class cls, struct __velk_debug_channel *channel,
                                  const char *function);
typedef int(__cdecl *output_func)(const char *str);
typedef const char *(__cdecl *strdup_func)(const char *str);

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

/* What the fallbacks take from the system: the option table's heap, the
 * environment, the clock and the copies of the string ring. Each is reached
 * through this table, which a test that compiles this source replaces to
 * refuse memory, slow the option read down or count the copies. */
struct debug_system {
    void *(*heap_alloc)(SIZE_T size);
    void *(*heap_realloc)(void *mem, SIZE_T size);
    const char *(*get_env)(const char *name);
    DWORD (*tick_count)(void);
    char *(*copy_string)(const char *str);
    void (*free_string)(void *mem);
};

static void *system_heap_alloc(SIZE_T size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}

static void *system_heap_realloc(void *mem, SIZE_T size)
{
    return HeapReAlloc(GetProcessHeap(), 0, mem, size);
}

static const char *system_get_env(const char *name)
{
    return getenv(name);
}

static DWORD system_tick_count(void)
{
    return GetTickCount();
}

static char *system_copy_string(const char *str)
{
    return _strdup(str);
}

static void system_free_string(void *mem)
{
    free(mem);
}

static const struct debug_system host_system = {system_heap_alloc,  system_heap_realloc,
                                                system_get_env,     system_tick_count,
                                                system_copy_string, system_free_string};
static const struct debug_system *system_calls = &host_system;

static void *volatile p__velk_dbg_get_channel_flags;
static void *volatile p__velk_dbg_header;
static void *volatile p__velk_dbg_output;
static void *volatile p__velk_dbg_strdup;

/* A thread id: the thread whose last output did not end in a newline. */
static LONG volatile partial_line_tid;

enum { nb_ring_slots = 32 };
static void *volatile list[nb_ring_slots];
static LONG volatile pos;

/* Set while a service is being bound. The binding calls the platform, which
 * may trace; such a trace is written by the fallbacks instead of binding
 * again, so that nothing traces on the way to a trace. */
static LONG volatile binding;

/* The bound pointer, read atomically: another thread may be storing it. */
static void *bound(void *volatile *func)
{
    return InterlockedCompareExchangePointer(func, NULL, NULL);
}

/* Returns what the service is bound to, or, for a call made while a
 * binding runs, the fallback for this one call. */
static void *load_func(void *volatile *func, const char *name, void *def)
{
    DWORD saved_error;
    HMODULE ntdll;
    void *proc;

    if (InterlockedCompareExchange(&binding, 1, 0))
        return def;
    saved_error = GetLastError();
    ntdll = GetModuleHandleW(W("ntdll.dll"));
    proc = ntdll ? (void *)GetProcAddress(ntdll, name) : NULL;
    InterlockedExchangePointer(func, proc ? proc : def);
    SetLastError(saved_error);
    InterlockedExchange(&binding, 0);
    return proc ? proc : def;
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
        table = system_calls->heap_alloc(new_size * sizeof(*debug_options));
    else
        table = system_calls->heap_realloc(debug_options, new_size * sizeof(*debug_options));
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
    char *options = system_calls->copy_string(str);
    char *item, *next;

    if (!options)
        return;
    for (item = options; item; item = next) {
        if ((next = strchr(item, ',')))
            *next++ = 0;
        parse_option_item(item);
    }
    system_calls->free_string(options);
}

static void init_options(void)
{
    const char *str;

    if (InterlockedCompareExchange(&options_state, OPTIONS_CLAIMED, OPTIONS_UNREAD) !=
        OPTIONS_UNREAD) {
        while (InterlockedCompareExchange(&options_state, OPTIONS_DONE, OPTIONS_DONE) !=
               OPTIONS_DONE)
            ;
        return;
    }
    str = system_calls->get_env("VELKDEBUG");
    nb_debug_options = 0;
    if (str)
        parse_options(str);
    InterlockedExchange(&options_state, OPTIONS_DONE);
}

static unsigned char __cdecl fallback__velk_dbg_get_channel_flags(
    struct __velk_debug_channel *channel)
{
    int index;

    /* A full-barrier read: the table must be seen as the parse left it. */
    if (InterlockedCompareExchange(&options_state, OPTIONS_DONE, OPTIONS_DONE) != OPTIONS_DONE)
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

static FILE *debug_stream(void)
{
    return __acrt_iob_func(2);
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
    if ((DWORD)partial_line_tid == GetCurrentThreadId())
        return 0;

    if (TRACE_ON(timestamp)) {
        DWORD ticks = system_calls->tick_count();
        text = append_field(text, end, "%3u.%03u:", ticks / 1000, ticks % 1000);
    }
    if (TRACE_ON(pid))
        text = append_field(text, end, "%04x:", GetCurrentProcessId());
    text = append_field(text, end, "%04x:", GetCurrentThreadId());
    if (function && (unsigned int)cls < nb_debug_classes)
        text = append_field(text, end, "%s:%s:%s ", debug_classes[cls], channel->name, function);

    return (int)fwrite(buffer, 1, text - buffer, debug_stream());
}

static int __cdecl fallback__velk_dbg_output(const char *str)
{
    size_t len = strlen(str);

    if (!len)
        return 0;
    /* Set before the write, so that a racing header of this thread already
     * sees the line as open. */
    InterlockedExchange(&partial_line_tid, str[len - 1] == '\n' ? 0 : (LONG)GetCurrentThreadId());
    return (int)fwrite(str, 1, len, debug_stream());
}

/* Each copy lives until the 32nd later call, from any thread, evicts it
 * from its slot; exchanging the slot hands the old copy to exactly one
 * caller, which frees it. */
static const char *__cdecl fallback__velk_dbg_strdup(const char *str)
{
    char *copy = system_calls->copy_string(str);
    ULONG slot = (ULONG)InterlockedIncrement(&pos) % nb_ring_slots;

    system_calls->free_string(InterlockedExchangePointer(&list[slot], copy));
    return copy;
}

extern "C" unsigned char __cdecl __velk_dbg_get_channel_flags(struct __velk_debug_channel *channel)
{
    void *func = bound(&p__velk_dbg_get_channel_flags);

    if (!func)
        func = load_func(&p__velk_dbg_get_channel_flags, "__velk_dbg_get_channel_flags",
                         (void *)fallback__velk_dbg_get_channel_flags);
    return ((get_channel_flags_func)func)(channel);
}

extern "C" int __cdecl __velk_dbg_header(enum __velk_debug_class cls,
                                         struct __velk_debug_channel *channel, const char *function)
{
    void *func = bound(&p__velk_dbg_header);

    if (!func)
        func =
            load_func(&p__velk_dbg_header, "__velk_dbg_header", (void *)fallback__velk_dbg_header);
    return ((header_func)func)(cls, channel, function);
}

extern "C" int __cdecl __velk_dbg_output(const char *str)
{
    void *func = bound(&p__velk_dbg_output);

    if (!func)
        func =
            load_func(&p__velk_dbg_output, "__velk_dbg_output", (void *)fallback__velk_dbg_output);
    return ((output_func)func)(str);
}

extern "C" const char *__cdecl __velk_dbg_strdup(const char *str)
{
    void *func = bound(&p__velk_dbg_strdup);

    if (!func)
        func =
            load_func(&p__velk_dbg_strdup, "__velk_dbg_strdup", (void *)fallback__velk_dbg_strdup);
    return ((strdup_func)func)(str);
}
