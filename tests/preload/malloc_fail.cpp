// LD_PRELOAD=malloc_fail.so, and one of:
//   LANVO_FAIL_MALLOC_FROM=<bytes>: every malloc of at least that many bytes
//     returns null with ENOMEM; smaller ones are served as usual;
//   LANVO_FAIL_MALLOC_CALL=<k>: the k-th call (from 1) of malloc, calloc
//     and realloc together returns null with ENOMEM, every other is served;
//   LANVO_COUNT_MALLOC=<file>: every call is served, and at exit their
//     number is written to file, so that a test knows the range of k;
//   LANVO_FAIL_MALLOC_SAY set: each refusal is told on standard error, so
//     that a person finds where it fell among the trace lines.
// The variables and LD_PRELOAD itself are taken out of the environment at
// start, so that what the process starts allocates as usual.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *ptr, size_t size);

namespace {

struct Settings {
    bool read = false;
    size_t fail_from = 0;
    unsigned long long fail_at = 0;
    bool say = false;
    char count_file[4096] = "";
    pid_t pid = 0;
} settings;

unsigned long long calls;

unsigned long long number(const char *name)
{
    const char *v = getenv(name);
    return v ? strtoull(v, nullptr, 10) : 0;
}

void read_settings()
{
    if (settings.read)
        return;
    settings.read = true;
    settings.fail_from = (size_t)number("LANVO_FAIL_MALLOC_FROM");
    settings.fail_at = number("LANVO_FAIL_MALLOC_CALL");
    settings.say = getenv("LANVO_FAIL_MALLOC_SAY") != nullptr;
    if (const char *file = getenv("LANVO_COUNT_MALLOC"))
        snprintf(settings.count_file, sizeof settings.count_file, "%s", file);
    settings.pid = getpid();
}

__attribute__((constructor)) void take_out_of_the_environment()
{
    read_settings();
    for (const char *name : {"LD_PRELOAD", "LANVO_FAIL_MALLOC_FROM", "LANVO_FAIL_MALLOC_CALL",
                             "LANVO_COUNT_MALLOC", "LANVO_FAIL_MALLOC_SAY"})
        unsetenv(name);
}

// Whether this call is the one to refuse; counts it.
bool refuse(size_t size)
{
    read_settings();
    ++calls;
    if ((settings.fail_at && calls == settings.fail_at) ||
        (settings.fail_from && size >= settings.fail_from)) {
        static const char told[] = "malloc_fail: refused\n";
        if (settings.say && write(2, told, sizeof told - 1) < 0)
            settings.say = false;
        errno = ENOMEM;
        return true;
    }
    return false;
}

// The count, once, by the process that was started with the variable (not
// a child forked from it).
void write_count()
{
    if (!settings.count_file[0] || getpid() != settings.pid)
        return;
    int fd = open(settings.count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    settings.count_file[0] = 0;
    if (fd < 0)
        return;
    char text[32];
    int n = snprintf(text, sizeof text, "%llu\n", calls);
    if (write(fd, text, (size_t)n) != n)
        n = 0;
    close(fd);
}

__attribute__((destructor)) void at_exit()
{
    write_count();
}

}  // namespace

extern "C" void *malloc(size_t size)
{
    return refuse(size) ? nullptr : __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    return refuse(count * size) ? nullptr : __libc_calloc(count, size);
}

extern "C" void *realloc(void *ptr, size_t size)
{
    return refuse(size) ? nullptr : __libc_realloc(ptr, size);
}

// The launcher ends with _exit, which runs no destructor.
extern "C" void _exit(int status)
{
    write_count();
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}
