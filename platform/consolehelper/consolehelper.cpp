/* lanvo-console: runs inside a new terminal window on behalf of the hosted
 * platform. Started by the terminal as
 *     lanvo-console SOCKET
 * it connects to the platform's socket, reads which program to start, starts
 * it in this terminal and reports its pid and, at the end, its exit status
 * (see hosted/console_channel.h). Terminal emulators neither hand on their
 * command's exit status nor keep it as their child, so this is how a program
 * in a window is waited for and held by a job.
 *
 * The program is started by the platform's own steps (hosted/fork.h), as
 * CreateProcessW starts one: the same descriptors closed, the same rule for
 * dispositions, exec failures reported the same way. The helper itself
 * ignores what the terminal's keys send (Ctrl+C, Ctrl+\, Ctrl+Z) so that it
 * stays to report, and notes what it replaced: the program gets the
 * dispositions the helper was started with, and an empty signal mask. When
 * the window closes, the hang-up ends the helper with the program, and the
 * platform sees the channel close without an exit status. */

#include <hosted/console_channel.h>
#include <hosted/fork.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const int keys_ignored[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
const int keys_count = sizeof(keys_ignored) / sizeof(keys_ignored[0]);

struct request {
    char *block;
    const char *cwd; /* null for the terminal's */
    bool set_nice;
    int nice;
    const char *path;
    char **argv;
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

/* The socket's folder must be the user's own and closed to everyone else,
 * or somebody else could have put the socket there. */
void check_folder(const char *socket_path)
{
    char folder[PATH_MAX];
    const char *slash = strrchr(socket_path, '/');
    size_t len = slash ? (size_t)(slash - socket_path) : 0;
    struct stat st;

    if (!slash || len == 0 || len >= sizeof(folder)) {
        errno = EINVAL;
        fail(socket_path);
    }
    memcpy(folder, socket_path, len);
    folder[len] = 0;
    if (lstat(folder, &st) != 0)
        fail(folder);
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)) {
        errno = EPERM;
        fail(folder);
    }
}

int connect_to(const char *socket_path)
{
    struct sockaddr_un address;
    struct ucred peer;
    socklen_t peer_len = sizeof(peer);
    int sock;

    if (strlen(socket_path) >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        fail(socket_path);
    }
    check_folder(socket_path);
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, socket_path);
    if ((sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
        fail("socket");
    if (connect(sock, (struct sockaddr *)&address, sizeof(address)) != 0)
        fail(socket_path);
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0)
        fail("SO_PEERCRED");
    if (peer.uid != getuid()) {
        errno = EPERM;
        fail(socket_path);
    }
    return sock;
}

/* The next string of the block, or null past its end. */
char *next_string(char **cursor, char *end)
{
    char *s = *cursor;
    char *nul;
    if (s >= end || !(nul = (char *)memchr(s, 0, (size_t)(end - s))))
        return nullptr;
    *cursor = nul + 1;
    return s;
}

bool read_request(int sock, struct request *req)
{
    struct console_request_header header;
    char *cursor, *end, *s;
    int argc = 0;

    if (!read_all(sock, &header, sizeof(header)) || header.magic != CONSOLE_REQUEST_MAGIC ||
        header.length == 0 || header.length > CONSOLE_REQUEST_MAX)
        return false;
    if (!(req->block = (char *)malloc(header.length)))
        return false;
    if (!read_all(sock, req->block, header.length) || req->block[header.length - 1])
        return false;
    end = req->block + header.length;
    for (cursor = req->block; cursor < end; cursor += strlen(cursor) + 1)
        ++argc;
    argc -= 3;
    if (argc < 1 || !(req->argv = (char **)calloc((size_t)argc + 1, sizeof(char *))))
        return false;
    cursor = req->block;
    s = next_string(&cursor, end);
    req->cwd = *s ? s : nullptr;
    s = next_string(&cursor, end);
    req->set_nice = *s != 0;
    req->nice = atoi(s);
    req->path = next_string(&cursor, end);
    for (int i = 0; i < argc; ++i)
        req->argv[i] = next_string(&cursor, end);
    return true;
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

}  // namespace

int main(int argc, char **argv)
{
    struct sigaction found, ignore;
    struct host_exec_request exec;
    struct host_exec_failure failure;
    struct request req = {};
    int sock, status, pidfd;
    sigset_t none;
    pid_t child;

    if (argc != 2) {
        fprintf(stderr, "usage: " CONSOLE_HELPER_NAME " SOCKET\n"
                        "Started by lanvo inside a new terminal window.\n");
        return 125;
    }
    sock = connect_to(argv[1]);
    if (!read_request(sock, &req)) {
        report(sock, CONSOLE_REPORT_FAILED, EPROTO, CONSOLE_STAGE_REQUEST, -1);
        fprintf(stderr, CONSOLE_HELPER_NAME ": no valid request on %s\n", argv[1]);
        return 125;
    }

    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    for (int i = 0; i < keys_count; ++i)
        if (sigaction(keys_ignored[i], &ignore, &found) == 0)
            host_note_disposition(keys_ignored[i], &found);
    /* A new window starts with no signal blocked, whatever the terminal
     * blocked for itself; the program gets the mask we start it with. */
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    exec.path = req.path;
    exec.argv = req.argv;
    exec.cwd = req.cwd;
    exec.set_nice = req.set_nice;
    exec.nice = req.nice;
    exec.null_stdio = false;
    if (!host_exec_program(&exec, &child, &pidfd, &failure)) {
        report(sock, CONSOLE_REPORT_FAILED, failure.error, stage_of_failure(&failure), -1);
        errno = failure.error;
        fail(failure.stage == HOST_EXEC_CLONE ? "fork" : req.path);
    }

    /* The program is our child and not reaped, so its pid is still its own. */
    if (pidfd < 0)
        pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    report(sock, CONSOLE_REPORT_STARTED, (int32_t)child, 0, pidfd);
    if (pidfd >= 0)
        close(pidfd);

    host_wait_pid(child, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    report(sock, CONSOLE_REPORT_EXITED, code, 0, -1);
    close(sock);
    free(req.argv);
    free(req.block);
    return code & 0xff;
}
