/* Child processes on the hosted platform: a forked child gets the state a
 * started program expects (descriptors 0, 1 and 2, default dispositions, the
 * nice value and directory asked for) and then execs it; what fails before
 * the program runs comes back through a close-on-exec pipe. */

#include <hosted/error.h>
#include <hosted/process.h>
#include <hosted/spawn.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

enum child_stage { STAGE_DIRECTORY = 1, STAGE_EXEC = 2 };

struct child_failure {
    int stage;
    int error;
};

/* The priority classes from the lowest priority up: with several given,
 * the lowest one applies. */
bool nice_of_priority_class(DWORD flags, int *nice)
{
    static const struct {
        DWORD flag;
        int nice;
    } classes[] = {
        {IDLE_PRIORITY_CLASS, 19},   {BELOW_NORMAL_PRIORITY_CLASS, 10},
        {NORMAL_PRIORITY_CLASS, 0},  {ABOVE_NORMAL_PRIORITY_CLASS, -5},
        {HIGH_PRIORITY_CLASS, -10},  {REALTIME_PRIORITY_CLASS, -20},
    };
    for (const auto &c : classes) {
        if (flags & c.flag) {
            *nice = c.nice;
            return true;
        }
    }
    return false;
}

/* Raising the nice value is always allowed; lowering it below what the host
 * grants (CAP_SYS_NICE, RLIMIT_NICE) is refused, and then the nearest value
 * above the one asked for is the nearest one allowed. */
void apply_nice(int nice)
{
    for (int value = nice; value <= 19; ++value)
        if (setpriority(PRIO_PROCESS, 0, value) == 0) return;
}

/* Everything from 3 up is closed at exec, the failure report included, so
 * the report pipe reaches EOF exactly when exec succeeds. */
void keep_only_standard_descriptors(int report)
{
    struct rlimit limit;
    long last = 65535;

    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (rlim_t)last)
        last = (long)limit.rlim_cur - 1;
    for (long fd = 3; fd <= last; ++fd)
        if (fd != report) close((int)fd);
}

[[noreturn]] void report_child_failure(int report, int stage, int error)
{
    struct child_failure failure = {stage, error};
    ssize_t ignored = write(report, &failure, sizeof(failure));
    (void)ignored;
    _exit(127);
}

/* Between fork and exec: only async-signal-safe calls. */
[[noreturn]] void run_child(const struct host_spawn_request *req, int report, bool set_nice,
                            int nice)
{
    struct sigaction dfl;
    sigset_t none;

    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    if (set_nice) apply_nice(nice);
    if (req->cwd && chdir(req->cwd) != 0) report_child_failure(report, STAGE_DIRECTORY, errno);
    keep_only_standard_descriptors(report);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(req->path, req->argv, environ);
    report_child_failure(report, STAGE_EXEC, errno);
}

/* An ignored SIGCHLD (inherited from whoever started us) would have the
 * kernel reap our children and take their exit codes with them. */
void keep_child_status(void)
{
    struct sigaction current;

    if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
    if ((!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) ||
        (current.sa_flags & SA_NOCLDWAIT)) {
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &dfl, nullptr);
    }
}

DWORD error_of_child_failure(const struct child_failure *failure)
{
    if (failure->stage == STAGE_DIRECTORY &&
        (failure->error == ENOENT || failure->error == ENOTDIR))
        return ERROR_DIRECTORY;
    return host_error_from_errno(failure->error);
}

DWORD fork_and_exec(const struct host_spawn_request *req, pid_t *pid)
{
    int report[2], nice = 0, fork_errno, status;
    bool set_nice = nice_of_priority_class(req->priority_class, &nice);
    sigset_t all, old;
    struct child_failure failure;
    size_t got = 0;
    pid_t child;

    if (pipe2(report, O_CLOEXEC) != 0) return host_error_from_errno(errno);
    keep_child_status();
    /* No handler of ours may run in the child before its dispositions are
     * reset. */
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    child = fork();
    if (child == 0) run_child(req, report[1], set_nice, nice);
    fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return host_error_from_errno(fork_errno);
    }
    while (got < sizeof(failure)) {
        ssize_t n = read(report[0], (char *)&failure + got, sizeof(failure) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(report[0]);
    if (got == sizeof(failure)) {
        host_wait_pid(child, &status, 0);
        return error_of_child_failure(&failure);
    }
    *pid = child;
    return ERROR_SUCCESS;
}

} // namespace

DWORD host_fork_and_exec(const struct host_spawn_request *req, pid_t *pid)
{
    return fork_and_exec(req, pid);
}

pid_t host_wait_pid(pid_t pid, int *status, int options)
{
    pid_t r;
    do
        r = waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}
