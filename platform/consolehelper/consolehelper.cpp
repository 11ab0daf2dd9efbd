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

bool read_all(int fd, void *data, size_t size)
{
    char *p = (char *)data;
    while (size) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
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
    union {
        char buffer[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
    struct iovec iov = {&req->header, sizeof(req->header)};
    struct msghdr message;
    ssize_t n;

    memset(&message, 0, sizeof(message));
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.buffer;
    message.msg_controllen = sizeof(control.buffer);
    do
        n = recvmsg(sock, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int fd;
            memcpy(&fd, CMSG_DATA(c), sizeof(fd));
            if (req->cwd < 0)
                req->cwd = fd;
            else
                close(fd);
        }
    return read_all(sock, (char *)&req->header + n, sizeof(req->header) - (size_t)n);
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
    if (!(req->block = (char *)malloc(h->length)) || !read_all(sock, req->block, h->length))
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

}  // namespace

int main(int argc, char **argv)
{
    struct host_exec_request exec;
    struct host_exec_failure failure;
    struct request req = {};
    int sock, status = 0, pidfd;
    sigset_t blocked, none;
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

    set_dispositions(req.header.ignored);
    set_limits(&req.header);
    umask((mode_t)(req.header.umask & 07777));
    /* The helper itself blocks nothing, whatever the terminal blocked for
     * itself; the program gets the launcher's mask. */
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    sigemptyset(&blocked);
    for (int sig = 1; sig < NSIG && sig <= 64; ++sig)
        if (req.header.blocked & ((uint64_t)1 << (sig - 1)))
            sigaddset(&blocked, sig);

    if (fchdir(req.cwd) != 0) {
        report(sock, CONSOLE_REPORT_FAILED, errno, CONSOLE_STAGE_DIRECTORY, -1);
        fail("the working directory");
    }
    close(req.cwd);
    host_exec_request_init(&exec);
    exec.path = req.path;
    exec.argv = req.argv;
    exec.envp = req.envp;
    exec.mask = &blocked;
    exec.set_nice = true;
    exec.nice = req.header.nice;
    if (!host_exec_program(&exec, &child, &pidfd, &failure)) {
        report(sock, CONSOLE_REPORT_FAILED, failure.error, stage_of_failure(&failure), -1);
        errno = failure.error;
        fail(failure.stage == HOST_EXEC_CLONE ? "fork" : req.path);
    }

    /* The program is our child and not reaped, so its pid is still its own. */
    if (pidfd < 0)
        pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    report(sock, CONSOLE_REPORT_STARTED, (int32_t)child, 0, pidfd);

    wait_for_program(sock, child, pidfd, &status);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    report(sock, CONSOLE_REPORT_EXITED, code, 0, -1);
    close(sock);
    if (pidfd >= 0)
        close(pidfd);
    free(req.argv);
    free(req.envp);
    free(req.block);
    return code & 0xff;
}
