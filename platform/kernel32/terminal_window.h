/* What the parts of a new terminal window share: the window systems that
 * the probe found (window_system.cpp), the terminal emulator as started
 * (terminal.cpp), and the channel to the console helper that runs in it
 * (terminal_channel.cpp). */
#ifndef VELK_KERNEL32_TERMINAL_WINDOW_H
#define VELK_KERNEL32_TERMINAL_WINDOW_H

#include <windows.h>

#include <stdint.h>
#include <sys/types.h>

struct host_spawn_request;

namespace terminal {

/* How long a terminal may take to start the helper, and the helper to
 * start the program. */
const int start_timeout_ms = 30000;

/* The window systems that accepted us, as host_window_system found them;
 * false before it has asked. */
bool x11_usable(void);
bool wayland_usable(void);

/* What the helper is asked to do for the window besides the terminal's
 * options. */
struct window_wish {
    int32_t state;  /* CONSOLE_WINDOW_* */
    bool set_title; /* the terminal could not be given the title */
};

/* The socket that the helper connects to. */
struct channel {
    char name[64]; /* "@lanvo-console-" and 32 hex digits */
    int listener;  /* -1 when closed */
};

DWORD open_channel(struct channel *ch);
void close_channel(struct channel *ch);

/* The terminal emulator as started: its process and where its standard
 * error went. */
struct terminal_run {
    HANDLE process;
    const char *path;
    int errors;    /* a memory file, or -1 */
    bool last_try; /* a failure is the start's, not one to try again */
    bool failed;   /* it ended with a failure before the helper connected */
};

/* Waits for the helper to connect, until deadline (host_now_ms): *sock is
 * the connection, blocking and close-on-exec. A terminal that fails first
 * sets run->failed. */
DWORD accept_helper(struct channel *ch, struct terminal_run *run, long long deadline, int *sock);

/* The program to start, with the working directory attached as the
 * descriptor cwd; then what the window is to be. */
DWORD send_request(int sock, const struct host_spawn_request *program, int cwd);
DWORD send_window(int sock, const struct window_wish *wish, const char *title);

/* The helper's report of the start of the program at path, until deadline:
 * its pid, with its pidfd in *pidfd (-1 when none came, else ours to close
 * whatever the outcome), or the error of a program that could not start. */
DWORD await_start(int sock, const char *path, long long deadline, pid_t *pid, int *pidfd);

}  // namespace terminal

#endif
