/* ucrtbase on the hosted platform: the program's start-up state. The host
 * has already split the command line, so each host argument becomes exactly
 * one wide argument; bytes that are not UTF-8 travel by the byte rule. */

#include <windows.h>
#include <hosted/fork.h>
#include <hosted/startup.h>
#include <hosted/unicode.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

extern char **environ;

/* The documented values of the runtime's argument modes. */
enum { argv_no_arguments, argv_unexpanded_arguments, argv_expanded_arguments };

static int startup_argc;
static char **startup_argv;
static char **startup_envp;

static int wide_argc;
static WCHAR **wide_argv;
static WCHAR **wide_envp;
/* Initialised, but not converted until somebody asks for it. */
static bool wide_envp_pending;
static int app_type;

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

/* A vector and its strings are one block. */
static void free_vector(WCHAR **vector)
{
    free(vector);
}

/* A null-terminated vector of the first count strings (count -1: up to the
 * null entry); null when out of memory. */
static WCHAR **wide_vector(char **strings, int count)
{
    if (count < 0)
        for (count = 0; strings && strings[count]; count++)
            ;
    return host_wide_vector_from_bytes(strings, count);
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
    if (!(vector = wide_vector(startup_argv, startup_argv ? startup_argc : 0))) {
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
    wide_envp = NULL;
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
        wide_envp_pending = wide_envp == NULL;
    }
    return wide_envp;
}

extern "C" void __cdecl _set_app_type(int type)
{
    app_type = type;
}
