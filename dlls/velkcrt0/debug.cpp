/* The debug-trace runtime: the four debug services, each bound at its first
 * use to the platform's ntdll.dll by exported name, and the local fallbacks
 * for those the platform does not export (option parsing, header, output and
 * the ring of rendered strings, from debug_services.h). */

#include <velk/debug.h>
#include <velk/debug_services.h>
#include <velk/wide.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef unsigned char(__cdecl *get_channel_flags_func)(struct __velk_debug_channel *channel);
typedef int(__cdecl *header_func)(enum __velk_debug_class cls, struct __velk_debug_channel *channel,
                                  const char *function);
typedef int(__cdecl *output_func)(const char *str);
typedef const char *(__cdecl *strdup_func)(const char *str);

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

static const struct debug_system *debug_system_calls(void)
{
    return system_calls;
}

static DWORD debug_thread_id(void)
{
    return GetCurrentThreadId();
}

static DWORD debug_process_id(void)
{
    return GetCurrentProcessId();
}

static int debug_write(const char *text, size_t len)
{
    return (int)fwrite(text, 1, len, __acrt_iob_func(2));
}

static void *volatile p__velk_dbg_get_channel_flags;
static void *volatile p__velk_dbg_header;
static void *volatile p__velk_dbg_output;
static void *volatile p__velk_dbg_strdup;

/* Set while a service is being bound: a call that arrives meanwhile is
 * served by the fallback, once, instead of binding again, so that nothing
 * traces on the way to a trace. (The hosted platform's own traces never come
 * here: they go to its ntdll's services.) */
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
