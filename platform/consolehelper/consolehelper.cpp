/* lanvo-console: runs inside a new terminal window on behalf of the hosted
 * platform. Started by the terminal as
 *     lanvo-console @CHANNEL
 * it connects to the platform's abstract socket, reads which program to
 * start, starts it in this terminal and reports its pid and, at the end,
 * its exit status (see hosted/console_channel.h). Terminal emulators neither
 * hand on their command's exit status nor keep it as their child, so this is
 * how a program in a window is waited for and held by a job.
 *
 * The helper may be started by a terminal's server process, which has an
 * environment, a folder and settings of its own, so it passes on nothing of
 * its own: the program gets the environment, the working directory (a
 * descriptor), the nice value, the umask, the ignored and blocked signals and
 * the resource limits of the launcher, as its child would have had them. (A
 * limit or a nice value that the launcher had but that the host refuses to
 * raise to stays as close to it as the host allows.) The controlling
 * terminal and standard streams are the window's: that is the point.
 *
 * The program is started by the platform's own steps (hosted/fork.h), as
 * CreateProcessW starts one: the same descriptors closed, the same rule for
 * dispositions, exec failures reported the same way. The helper itself
 * ignores what the terminal's keys send (Ctrl+C, Ctrl+\, Ctrl+Z) so that it
 * stays to report. When the window closes, the hang-up ends the helper with
 * the program, and the platform sees the channel close without an exit
 * status. When the platform's end closes first without letting go (the
 * launcher was killed), the program is killed: it is never left running on
 * behalf of a launcher that is gone. */

#include <hosted/console_channel.h>
#include <hosted/fork.h>
#include <hosted/io.h>
#include <hosted/x11.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int keys_ignored[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

struct request {
    struct console_request_header header;
    int cwd; /* the launcher's working directory, or -1 */
    char *block;
    const char *path;
    char **argv; /* argc words, then null */
    char **envp; /* envc strings, then null */
};

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, CONSOLE_HELPER_NAME ": %s: %s\n", what, strerror(errno));
    exit(125);
}

/* Best effort: a platform that has gone no longer needs to hear. */
void report(int sock, uint32_t type, int32_t value, int32_t stage, int fd)
{
    struct console_report message = {type, value, stage};
    host_send_message(sock, &message, sizeof(message), fd);
}

/* The platform's listener, if it runs as we do. */
int connect_to(const char *name)
{
    struct sockaddr_un address;
    socklen_t size;
    struct ucred peer;
    socklen_t peer_len = sizeof(peer);
    int sock, r;

    if (!console_channel_address(name, &address, &size)) {
        errno = EINVAL;
        fail(name);
    }
    if ((sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
        fail("socket");
    do
        r = connect(sock, (struct sockaddr *)&address, size);
    while (r < 0 && errno == EINTR);
    if (r != 0)
        fail(name);
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0)
        fail("SO_PEERCRED");
    if (peer.uid != getuid()) {
        errno = EPERM;
        fail(name);
    }
    return sock;
}

/* The header comes with the directory's descriptor. */
bool read_header(int sock, struct request *req)
{
    long n = host_receive_message(sock, &req->header, sizeof(req->header), &req->cwd);
    if (n <= 0)
        return false;
    return host_read_all(sock, (char *)&req->header + n, sizeof(req->header) - (size_t)n);
}

/* count strings from *cursor into list (then null); false past the end. */
bool take_strings(char **cursor, char *end, uint32_t count, char ***list)
{
    if (!(*list = (char **)calloc((size_t)count + 1, sizeof(char *))))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        char *nul = *cursor < end ? (char *)memchr(*cursor, 0, (size_t)(end - *cursor)) : nullptr;
        if (!nul)
            return false;
        (*list)[i] = *cursor;
        *cursor = nul + 1;
    }
    return true;
}

bool read_request(int sock, struct request *req)
{
    const struct console_request_header *h = &req->header;
    char *cursor, *end, *nul;

    req->cwd = -1;
    if (!read_header(sock, req) || h->magic != CONSOLE_REQUEST_MAGIC || h->length == 0 ||
        h->length > CONSOLE_REQUEST_MAX || h->argc == 0 || h->argc > h->length ||
        h->envc > h->length || h->limit_count > CONSOLE_LIMITS || req->cwd < 0)
        return false;
    if (!(req->block = (char *)malloc(h->length)) || !host_read_all(sock, req->block, h->length))
        return false;
    end = req->block + h->length;
    if (!(nul = (char *)memchr(req->block, 0, h->length)))
        return false;
    req->path = req->block;
    cursor = nul + 1;
    return take_strings(&cursor, end, h->argc, &req->argv) &&
           take_strings(&cursor, end, h->envc, &req->envp) && cursor == end;
}

/* A launcher that is gone after sending its request has nobody to start the
 * program for. */
bool launcher_gone(int sock)
{
    struct pollfd pfd = {sock, POLLIN, 0};
    char byte;
    return poll(&pfd, 1, 0) == 1 && recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

bool is_key(int sig)
{
    for (int key : keys_ignored)
        if (key == sig)
            return true;
    return false;
}

/* The launcher's dispositions: what it ignored stays ignored, the rest is
 * the default. The keys that the helper ignores for itself are noted as the
 * launcher had them, so that the program gets those back. */
void set_dispositions(uint64_t ignored)
{
    struct sigaction want, ignore;

    memset(&want, 0, sizeof(want));
    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    for (int sig = 1; sig < NSIG && sig <= 64; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        want.sa_handler = ignored & ((uint64_t)1 << (sig - 1)) ? SIG_IGN : SIG_DFL;
        if (is_key(sig)) {
            if (sigaction(sig, &ignore, nullptr) == 0)
                host_note_disposition(sig, &want);
        } else
            sigaction(sig, &want, nullptr);
    }
}

void set_limits(const struct console_request_header *h)
{
    for (uint32_t i = 0; i < h->limit_count; ++i) {
        struct rlimit want = {(rlim_t)h->limits[i].cur, (rlim_t)h->limits[i].max}, now;
        int resource = (int)i;
        if (setrlimit((__rlimit_resource_t)resource, &want) == 0 ||
            getrlimit((__rlimit_resource_t)resource, &now) != 0)
            continue;
        /* A hard limit above ours cannot be had: the nearest is ours. */
        if (want.rlim_max > now.rlim_max)
            want.rlim_max = now.rlim_max;
        if (want.rlim_cur > want.rlim_max)
            want.rlim_cur = want.rlim_max;
        setrlimit((__rlimit_resource_t)resource, &want);
    }
}

/* The channel's name for the step at which the program could not start. */
int32_t stage_of_failure(const struct host_exec_failure *failure)
{
    switch (failure->stage) {
    case HOST_EXEC_DIRECTORY: return CONSOLE_STAGE_DIRECTORY;
    case HOST_EXEC_EXEC: return CONSOLE_STAGE_EXEC;
    default: return CONSOLE_STAGE_FORK;
    }
}

/* What the launcher's child would have had: its dispositions, limits and
 * umask, here; its signal mask, in *blocked for the program. */
void take_launchers_state(const struct console_request_header *h, sigset_t *blocked)
{
    sigset_t none;

    set_dispositions(h->ignored);
    set_limits(h);
    umask((mode_t)(h->umask & 07777));
    /* The helper itself blocks nothing, whatever the terminal blocked for
     * itself; the program gets the launcher's mask. */
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    sigemptyset(blocked);
    for (int sig = 1; sig < NSIG && sig <= 64; ++sig)
        if (h->blocked & ((uint64_t)1 << (sig - 1)))
            sigaddset(blocked, sig);
}

/* The program in the launcher's working directory, by the platform's own
 * steps; a failure is reported to the launcher and ends the helper. */
void start_program(int sock, struct request *req, const sigset_t *blocked, pid_t *child, int *pidfd)
{
    struct host_exec_request exec;
    struct host_exec_failure failure;

    if (fchdir(req->cwd) != 0) {
        report(sock, CONSOLE_REPORT_FAILED, errno, CONSOLE_STAGE_DIRECTORY, -1);
        fail("the working directory");
    }
    close(req->cwd);
    host_exec_request_init(&exec);
    exec.path = req->path;
    exec.argv = req->argv;
    exec.envp = req->envp;
    exec.mask = blocked;
    exec.set_nice = true;
    exec.nice = req->header.nice;
    if (!host_exec_program(&exec, child, pidfd, &failure)) {
        report(sock, CONSOLE_REPORT_FAILED, failure.error, stage_of_failure(&failure), -1);
        errno = failure.error;
        fail(failure.stage == HOST_EXEC_CLONE ? "fork" : req->path);
    }
}

/* Until the program ends, the channel is watched: LET_GO leaves the program
 * to itself, an end of the channel without it kills the program. */
void wait_for_program(int sock, pid_t child, int pidfd, int *status)
{
    for (;;) {
        struct pollfd pfd[2] = {{sock, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int r = poll(pfd, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 50);
        if (r < 0 && errno != EINTR)
            break;
        if (pidfd < 0 && host_wait_pid(child, status, WNOHANG) == child)
            return;
        if (pidfd >= 0 && r > 0 && pfd[1].revents)
            break;
        if (r > 0 && pfd[0].revents) {
            uint32_t message = 0;
            ssize_t n = recv(sock, &message, sizeof(message), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                kill(child, SIGKILL); /* ours and not reaped: the pid is its own */
            break;
        }
    }
    host_wait_pid(child, status, 0);
}

/* The window */

struct window {
    int32_t state;
    bool set_title;
    char *title;
};

bool read_window(int sock, struct window *w)
{
    struct console_window_header header;
    if (!host_read_all(sock, &header, sizeof(header)) || header.magic != CONSOLE_WINDOW_MAGIC ||
        header.title_length > CONSOLE_REQUEST_MAX)
        return false;
    if (!(w->title = (char *)malloc((size_t)header.title_length + 1)))
        return false;
    if (!host_read_all(sock, w->title, header.title_length))
        return false;
    w->title[header.title_length] = 0;
    w->state = header.state;
    w->set_title = header.set_title != 0;
    return true;
}

/* A terminal that could not be given the title gets it as a program would
 * set it, with the title escape; control characters would end it early. */
void write_title(const char *title)
{
    if (!isatty(STDOUT_FILENO))
        return;
    fputs("\033]2;", stdout);
    for (const char *p = title; *p; ++p)
        if ((unsigned char)*p >= 0x20 && *p != 0x7f)
            putchar(*p);
    fputs("\007", stdout);
    fflush(stdout);
}

/* Our ancestors, the terminal among them (or its server, which started
 * us), by their parent links in /proc. */
int ancestors(pid_t *pids, int max)
{
    int n = 0;
    pid_t pid = getppid();
    while (pid > 1 && n < max) {
        pids[n++] = pid;
        char path[64], buffer[512];
        snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        ssize_t len = read(fd, buffer, sizeof(buffer) - 1);
        close(fd);
        if (len <= 0)
            break;
        buffer[len] = 0;
        /* "pid (comm) state ppid": comm may hold anything but ends at the
         * last ')'. */
        char *close_paren = strrchr(buffer, ')');
        int ppid;
        if (!close_paren || sscanf(close_paren + 1, " %*c %d", &ppid) != 1)
            break;
        pid = ppid;
    }
    return n;
}

struct x_atoms {
    uint32_t client_list, wm_pid, net_name, wm_name, net_state, max_vert, max_horz, change_state,
        wm_state;
};

/* Whether the window manager shows window in state. */
bool has_state(struct host_x11 *x, const struct x_atoms *a, uint32_t window, int32_t state)
{
    uint32_t values[32];
    int format = 0;
    if (state == CONSOLE_WINDOW_MINIMIZED) {
        const uint32_t iconic = 3;
        return a->wm_state &&
               host_x11_property(x, window, a->wm_state, values, 8, &format, 1000) >= 4 &&
               format == 32 && values[0] == iconic;
    }
    long n = host_x11_property(x, window, a->net_state, values, sizeof(values), &format, 1000);
    bool vert = false, horz = false;
    for (long i = 0; format == 32 && i < n / 4; ++i) {
        vert = vert || values[i] == a->max_vert;
        horz = horz || values[i] == a->max_horz;
    }
    return vert && horz;
}

/* How well window w is ours: 3 its pid is an ancestor's and its name is
 * the title, 2 the pid and a name that holds the title, 1 the pid alone,
 * 0 not at all (a window of a foreign pid counts only by its exact name,
 * as 1). */
int match(struct host_x11 *x, const struct x_atoms *a, uint32_t w, const pid_t *pids, int npids,
          const char *title)
{
    uint32_t pid = 0;
    char name[4096];
    int format = 0, score = 0;
    bool ours = false;
    if (host_x11_property(x, w, a->wm_pid, &pid, sizeof(pid), &format, 1000) == 4 && format == 32)
        for (int i = 0; i < npids; ++i)
            ours = ours || (pid_t)pid == pids[i];
    long n = host_x11_property(x, w, a->net_name, name, sizeof(name) - 1, &format, 1000);
    if (n <= 0)
        n = host_x11_property(x, w, a->wm_name, name, sizeof(name) - 1, &format, 1000);
    name[n > 0 ? n : 0] = 0;
    bool exact = n > 0 && !strcmp(name, title);
    if (ours)
        score = exact ? 3 : (n > 0 && *title && strstr(name, title)) ? 2 : 1;
    else if (exact)
        score = 1;
    return score;
}

/* The newest best window of ours among the window manager's clients, 0
 * when none is there yet. Until patient_ms have passed only a window that
 * bears the title is taken: a terminal may map its window before it names
 * it. */
uint32_t find_window(struct host_x11 *x, const struct x_atoms *a, const pid_t *pids, int npids,
                     const char *title, bool patient)
{
    uint32_t clients[1024];
    int format = 0;
    long n = host_x11_property(x, x->root, a->client_list, clients, sizeof(clients), &format, 1000);
    uint32_t best = 0;
    int best_score = 0;
    if (n <= 0 || format != 32)
        return 0;
    for (long i = n / 4 - 1; i >= 0; --i) {
        int score = match(x, a, clients[i], pids, npids, title);
        if (score > best_score) {
            best = clients[i];
            best_score = score;
        }
    }
    return best_score >= (patient ? 2 : 1) ? best : 0;
}

/* Waits up to ms for the program's end or word from the platform; true
 * when either came, which ends the work on the window. */
bool interrupted(int pidfd, int sock, int ms)
{
    struct pollfd p[2] = {{sock, POLLIN, 0}, {pidfd, POLLIN, 0}};
    return poll(p, pidfd >= 0 ? 2 : 1, ms) > 0;
}

/* Asks the window manager for the state the launcher wants, once the
 * terminal's window is there: looked for until it is, the program ends,
 * the platform speaks or a few seconds pass. Best effort, like every
 * window manager hint. */
void apply_state(const struct window *w, int pidfd, int sock)
{
    const int look_ms = 10000, patience_ms = 1500, ask_ms = 8000;
    const char *display = getenv("DISPLAY");
    struct host_x11 x;
    struct x_atoms a;
    pid_t pids[64];

    if (w->state == CONSOLE_WINDOW_NORMAL || !display || !*display ||
        host_x11_open(display, 3000, &x) != HOST_X11_ACCEPTED)
        return;
    int npids = ancestors(pids, 64);
    a.client_list = host_x11_atom(&x, "_NET_CLIENT_LIST", 1000);
    a.wm_pid = host_x11_atom(&x, "_NET_WM_PID", 1000);
    a.net_name = host_x11_atom(&x, "_NET_WM_NAME", 1000);
    a.wm_name = 39; /* WM_NAME, predefined */
    a.net_state = host_x11_atom(&x, "_NET_WM_STATE", 1000);
    a.max_vert = host_x11_atom(&x, "_NET_WM_STATE_MAXIMIZED_VERT", 1000);
    a.max_horz = host_x11_atom(&x, "_NET_WM_STATE_MAXIMIZED_HORZ", 1000);
    a.change_state = host_x11_atom(&x, "WM_CHANGE_STATE", 1000);
    a.wm_state = host_x11_atom(&x, "WM_STATE", 1000);
    long long start = host_now_ms();
    uint32_t window = 0;
    while (a.client_list && a.net_state && host_now_ms() - start < look_ms) {
        window = find_window(&x, &a, pids, npids, w->title, host_now_ms() - start < patience_ms);
        if (window || interrupted(pidfd, sock, 100))
            break;
    }
    /* A window manager may pass over a request that comes while it is
     * still taking the window in: asked again until the window shows it. */
    const long long asked = host_now_ms();
    while (window && host_now_ms() - asked < ask_ms) {
        if (w->state == CONSOLE_WINDOW_MAXIMIZED) {
            const uint32_t add = 1, from_application = 1;
            const uint32_t data[5] = {add, a.max_vert, a.max_horz, from_application, 0};
            host_x11_client_message(&x, window, a.net_state, data);
        } else if (a.change_state) {
            const uint32_t iconic = 3;
            const uint32_t data[5] = {iconic, 0, 0, 0, 0};
            host_x11_client_message(&x, window, a.change_state, data);
        }
        if (interrupted(pidfd, sock, 150) || has_state(&x, &a, window, w->state))
            break;
    }
    host_x11_close(&x);
}

}  // namespace

int main(int argc, char **argv)
{
    struct request req = {};
    int sock, status = 0, pidfd;
    sigset_t blocked;
    pid_t child;

    if (argc != 2) {
        fprintf(stderr, "usage: " CONSOLE_HELPER_NAME " @CHANNEL\n"
                        "Started by lanvo inside a new terminal window.\n");
        return 125;
    }
    sock = connect_to(argv[1]);
    if (!read_request(sock, &req)) {
        report(sock, CONSOLE_REPORT_FAILED, EPROTO, CONSOLE_STAGE_REQUEST, -1);
        fprintf(stderr, CONSOLE_HELPER_NAME ": no valid request on %s\n", argv[1]);
        return 125;
    }
    if (launcher_gone(sock))
        return 125;

    struct window window = {};
    if (!read_window(sock, &window)) {
        report(sock, CONSOLE_REPORT_FAILED, EPROTO, CONSOLE_STAGE_REQUEST, -1);
        fprintf(stderr, CONSOLE_HELPER_NAME ": no valid window message\n");
        return 125;
    }
    if (window.set_title)
        write_title(window.title);

    take_launchers_state(&req.header, &blocked);
    start_program(sock, &req, &blocked, &child, &pidfd);

    /* The program is our child and not reaped, so its pid is still its own. */
    if (pidfd < 0)
        pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    report(sock, CONSOLE_REPORT_STARTED, (int32_t)child, 0, pidfd);
    apply_state(&window, pidfd, sock);

    wait_for_program(sock, child, pidfd, &status);
    int code = host_exit_code(status);
    report(sock, CONSOLE_REPORT_EXITED, code, 0, -1);
    close(sock);
    if (pidfd >= 0)
        close(pidfd);
    free(req.argv);
    free(req.envp);
    free(req.block);
    free(window.title);
    return code & 0xff;
}
