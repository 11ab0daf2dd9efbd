/* ntdll on the hosted platform: the debug services that the system
 * libraries' own log statements reach.
 *
 * The debug runtime that the program links binds its services through
 * kernel32, so the platform's traces never go through it: they come here,
 * where everything is POSIX. A service that a shared object loaded into the
 * process defines (the same that GetProcAddress hands to the runtime) serves
 * the platform too; any other is debug_services.h's implementation, which
 * reads VELKDEBUG and writes as the runtime's fallbacks do. errno is kept
 * across every service, so that a trace between a failing host call and its
 * error mapping changes nothing. */

#include <windows.h>
#include <hosted/debug.h>
#include <hosted/io.h>
#include <velk/debug_services.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

void *table_alloc(SIZE_T size)
{
    return malloc(size);
}

void *table_realloc(void *mem, SIZE_T size)
{
    return realloc(mem, size);
}

const char *env_value(const char *name)
{
    return getenv(name);
}

/* GetTickCount's clock and wrap. */
DWORD milliseconds(void)
{
    struct timespec now;

    clock_gettime(CLOCK_MONOTONIC, &now);
    return (DWORD)((ULONGLONG)now.tv_sec * 1000 + (ULONGLONG)now.tv_nsec / 1000000);
}

char *copy_string(const char *str)
{
    return strdup(str);
}

void free_string(void *mem)
{
    free(mem);
}

const struct debug_system posix_system = {table_alloc,  table_realloc, env_value,
                                          milliseconds, copy_string,   free_string};

typedef unsigned char(__cdecl *get_channel_flags_func)(struct __velk_debug_channel *channel);
typedef int(__cdecl *header_func)(enum __velk_debug_class cls, struct __velk_debug_channel *channel,
                                  const char *function);
typedef int(__cdecl *output_func)(const char *str);
typedef const char *(__cdecl *strdup_func)(const char *str);

void *get_channel_flags_service;
void *header_service;
void *output_service;
void *strdup_service;

/* The preloaded definition, else the implementation here. Threads that race
 * to the first call find the same answer. */
void *service(void **bound, const char *name, void *own)
{
    void *func = __atomic_load_n(bound, __ATOMIC_ACQUIRE);

    if (!func) {
        func = host_preloaded_symbol(name);
        if (!func)
            func = own;
        __atomic_store_n(bound, func, __ATOMIC_RELEASE);
    }
    return func;
}

}  // namespace

/* What debug_services.h takes from the system. */
static const struct debug_system *debug_system_calls(void)
{
    return &posix_system;
}

static DWORD debug_thread_id(void)
{
    return (DWORD)gettid();
}

static DWORD debug_process_id(void)
{
    return (DWORD)getpid();
}

static int debug_write(const char *text, size_t len)
{
    return (int)host_write_up_to(2, text, len);
}

void *host_preloaded_symbol(const char *name)
{
    Dl_info program, found;
    void *sym;

    if (!dladdr((void *)host_preloaded_symbol, &program))
        return nullptr;
    sym = dlsym(RTLD_DEFAULT, name);
    if (sym && dladdr(sym, &found) && found.dli_fbase == program.dli_fbase)
        sym = dlsym(RTLD_NEXT, name);
    if (!sym || !dladdr(sym, &found) || found.dli_fbase == program.dli_fbase)
        return nullptr;
    return sym;
}

extern "C" unsigned char __cdecl __velk_sys_dbg_get_channel_flags(
    struct __velk_debug_channel *channel)
{
    int saved = errno;
    void *func = service(&get_channel_flags_service, "__velk_dbg_get_channel_flags",
                         (void *)fallback__velk_dbg_get_channel_flags);
    unsigned char flags = ((get_channel_flags_func)func)(channel);

    errno = saved;
    return flags;
}

extern "C" int __cdecl __velk_sys_dbg_header(enum __velk_debug_class cls,
                                             struct __velk_debug_channel *channel,
                                             const char *function)
{
    int saved = errno;
    void *func = service(&header_service, "__velk_dbg_header", (void *)fallback__velk_dbg_header);
    int written = ((header_func)func)(cls, channel, function);

    errno = saved;
    return written;
}

extern "C" int __cdecl __velk_sys_dbg_output(const char *str)
{
    int saved = errno;
    void *func = service(&output_service, "__velk_dbg_output", (void *)fallback__velk_dbg_output);
    int written = ((output_func)func)(str);

    errno = saved;
    return written;
}

extern "C" const char *__cdecl __velk_sys_dbg_strdup(const char *str)
{
    int saved = errno;
    void *func = service(&strdup_service, "__velk_dbg_strdup", (void *)fallback__velk_dbg_strdup);
    const char *copy = ((strdup_func)func)(str);

    errno = saved;
    return copy;
}
