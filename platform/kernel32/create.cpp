/* Process creation on the hosted platform: CreateProcessW turns the command
 * line into a host argument vector, finds the program and starts it. */

#include <hosted/attrlist.h>
#include <hosted/dry_run.h>
#include <hosted/cmdline.h>
#include <hosted/error.h>
#include <hosted/executable.h>
#include <hosted/name.h>
#include <hosted/path.h>
#include <hosted/program.h>
#include <hosted/process.h>
#include <hosted/startup.h>
#include <hosted/terminal.h>
#include <hosted/text.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(process);

namespace {

bool is_dos_path(const WCHAR *word)
{
    if (word[0] && word[1] == ':')
        return true;
    for (; *word; ++word)
        if (*word == '\\' || *word == '/')
            return true;
    return false;
}

/* A bare program name without an application name: the current directory,
 * then the platform's program search. */
DWORD find_program(const WCHAR *word, char **path)
{
    DWORD error = host_path_from_dos(word, path);
    if (error || is_dos_path(word) || access(*path, F_OK) == 0)
        return error;
    size_t n = wcslen(word);
    char *name = (char *)malloc(3 * n + 1), *found = nullptr;
    if (!name)
        return ERROR_NOT_ENOUGH_MEMORY;
    error = host_name_of_dos(word, n, name, 3 * n + 1) < 0 ? ERROR_FILE_NOT_FOUND
                                                           : host_find_program(name, &found);
    free(name);
    if (!error) {
        free(*path);
        *path = found;
    }
    return error == ERROR_NOT_ENOUGH_MEMORY ? error : ERROR_SUCCESS;
}

/* argv[0] is the first word, a DOS path translated to the host's. */
char *host_program_word(const WCHAR *word)
{
    char *host;
    if (is_dos_path(word) && host_path_from_dos(word, &host) == ERROR_SUCCESS)
        return host;
    return host_bytes_from_wide(word, -1);
}

struct creation {
    WCHAR *word0;
    char **argv; /* one block, but for argv[0], which is argv0 */
    char *argv0;
    int argc;
    char *path;
    char *cwd;
};

void free_creation(struct creation *c)
{
    free(c->argv0);
    free(c->argv);
    free(c->word0);
    free(c->path);
    free(c->cwd);
}

DWORD prepare_creation(LPCWSTR app, LPCWSTR cmdline, LPCWSTR cwd, struct creation *c)
{
    DWORD error;

    /* The arguments straight into host bytes in one block: many of them
     * cost their bytes once, not a wide copy as well, and those that we
     * pass on as we were given them are our own host arguments, which live
     * as long as we do. */
    if (!(c->argv = host_split_command_line_bytes(app, cmdline ? cmdline : app, &c->argc, &c->word0,
                                                  host_argv(), host_argc())))
        return ERROR_NOT_ENOUGH_MEMORY;
    if (app)
        error = host_path_from_dos(app, &c->path);
    else if (!c->word0[0])
        error = ERROR_FILE_NOT_FOUND;
    else
        error = find_program(c->word0, &c->path);
    if (error)
        return error;
    /* A first word that is a DOS path and names the program (the
     * application name itself, or the path that was found) maps to the
     * host path at hand. */
    if (is_dos_path(c->word0) && (!app || !wcscmp(c->word0, app)))
        c->argv0 = strdup(c->path);
    else
        c->argv0 = host_program_word(c->word0);
    if (!c->argv0)
        return ERROR_NOT_ENOUGH_MEMORY;
    c->argv[0] = c->argv0;
    if (cwd && (error = host_path_from_dos(cwd, &c->cwd)) != ERROR_SUCCESS)
        return error == ERROR_NOT_ENOUGH_MEMORY ? error : ERROR_DIRECTORY;
    return ERROR_SUCCESS;
}

DWORD check_machine(const char *path, WORD machine)
{
    struct host_exe_info info;
    DWORD error = host_inspect_executable(path, &info);
    if (error)
        return error;
    return info.machine == machine ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

const DWORD priority_class_mask = IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS |
                                  NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS |
                                  HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS;

/* A new console for a console program is a new terminal window when there
 * is a window system; without one it is our own terminal, where the program
 * runs in the foreground, or, when we have no terminal, none. */
DWORD start_in_terminal(struct host_spawn_request *req, const STARTUPINFOW *startup,
                        LPPROCESS_INFORMATION info, bool *started)
{
    struct host_terminal_request terminal = {};
    char *title = nullptr;
    DWORD error;

    *started = false;
    if (!host_terminal_windows()) {
        req->foreground = host_console_is_our_terminal() && host_console_program(req->path);
        return ERROR_SUCCESS;
    }
    if (!host_console_program(req->path))
        return ERROR_SUCCESS;
    if (startup->lpTitle && !(title = host_bytes_from_wide(startup->lpTitle, -1)))
        return ERROR_NOT_ENOUGH_MEMORY;
    terminal.program = req;
    terminal.title = title;
    terminal.show = startup->dwFlags & STARTF_USESHOWWINDOW ? startup->wShowWindow : SW_SHOWNORMAL;
    error = host_terminal_spawn(&terminal, &info->hProcess, &info->hThread, &info->dwProcessId,
                                started);
    free(title);
    return error;
}

/* The console start_in_terminal would give the program. */
const char *console_of(const struct host_spawn_request *req, DWORD flags)
{
    if (!(flags & CREATE_NEW_CONSOLE) || !host_console_program(req->path))
        return "shared";
    if (host_terminal_windows())
        return "window";
    return host_console_is_our_terminal() ? "terminal" : "shared";
}

/* A dry run prints the plan and succeeds with no process: there is nothing
 * to wait for or to close. */
DWORD print_plan(const struct host_spawn_request *req, DWORD flags, const STARTUPINFOW *startup,
                 LPPROCESS_INFORMATION info)
{
    char *title = nullptr;
    if (startup->lpTitle && !(title = host_bytes_from_wide(startup->lpTitle, -1)))
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD error = host_dry_run_plan(req, console_of(req, flags), title,
                                    startup->dwFlags & STARTF_USESHOWWINDOW ? startup->wShowWindow
                                                                            : SW_SHOWNORMAL);
    free(title);
    memset(info, 0, sizeof(*info));
    return error;
}

DWORD create_process(LPCWSTR app, LPCWSTR cmdline, DWORD flags, LPCWSTR cwd, WORD machine,
                     const STARTUPINFOW *startup, LPPROCESS_INFORMATION info)
{
    struct creation c = {};
    struct host_spawn_request req = {};
    bool started = false;
    DWORD error = prepare_creation(app, cmdline, cwd, &c);

    if (!error && machine)
        error = check_machine(c.path, machine);
    if (!error) {
        req.path = c.path;
        req.argv = c.argv;
        req.cwd = c.cwd;
        req.priority_class = flags & priority_class_mask;
        /* The caller has the process handle, to wait for it or not. */
        req.hold = true;
        if (host_dry_run())
            error = print_plan(&req, flags, startup, info), started = true;
        else if (flags & CREATE_NEW_CONSOLE)
            error = start_in_terminal(&req, startup, info, &started);
        if (!error && !started)
            error = host_spawn(&req, &info->hProcess, &info->hThread, &info->dwProcessId);
        info->dwThreadId = info->dwProcessId; /* the main thread's id is the pid */
    }
    free_creation(&c);
    return error;
}

}  // namespace

BOOL WINAPI CreateProcessW(LPCWSTR app, LPWSTR cmdline, LPSECURITY_ATTRIBUTES /*psa*/,
                           LPSECURITY_ATTRIBUTES /*tsa*/, BOOL /*inherit*/, DWORD flags, LPVOID env,
                           LPCWSTR cwd, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    WORD machine = 0;
    DWORD error;

    if (!startup || !info || (!app && !cmdline)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    error = host_forced_machine(flags, startup, &machine);
    /* Each creation is traced in two lines:
     *   app L"..." cmdline L"..."
     *   flags 0x... dir L"..." title L"..." show N machine 0x...
     * (null) for a missing string, show -1 without STARTF_USESHOWWINDOW,
     * machine 0x0 when none is forced. host_spawn adds the pid, the host path
     * and the nice value the child got. */
    TRACE("app %s cmdline %s\n", debugstr_w(app), debugstr_w(cmdline));
    TRACE("flags 0x%x dir %s title %s show %d machine 0x%x\n", flags, debugstr_w(cwd),
          debugstr_w(startup->lpTitle),
          startup->dwFlags & STARTF_USESHOWWINDOW ? (int)startup->wShowWindow : -1,
          (unsigned)machine);
    if (!error && env) {
        /* The started program gets the host environment itself. */
        FIXME("an environment block of its own is not supported\n");
        error = ERROR_NOT_SUPPORTED;
    }
    /* Handle inheritance has nothing to pass on: only descriptors 0, 1 and 2
     * reach the child. Without a window system CREATE_NEW_CONSOLE is our own
     * terminal, and the title and show state have no host effect. */
    if (!error)
        error = create_process(app, cmdline, flags, cwd, machine, startup, info);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
