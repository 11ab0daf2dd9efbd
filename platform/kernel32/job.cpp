/* Job objects on the hosted platform.
 *
 * A job's processes are held by a keeper: a small process, forked (twice, so
 * that it is nobody's child) when the first process joins. It receives the
 * pidfd of each process that joins over a socket whose other end only we
 * hold (close-on-exec, so no started program inherits it). When we close the
 * job, or end in any way, SIGKILL included, the keeper reads EOF and, if the
 * job's limits say kill-on-close, sends SIGKILL through each pidfd. A pidfd
 * names one process, never a later one with the same pid. Processes that a
 * member starts itself never join: only what AssignProcessToJobObject hands
 * over is killed. */

#include <hosted/error.h>
#include <hosted/handle.h>
#include <hosted/process.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(job);

namespace {

/* Processes one keeper can hold. */
const unsigned keeper_capacity = 1000;

const DWORD supported_limits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                               JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;

enum keeper_message_type : uint32_t { KEEPER_LIMITS = 1, KEEPER_ADD = 2 };

struct keeper_message {
    uint32_t type;
    uint32_t limit_flags;
};

struct job_record {
    struct host_handle header;
    DWORD limit_flags;
    int keeper;       /* our end of the keeper's socket; -1 before one is needed */
    unsigned members;
};

struct job_record *job_of(HANDLE handle)
{
    return (struct job_record *)host_handle_of(handle, HOST_HANDLE_JOB);
}

/* The keeper */

void close_all_but(int keep)
{
    struct rlimit limit;
    long last = 65535;

    if (syscall(SYS_close_range, (unsigned)keep + 1, ~0U, 0) == 0) return;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (rlim_t)last)
        last = (long)limit.rlim_cur - 1;
    for (long fd = keep + 1; fd <= last; ++fd) close((int)fd);
}

/* Nothing but the socket stays open: no pipe of whoever started us is kept
 * waiting for the keeper, and no directory is kept busy. Signals that a
 * terminal or a polite kill sends must not end the keeper before it has done
 * its work. */
void detach_keeper(int *sock)
{
    static const int ignored[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE,
                                  SIGTSTP, SIGTTIN, SIGTTOU};
    struct sigaction sa;
    sigset_t none;
    int null;

    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    for (int sig : ignored) sigaction(sig, &sa, nullptr);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    setsid();
    if (chdir("/") != 0) { /* nothing to hold on to either way */ }
    if (*sock != 3) {
        dup2(*sock, 3);
        *sock = 3;
    }
    null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        if (null >= 0 && null != fd) dup2(null, fd);
    close_all_but(3);
    prctl(PR_SET_NAME, "lanvo-job", 0, 0, 0);
}

/* Returns the pidfd a message carried, or -1. */
int received_descriptor(struct msghdr *header)
{
    for (struct cmsghdr *c = CMSG_FIRSTHDR(header); c; c = CMSG_NXTHDR(header, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int fd;
            memcpy(&fd, CMSG_DATA(c), sizeof(fd));
            return fd;
        }
    return -1;
}

/* Only async-signal-safe calls: we may have been forked from a process with
 * threads. */
[[noreturn]] void keeper_main(int sock)
{
    int members[keeper_capacity];
    unsigned count = 0;
    uint32_t limit_flags = 0;

    detach_keeper(&sock);
    for (;;) {
        struct keeper_message message;
        union {
            char buffer[CMSG_SPACE(sizeof(int))];
            struct cmsghdr align;
        } control;
        struct iovec iov = {&message, sizeof(message)};
        struct msghdr header;
        memset(&header, 0, sizeof(header));
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
        header.msg_control = control.buffer;
        header.msg_controllen = sizeof(control.buffer);

        ssize_t n = recvmsg(sock, &header, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; /* the job's last handle is gone */
        int fd = received_descriptor(&header);
        if ((size_t)n == sizeof(message) && message.type == KEEPER_LIMITS)
            limit_flags = message.limit_flags;
        if ((size_t)n == sizeof(message) && message.type == KEEPER_ADD && fd >= 0 &&
            count < keeper_capacity) {
            members[count++] = fd;
            fd = -1;
        }
        if (fd >= 0) close(fd);
    }
    if (limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)
        for (unsigned i = 0; i < count; ++i)
            syscall(SYS_pidfd_send_signal, members[i], SIGKILL, nullptr, 0);
    _exit(0);
}

DWORD send_to_keeper(int sock, enum keeper_message_type type, DWORD limit_flags, int fd)
{
    struct keeper_message message = {type, limit_flags};
    union {
        char buffer[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
    struct iovec iov = {&message, sizeof(message)};
    struct msghdr header;
    ssize_t n;

    memset(&header, 0, sizeof(header));
    memset(&control, 0, sizeof(control));
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    if (fd >= 0) {
        header.msg_control = control.buffer;
        header.msg_controllen = sizeof(control.buffer);
        struct cmsghdr *c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof(fd));
    }
    do
        n = sendmsg(sock, &header, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n < 0 ? host_error_from_errno(errno) : ERROR_SUCCESS;
}

DWORD start_keeper(struct job_record *job)
{
    int sv[2], status, fork_errno;
    sigset_t all, old;
    pid_t middle;
    DWORD error;

    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return host_error_from_errno(errno);
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    middle = fork();
    if (middle == 0) {
        /* The keeper must not hold our end, or it would never see EOF. */
        close(sv[0]);
        pid_t keeper = fork();
        if (keeper == 0) keeper_main(sv[1]);
        _exit(keeper < 0 ? 1 : 0);
    }
    fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(sv[1]);
    if (middle < 0) {
        close(sv[0]);
        return host_error_from_errno(fork_errno);
    }
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    /* With no keeper behind it the socket is already closed at the other
     * end, and this first message fails. */
    if ((error = send_to_keeper(sv[0], KEEPER_LIMITS, job->limit_flags, -1)) != ERROR_SUCCESS) {
        close(sv[0]);
        return error;
    }
    job->keeper = sv[0];
    return ERROR_SUCCESS;
}

} // namespace

DWORD host_job_close(struct host_handle *record)
{
    struct job_record *job = (struct job_record *)record;

    host_handle_unregister(record);
    if (job->keeper >= 0) close(job->keeper);
    free(job);
    return ERROR_SUCCESS;
}

HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES sa, LPCSTR name)
{
    struct job_record *job;
    DWORD error;

    TRACE("%p %s\n", sa, debugstr_a(name));
    if (name) {
        FIXME("named jobs are not supported\n");
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!(job = (struct job_record *)calloc(1, sizeof(*job)))) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    job->header.kind = HOST_HANDLE_JOB;
    job->keeper = -1;
    if ((error = host_handle_register(&job->header)) != ERROR_SUCCESS) {
        free(job);
        SetLastError(error);
        return nullptr;
    }
    return job;
}

BOOL WINAPI SetInformationJobObject(HANDLE handle, JOBOBJECTINFOCLASS cls, LPVOID info, DWORD len)
{
    struct job_record *job = job_of(handle);
    DWORD error = ERROR_SUCCESS, flags = 0;

    if (!job)
        error = ERROR_INVALID_HANDLE;
    else if (!info)
        error = ERROR_INVALID_PARAMETER;
    else if (cls == JobObjectBasicLimitInformation) {
        if (len < sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION))
            error = ERROR_INVALID_PARAMETER;
        else
            flags = ((JOBOBJECT_BASIC_LIMIT_INFORMATION *)info)->LimitFlags;
    } else if (cls == JobObjectExtendedLimitInformation) {
        if (len < sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION))
            error = ERROR_INVALID_PARAMETER;
        else
            flags = ((JOBOBJECT_EXTENDED_LIMIT_INFORMATION *)info)->BasicLimitInformation.LimitFlags;
    } else {
        FIXME("information class %d not supported\n", (int)cls);
        error = ERROR_NOT_SUPPORTED;
    }
    if (!error && (flags & ~supported_limits)) {
        FIXME("limit flags 0x%x not supported\n", flags & ~supported_limits);
        error = ERROR_NOT_SUPPORTED;
    }
    if (!error) {
        TRACE("%p limits 0x%x\n", handle, flags);
        job->limit_flags = flags;
        if (job->keeper >= 0) error = send_to_keeper(job->keeper, KEEPER_LIMITS, flags, -1);
    }
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI AssignProcessToJobObject(HANDLE handle, HANDLE process)
{
    struct job_record *job = job_of(handle);
    struct host_handle *record = host_handle_of(process, HOST_HANDLE_PROCESS);
    DWORD error = ERROR_SUCCESS;
    int pidfd = -1;

    TRACE("%p %p\n", handle, process);
    if (!job || !record)
        error = ERROR_INVALID_HANDLE;
    else if (job->members == keeper_capacity)
        error = ERROR_NOT_ENOUGH_QUOTA;
    else if ((pidfd = host_process_dup_pidfd(record, &error)) < 0)
        ;
    else if (job->keeper < 0 && (error = start_keeper(job)) != ERROR_SUCCESS)
        ;
    else if ((error = send_to_keeper(job->keeper, KEEPER_ADD, 0, pidfd)) == ERROR_SUCCESS)
        job->members++;
    if (pidfd >= 0) close(pidfd);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
