/* New consoles as terminal windows: whether there is a window system,
 * whether a program is a console program, and starting one in a new
 * terminal window through the platform's console helper. */
#ifndef VELK_HOSTED_TERMINAL_H
#define VELK_HOSTED_TERMINAL_H

#include <windows.h>

#include <sys/types.h>

struct host_spawn_request;

/* DISPLAY or WAYLAND_DISPLAY names a display server that accepts a
 * connection. Asked once per process; the answer is kept. */
bool host_window_system(void);

/* A new terminal window can be opened: a window system, a terminal
 * emulator and the console helper to run in it. Asked once per process. */
bool host_terminal_windows(void);

/* A new console can only be our own terminal: no terminal window can be
 * opened and our standard input is a terminal. A console program given a
 * new console then runs in it in the foreground: in our process group, as
 * a shell runs the members of a pipeline, with ExitProcess waiting for it
 * (host_spawn_request's foreground). */
bool host_console_is_our_terminal(void);

/* An ELF whose DT_NEEDED names no windowing library (libX11, libxcb, the
 * Wayland client libraries, GTK, Qt's GUI libraries, SDL, GLFW, EFL, ...),
 * or a #! script, that no installed desktop entry starts with
 * Terminal=false. Anything else, a file that cannot be read included, is
 * not. */
bool host_console_program(const char *path);

/* The desktop's part of that rule, whether an installed entry starts the
 * program at path with Terminal=false: shell32's, which it registers as the
 * process starts (shell_attach_process). Until then no entry is asked. */
void host_set_desktop_rule(bool (*starts_without_terminal)(const char *path));

/* Whether a DT_NEEDED name is one of a window system's or toolkit's
 * libraries, which make the program that links it a windowed one. */
bool host_window_library(const char *name);

/* What a caller of host_terminal_spawn asks for besides the program. */
struct host_terminal_request {
    const struct host_spawn_request *program;
    const char *title; /* UTF-8 window title; null: the program's path */
    int show;          /* SW_* show state */
};

/* Starts the program in a new terminal window, with a process handle (and a
 * thread handle when thread is not null) for the program itself: its pid is
 * the program's, waiting and the exit code come from the console helper,
 * and a job holds the program by pidfd. *started is false, with nothing
 * done, when there is no terminal emulator or no helper to use; the caller
 * then starts the program as usual. */
DWORD host_terminal_spawn(const struct host_terminal_request *req, HANDLE *process, HANDLE *thread,
                          DWORD *pid, bool *started);

/* What the console helper has reported on the channel report, waiting up to
 * timeout_ms (-1: until it reports). ERROR_SUCCESS with *ended false when
 * nothing came in time; with *ended true and *code the exit status when it
 * reported one; ERROR_PROCESS_ABORTED when the channel closed without a
 * status (the window was closed, the helper killed). */
DWORD host_terminal_status(int report, int timeout_ms, bool *ended, DWORD *code);

/* A process record for a program that a console helper started: the pid and
 * pidfd that it reported, the channel that will carry its exit status, and
 * the terminal emulator's own process handle (closed with the record).
 * Implemented with the other process records. */
DWORD host_process_adopt(pid_t pid, int pidfd, int report, HANDLE terminal, HANDLE *process,
                         HANDLE *thread);

#endif
