/* The channel to the console helper in a terminal window: an abstract
 * socket that the helper connects to, the request that it reads (the
 * program and everything that a child of ours would have had), and the
 * reports that it sends back (see hosted/console_channel.h). */

#include "terminal_window.h"

#include <hosted/console_channel.h>
#include <hosted/error.h>
#include <hosted/io.h>
#include <hosted/process.h>
#include <hosted/spawn.h>
#include <hosted/terminal.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(process);

extern char **environ;

using namespace terminal;

namespace {

bool same_user(int sock)
{
    struct ucred peer;
    socklen_t len = sizeof(peer);
    return getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid();
}

/* Whether a line of a terminal's errors says what went wrong. */
bool says_failure(const char *line, size_t len)
{
    static const char *const words[] = {"err", "fail", "cannot", "can't", "unable", "fatal"};
    for (size_t i = 0; i < len; ++i)
        for (const char *w : words) {
            size_t n = strlen(w);
            if (i + n <= len && !strncasecmp(line + i, w, n))
                return true;
        }
    return false;
}

/* The line of what the terminal wrote to its standard error (kept in
 * errors) that tells its failure: the last that speaks of one, else the
 * last of all (many terminals say goodbye after the error). */
void last_error_line(int errors, char *line, size_t size)
{
    char tail[2048];
    struct stat st;
    line[0] = 0;
    if (errors < 0 || fstat(errors, &st) != 0 || st.st_size <= 0)
        return;
    off_t from = st.st_size > (off_t)sizeof(tail) ? st.st_size - (off_t)sizeof(tail) : 0;
    ssize_t n = pread(errors, tail, sizeof(tail), from);
    ssize_t best_start = -1, best_end = -1, last_start = -1, last_end = -1;
    for (ssize_t end = n; end > 0;) {
        while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r' || tail[end - 1] == ' '))
            --end;
        ssize_t start = end;
        while (start > 0 && tail[start - 1] != '\n')
            --start;
        if (end > start) {
            if (last_end < 0) {
                last_start = start;
                last_end = end;
            }
            if (says_failure(tail + start, (size_t)(end - start))) {
                best_start = start;
                best_end = end;
                break;
            }
        }
        end = start;
    }
    if (best_end < 0) {
        best_start = last_start;
        best_end = last_end;
    }
    size_t len = best_end > best_start ? (size_t)(best_end - best_start) : 0;
    if (len >= size)
        len = size - 1;
    if (len)
        memcpy(line, tail + best_start, len);
    line[len] = 0;
}

uint64_t signal_bits(const sigset_t *set)
{
    uint64_t bits = 0;
    for (int sig = 1; sig < NSIG && sig <= 64; ++sig)
        if (sigismember(set, sig) == 1)
            bits |= (uint64_t)1 << (sig - 1);
    return bits;
}

/* What a child of ours would have had besides its words: the helper runs
 * the program with exactly this, whoever started the helper. */
void fill_request_header(struct console_request_header *header,
                         const struct host_spawn_request *program)
{
    sigset_t set;
    int nice;

    header->magic = CONSOLE_REQUEST_MAGIC;
    if (!host_nice_of_priority_class(program->priority_class, &nice)) {
        errno = 0;
        nice = getpriority(PRIO_PROCESS, 0);
        if (errno)
            nice = 0;
    }
    header->nice = nice;
    mode_t mask = umask(0);
    umask(mask);
    header->umask = (uint32_t)mask;
    host_inherited_ignored(&set);
    header->ignored = signal_bits(&set);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    header->blocked = signal_bits(&set);
    for (int i = 0; i < CONSOLE_LIMITS && i < RLIM_NLIMITS; ++i) {
        struct rlimit limit;
        if (getrlimit((__rlimit_resource_t)i, &limit) != 0)
            break;
        header->limits[i].cur = limit.rlim_cur;
        header->limits[i].max = limit.rlim_max;
        header->limit_count = (uint32_t)i + 1;
    }
}

/* One report, waiting up to timeout_ms (-1: without limit). 1 when one
 * came, 0 when none came in time, -1 when the channel closed or broke. */
int read_report(int sock, int timeout_ms, struct console_report *report, int *fd)
{
    size_t got = 0;

    if (fd)
        *fd = -1;
    while (got < sizeof(*report)) {
        struct pollfd pfd = {sock, POLLIN, 0};
        int r = poll(&pfd, 1, got ? -1 : timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        int passed;
        long n = host_receive_message(sock, (char *)report + got, sizeof(*report) - got, &passed);
        if (passed >= 0 && fd && *fd < 0)
            *fd = passed;
        else if (passed >= 0)
            close(passed);
        if (n <= 0)
            return -1;
        got += (size_t)n;
    }
    return 1;
}

/* The helper starts the program by our steps, and its failure reads as
 * ours would; a request that it could not read is the channel's. */
DWORD error_of_failure(const char *path, const struct console_report *report)
{
    struct host_exec_failure failure = {HOST_EXEC_CLONE, report->value};
    if (report->stage == CONSOLE_STAGE_REQUEST)
        return ERROR_PROCESS_ABORTED;
    if (report->stage == CONSOLE_STAGE_DIRECTORY)
        failure.stage = HOST_EXEC_DIRECTORY;
    else if (report->stage == CONSOLE_STAGE_EXEC)
        failure.stage = HOST_EXEC_EXEC;
    return host_exec_failure_error(path, &failure);
}

/* "@lanvo-console-" and 32 random hex digits: 0, or the errno of the
 * random source. */
int random_channel_name(char *name, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const char prefix[] = "@" CONSOLE_HELPER_NAME "-";
    unsigned char random[16];
    int err = host_random_bytes(random, sizeof(random));

    if (err)
        return err;
    if (sizeof(prefix) + 2 * sizeof(random) > size)
        return ENAMETOOLONG;
    char *at = name + sizeof(prefix) - 1;
    memcpy(name, prefix, sizeof(prefix) - 1);
    for (unsigned char byte : random) {
        *at++ = digits[byte >> 4];
        *at++ = digits[byte & 15];
    }
    *at = 0;
    return 0;
}

}  // namespace

/* An abstract socket of a random name: nothing in the file system, so
 * nothing that another user could move or replace, and nothing left behind
 * however we end. Who connects is checked (same_user), and the helper checks
 * who listens. */
DWORD terminal::open_channel(struct channel *ch)
{
    struct sockaddr_un address;
    socklen_t size;
    int err = EADDRINUSE;

    ch->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (ch->listener < 0)
        return host_error_from_errno(errno);
    for (int attempt = 0; attempt < 8 && err == EADDRINUSE; ++attempt) {
        if ((err = random_channel_name(ch->name, sizeof(ch->name))) != 0)
            break;
        if (!console_channel_address(ch->name, &address, &size)) {
            err = ENAMETOOLONG;
            break;
        }
        err = bind(ch->listener, (struct sockaddr *)&address, size) == 0 ? 0 : errno;
    }
    if (!err && listen(ch->listener, 4) != 0)
        err = errno;
    if (err) {
        close(ch->listener);
        ch->listener = -1;
        return host_error_from_errno(err);
    }
    return ERROR_SUCCESS;
}

void terminal::close_channel(struct channel *ch)
{
    if (ch->listener >= 0)
        close(ch->listener);
    ch->listener = -1;
}

/* A terminal that fails ends the wait at once; one that ends well may have
 * handed the window to a server of its own, so then only the deadline ends
 * it. */
DWORD terminal::accept_helper(struct channel *ch, struct terminal_run *run, long long deadline,
                              int *sock)
{
    HANDLE terminal = run->process;
    bool terminal_ended = false;
    for (;;) {
        int fd = accept4(ch->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (same_user(fd)) {
                int flags = fcntl(fd, F_GETFL);
                fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                *sock = fd;
                return ERROR_SUCCESS;
            }
            WARN("a connection from another user refused\n");
            close(fd);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            return host_error_from_errno(errno);
        if (!terminal_ended) {
            DWORD code = STILL_ACTIVE;
            if (GetExitCodeProcess(terminal, &code) && code != STILL_ACTIVE) {
                if (code != 0) {
                    char line[256];
                    last_error_line(run->errors, line, sizeof(line));
                    if (run->last_try)
                        ERR("the terminal ended with status %u before it started the program: "
                            "%s said %s\n",
                            (unsigned)code, debugstr_a(run->path), debugstr_a(line));
                    else
                        WARN("the terminal ended with status %u before it started the program: "
                             "%s said %s; it is started once more\n",
                             (unsigned)code, debugstr_a(run->path), debugstr_a(line));
                    run->failed = true;
                    return ERROR_PROCESS_ABORTED;
                }
                terminal_ended = true;
            }
        }
        long long now = host_now_ms();
        if (now >= deadline) {
            char line[256];
            last_error_line(run->errors, line, sizeof(line));
            ERR("the terminal did not start the program within %d seconds (%s): %s said %s\n",
                start_timeout_ms / 1000, terminal_ended ? "it ended with status 0" : "it runs",
                debugstr_a(run->path), debugstr_a(line));
            return ERROR_PROCESS_ABORTED;
        }
        struct pollfd pfd = {ch->listener, POLLIN, 0};
        long long left = deadline - now;
        poll(&pfd, 1, left < 50 ? (int)left : 50);
    }
}

DWORD terminal::send_request(int sock, const struct host_spawn_request *program, int cwd)
{
    char *const *env = program->envp ? program->envp : environ;
    struct console_request_header header = {};
    size_t length = strlen(program->path) + 1;
    char *block, *p;

    fill_request_header(&header, program);
    for (int i = 0; program->argv[i]; ++i, ++header.argc)
        length += strlen(program->argv[i]) + 1;
    for (int i = 0; env && env[i]; ++i, ++header.envc)
        length += strlen(env[i]) + 1;
    if (length > CONSOLE_REQUEST_MAX)
        return ERROR_FILENAME_EXCED_RANGE;
    header.length = (uint32_t)length;
    if (!(block = (char *)malloc(length)))
        return ERROR_NOT_ENOUGH_MEMORY;
    p = block;
    memcpy(p, program->path, strlen(program->path) + 1);
    p += strlen(program->path) + 1;
    for (int pass = 0; pass < 2; ++pass)
        for (char *const *s = pass ? env : program->argv; s && *s; ++s) {
            size_t n = strlen(*s) + 1;
            memcpy(p, *s, n);
            p += n;
        }
    bool sent = host_send_message(sock, &header, sizeof(header), cwd) == 0 &&
                host_send_all(sock, block, length);
    free(block);
    return sent ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
}

DWORD terminal::send_window(int sock, const struct window_wish *wish, const char *title)
{
    size_t len = strlen(title);
    if (len > CONSOLE_REQUEST_MAX)
        len = CONSOLE_REQUEST_MAX;
    struct console_window_header header = {CONSOLE_WINDOW_MAGIC, wish->state,
                                           wish->set_title ? 1u : 0u, (uint32_t)len};
    bool sent = host_send_all(sock, &header, sizeof(header)) && host_send_all(sock, title, len);
    return sent ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
}

DWORD terminal::await_start(int sock, const char *path, long long deadline, pid_t *pid, int *pidfd)
{
    struct console_report report;
    long long now = host_now_ms();
    int got = read_report(sock, now < deadline ? (int)(deadline - now) : 0, &report, pidfd);

    if (got <= 0) {
        ERR("the console helper in the terminal did not report the program's start\n");
        return ERROR_PROCESS_ABORTED;
    }
    if (report.type == CONSOLE_REPORT_FAILED)
        return error_of_failure(path, &report);
    if (report.type != CONSOLE_REPORT_STARTED || report.value <= 0)
        return ERROR_PROCESS_ABORTED;
    *pid = (pid_t)report.value;
    return ERROR_SUCCESS;
}

DWORD host_terminal_status(int report, int timeout_ms, bool *ended, DWORD *code)
{
    struct console_report message;

    *ended = false;
    for (;;) {
        int got = read_report(report, timeout_ms, &message, nullptr);
        if (got == 0)
            return ERROR_SUCCESS;
        if (got < 0) {
            ERR("the terminal window closed before the program's exit status was reported\n");
            return ERROR_PROCESS_ABORTED;
        }
        if (message.type == CONSOLE_REPORT_EXITED) {
            *ended = true;
            *code = (DWORD)message.value;
            return ERROR_SUCCESS;
        }
    }
}
