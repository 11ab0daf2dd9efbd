/* ucrtbase on the hosted platform: the program's start-up state. The host
 * has already split the command line, so each host argument becomes exactly
 * one wide argument; bytes that are not UTF-8 travel by the byte rule, and
 * so do the private-use characters that the DOS form of a host name uses to
 * carry what a DOS name cannot hold. */

#include <windows.h>
#include <hosted/fork.h>
#include <hosted/startup.h>
#include <hosted/unicode.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

extern char **environ;

/* The documented values of the runtime's argument modes. */
enum { argv_no_arguments, argv_unexpanded_arguments, argv_expanded_arguments };

namespace {

int startup_argc;
char **startup_argv;
char **startup_envp;

int wide_argc;
WCHAR **wide_argv;
WCHAR **wide_envp;
/* Initialised, but not converted until somebody asks for it. */
bool wide_envp_pending;
int app_type;

/* The characters of U+F000..U+F0FF, which a host name's DOS form holds only
 * as carriers: U+F000 + c stands for a character c that a DOS name cannot
 * hold, and the host name's own such character is held as its bytes. */
bool is_carrier(WCHAR c)
{
    return c >= 0xf000 && c <= 0xf0ff;
}

/* The wide form of a host argument, as the DOS form of a host name holds
 * its characters: UTF-8 decoded, and a byte that is not UTF-8 or a
 * character of U+F000..U+F0FF as its bytes by the byte rule (U+DC80 +
 * byte). A typed U+F05C so names a host file whose name holds that very
 * character, never one whose name holds the '\' it would carry; passed on
 * as an argument it becomes the same bytes again. Written to out, which
 * has room for as many units as s has bytes; returns the units. */
size_t wide_argument(const char *s, WCHAR *out)
{
    size_t len = strlen(s);

    /* Nearly every argument: one look for its length, one for its bytes. */
    if (host_all_ascii(s, len)) {
        for (size_t k = 0; k < len; k++)
            out[k] = (unsigned char)s[k];
        return len;
    }
    len = 0;
    while (*s) {
        WCHAR units[2];
        int count, took;

        if ((unsigned char)*s < 0x80) {
            out[len++] = (unsigned char)*s++;
            continue;
        }
        took = host_wide_step(s, units, &count);
        if (count == 1 && is_carrier(units[0])) {
            for (int k = 0; k < took; k++)
                out[len + k] = (WCHAR)(0xdc00 | (unsigned char)s[k]);
            len += (size_t)took;
        } else {
            for (int k = 0; k < count; k++)
                out[len + k] = units[k];
            len += (size_t)count;
        }
        s += took;
    }
    return len;
}

/* A vector and its strings are one block. */
void free_vector(WCHAR **vector)
{
    free(vector);
}

/* The environment's first count strings (count -1: up to the null entry),
 * converted as text; null when out of memory. */
WCHAR **wide_vector(char **strings, int count)
{
    if (count < 0)
        for (count = 0; strings && strings[count]; count++)
            ;
    return host_wide_vector_from_bytes(strings, count);
}

}  // namespace

void host_set_startup_args(int argc, char **argv, char **envp)
{
    startup_argc = argc;
    startup_argv = argv;
    startup_envp = envp;
}

void host_prepare_process(void)
{
    struct sigaction ignore = {}, before;

    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, &before) == 0)
        host_note_disposition(SIGPIPE, &before);
}

int host_argc(void)
{
    return startup_argc;
}

char **host_argv(void)
{
    return startup_argv;
}

char **host_envp(void)
{
    return startup_envp ? startup_envp : environ;
}

int host_app_type(void)
{
    return app_type;
}

extern "C" int __cdecl _configure_wide_argv(int mode)
{
    WCHAR **vector;

    if (mode == argv_no_arguments)
        return 0;
    if (mode != argv_unexpanded_arguments && mode != argv_expanded_arguments) {
        errno = EINVAL;
        return EINVAL;
    }
    /* The host's shell has expanded any wildcards already. */
    if (!(vector =
              host_wide_vector(startup_argv, startup_argv ? startup_argc : 0, wide_argument))) {
        errno = ENOMEM;
        return ENOMEM;
    }
    free_vector(wide_argv);
    wide_argv = vector;
    wide_argc = startup_argv ? startup_argc : 0;
    return 0;
}

/* The host environment is read as it is by GetEnvironmentVariableW, so the
 * wide copy is made only when a caller takes it. */
extern "C" int __cdecl _initialize_wide_environment(void)
{
    free_vector(wide_envp);
    wide_envp = nullptr;
    wide_envp_pending = true;
    return 0;
}

extern "C" int *__cdecl __p___argc(void)
{
    return &wide_argc;
}

extern "C" char16_t ***__cdecl __p___wargv(void)
{
    return &wide_argv;
}

/* Null when the copy could not be made (out of memory, errno ENOMEM) or
 * the environment was never initialised. */
extern "C" char16_t **__cdecl _get_initial_wide_environment(void)
{
    if (wide_envp_pending) {
        if (!(wide_envp = wide_vector(host_envp(), -1)))
            errno = ENOMEM;
        wide_envp_pending = wide_envp == nullptr;
    }
    return wide_envp;
}

extern "C" void __cdecl _set_app_type(int type)
{
    app_type = type;
}
