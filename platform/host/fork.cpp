/* Starting a program on the host, in POSIX terms (see hosted/fork.h).
 *
 * A program is started as posix_spawn starts one: a clone that shares our
 * memory and runs on a stack of its own while we wait (CLONE_VM |
 * CLONE_VFORK), so no page of ours is copied. With every signal blocked
 * around the clone no handler of ours can run in the child; the child sets
 * its dispositions back, enters the working directory, leaves only
 * descriptors 0, 1 and 2 open across the exec, restores the caller's signal
 * mask and execs. Anything that fails before the program runs is written to
 * a close-on-exec pipe, which therefore reaches EOF exactly when the exec
 * succeeds; the pipe works as well where a tool turns the clone into a
 * plain fork. Between the clone and the exec only async-signal-safe calls
 * run, and nothing is written but the child's own stack.
 *
 * Nothing here knows of the Windows calls: the console helper links it as
 * the platform does. */

#include <hosted/fork.h>
#include <hosted/io.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace {

/* What the child of a program needs on its stack: a few frames of ours and
 * of the C library's system call wrappers. */
const size_t program_child_stack = 32 * 1024;

/* Dispositions that were changed in our process, with what they replaced. */
struct noted_disposition {
    bool noted;
    bool ignored;
};

struct noted_disposition noted_dispositions[NSIG];

struct program_child_args {
    const struct host_exec_request *req;
    int report;
    sigset_t mask; /* the program's: the caller's unless the request names one */
};

/* Raising the nice value is always allowed; lowering it below what the host
 * grants (CAP_SYS_NICE, RLIMIT_NICE) is refused, and then the nearest value
 * above the one asked for is the nearest one allowed. */
HOST_CHILD_SIDE void apply_nice(int nice)
{
    for (int value = nice; value <= 19; ++value)
        if (setpriority(PRIO_PROCESS, 0, value) == 0)
            return;
}

/* What was noted goes back to what we inherited; nothing else needs a
 * call. The platform sets no handler, so every other disposition is the
 * inherited one, an inherited SIG_IGN included, and the exec turns any
 * handler that something else in the process set into the default: no
 * signal reaches the child before its mask opens, just ahead of the exec. */
HOST_CHILD_SIDE void set_child_dispositions(void)
{
    struct sigaction sa;

    memset(&sa, 0, sizeof(sa));
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!noted_dispositions[sig].noted)
            continue;
        sa.sa_handler = noted_dispositions[sig].ignored ? SIG_IGN : SIG_DFL;
        sigaction(sig, &sa, nullptr);
    }
}

[[noreturn]] HOST_CHILD_SIDE void report_child_failure(int report, int stage, int error)
{
    struct host_exec_failure failure = {stage, error};
    ssize_t ignored = write(report, &failure, sizeof(failure));
    (void)ignored;
    _exit(127);
}

/* Sent from the clone, so by raw system calls only. A host without pidfds
 * holds nothing. */
HOST_CHILD_SIDE void send_hold(int sock, uint32_t type)
{
    struct host_hold_message message = {type, (uint32_t)host_raw_syscall(SYS_getpid)};
    int self = (int)host_raw_syscall(SYS_pidfd_open, (long)message.value, 0);

    if (self < 0)
        return;
    host_send_message(sock, &message, sizeof(message), self);
    host_raw_syscall(SYS_close, self);
}

/* Runs in the clone, on its own stack, while the parent waits for the exec.
 * The report descriptor is close-on-exec already. */
HOST_CHILD_SIDE int program_child(void *p)
{
    const struct program_child_args *args = (const struct program_child_args *)p;
    const struct host_exec_request *req = args->req;

    set_child_dispositions();
    if (req->set_nice)
        apply_nice(req->nice);
    if (req->cwd && chdir(req->cwd) != 0)
        report_child_failure(args->report, HOST_EXEC_DIRECTORY, errno);
    if (req->null_stdio) {
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0)
            report_child_failure(args->report, HOST_EXEC_EXEC, errno);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        if (req->error_fd > 2)
            dup2(req->error_fd, 2);
    }
    if (req->hold >= 0)
        send_hold(req->hold, req->hold_type);
    host_close_descriptors_from(3, args->report, true);
    sigprocmask(SIG_SETMASK, &args->mask, nullptr);
    execve(req->path, req->argv, req->envp ? req->envp : environ);
    report_child_failure(args->report, HOST_EXEC_EXEC, errno);
}

/* An ignored SIGCHLD (inherited from whoever started us) would have the
 * kernel reap our children and take their exit codes with them. */
void keep_child_status(void)
{
    struct sigaction current;

    if (sigaction(SIGCHLD, nullptr, &current) != 0)
        return;
    if ((!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) ||
        (current.sa_flags & SA_NOCLDWAIT)) {
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        if (sigaction(SIGCHLD, &dfl, nullptr) == 0)
            host_note_disposition(SIGCHLD, &current);
    }
}

/* The clone of a program. A host without CLONE_PIDFD leaves *pidfd alone
 * or refuses the flag; the caller then opens one itself. */
pid_t clone_program(struct program_child_args *args, char *stack_top, int *pidfd)
{
    const int flags = CLONE_VM | CLONE_VFORK | SIGCHLD;
    pid_t child;

    *pidfd = -1;
    child = clone(program_child, stack_top, flags | CLONE_PIDFD, args, pidfd);
    if (child < 0 && errno == EINVAL) {
        *pidfd = -1;
        child = clone(program_child, stack_top, flags, args);
    }
    return child;
}

}  // namespace

void host_note_disposition(int sig, const struct sigaction *before)
{
    if (sig <= 0 || sig >= NSIG || noted_dispositions[sig].noted)
        return;
    noted_dispositions[sig].ignored =
        !(before->sa_flags & SA_SIGINFO) && before->sa_handler == SIG_IGN;
    noted_dispositions[sig].noted = true;
}

void host_exec_request_init(struct host_exec_request *req)
{
    memset(req, 0, sizeof(*req));
    req->hold = -1;
}

void host_inherited_ignored(sigset_t *set)
{
    struct sigaction current;

    sigemptyset(set);
    for (int sig = 1; sig < NSIG; ++sig) {
        bool ignored;
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        if (noted_dispositions[sig].noted)
            ignored = noted_dispositions[sig].ignored;
        else
            ignored = sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
                      current.sa_handler == SIG_IGN;
        if (ignored)
            sigaddset(set, sig);
    }
}

void host_block_signals(sigset_t *old)
{
    sigset_t all;

    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, old);
}

void host_restore_signals(const sigset_t *old)
{
    pthread_sigmask(SIG_SETMASK, old, nullptr);
}

HOST_CHILD_SIDE void host_close_descriptors_from(int first, int keep, bool at_exec)
{
    struct {
        uint64_t cur, max;
    } limit;
    long last = 65535;

    if ((at_exec || keep < first) &&
        host_raw_syscall(SYS_close_range, first, ~0U, at_exec ? CLOSE_RANGE_CLOEXEC : 0) == 0)
        return;
    if (host_raw_syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, (long)&limit) == 0 &&
        limit.cur < (uint64_t)last)
        last = (long)limit.cur - 1;
    for (long fd = first; fd <= last; ++fd)
        if (fd != keep)
            host_raw_syscall(SYS_close, fd);
}

bool host_exec_program(const struct host_exec_request *req, pid_t *pid, int *pidfd,
                       struct host_exec_failure *failure)
{
    alignas(16) char stack[program_child_stack];
    struct program_child_args args;
    int report[2], status;
    ssize_t got;
    pid_t child;

    *pidfd = -1;
    if (pipe2(report, O_CLOEXEC) != 0) {
        failure->stage = HOST_EXEC_CLONE;
        failure->error = errno;
        return false;
    }
    keep_child_status();
    sigset_t caller;
    args.req = req;
    args.report = report[1];
    host_block_signals(&caller);
    args.mask = req->mask ? *req->mask : caller;
    child = clone_program(&args, stack + sizeof(stack), pidfd);
    failure->error = errno;
    host_restore_signals(&caller);
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        /* EAGAIN: a limit on processes, ours or the system's. */
        failure->stage = HOST_EXEC_CLONE;
        return false;
    }
    got = host_read_up_to(report[0], failure, sizeof(*failure));
    close(report[0]);
    if (got == (ssize_t)sizeof(*failure)) {
        host_wait_pid(child, &status, 0);
        if (*pidfd >= 0)
            close(*pidfd);
        *pidfd = -1;
        return false;
    }
    *pid = child;
    return true;
}

pid_t host_wait_pid(pid_t pid, int *status, int options)
{
    pid_t r;
    do
        r = waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

int host_exit_code(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
