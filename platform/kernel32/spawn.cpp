/* Child processes on the hosted platform.
 *
 * A program is started by the steps of fork.cpp, which this file gives the
 * terms of CreateProcessW: the priority class as a nice value, a failure as
 * a Windows error.
 *
 * A helper (the keeper of a job) is a clone that shares our memory without
 * waiting for an exec, on a stack mapped for it, and uses raw system calls
 * only; where the host or a tool cannot run such a clone it is a copy of
 * us. */

#include <hosted/error.h>
#include <hosted/io.h>
#include <hosted/listing_store.h>
#include <hosted/process.h>
#include <hosted/spawn.h>

#include <velk/debug.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

VELK_DEFAULT_DEBUG_CHANNEL(process);

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define HOST_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define HOST_UNDER_VALGRIND() false
#endif

namespace {

/* The interpreter that the "#!" line at the head of the file names, into
 * out; false for a file without one. */
bool script_interpreter(const char *path, char *out, size_t size)
{
    char head[256];
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    ssize_t got;
    size_t i = 2, n = 0;

    if (fd < 0)
        return false;
    got = host_pread_up_to(fd, head, sizeof(head), 0);
    close(fd);
    if (got < 2 || head[0] != '#' || head[1] != '!')
        return false;
    while (i < (size_t)got && (head[i] == ' ' || head[i] == '\t'))
        i++;
    while (i < (size_t)got && head[i] && head[i] != ' ' && head[i] != '\t' && head[i] != '\n' &&
           n + 1 < size)
        out[n++] = head[i++];
    out[n] = 0;
    return n > 0;
}

/* An exec that fails with ENOENT although the program is there lacks what
 * runs it: the interpreter of its "#!" line, or a binary's loader. The
 * program is no missing file but one that this system cannot run; the
 * interpreter is named on the err channel, as the host's shells name it. */
DWORD missing_interpreter_error(const char *path)
{
    char interpreter[256];
    struct stat st;

    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    if (script_interpreter(path, interpreter, sizeof(interpreter)))
        ERR("%s: bad interpreter %s: %s\n", debugstr_a(path), debugstr_a(interpreter),
            strerror(ENOENT));
    else
        ERR("%s: the program that runs it is missing: %s\n", debugstr_a(path), strerror(ENOENT));
    return ERROR_BAD_EXE_FORMAT;
}

}  // namespace

DWORD host_exec_failure_error(const char *path, const struct host_exec_failure *failure)
{
    if (failure->stage == HOST_EXEC_DIRECTORY)
        return ERROR_DIRECTORY;
    if (failure->stage == HOST_EXEC_EXEC && failure->error == ENOENT)
        return missing_interpreter_error(path);
    return host_error_from_errno(failure->error);
}

/* The priority classes from the lowest priority up: with several given,
 * the lowest one applies. */
bool host_nice_of_priority_class(DWORD flags, int *nice)
{
    static const struct {
        DWORD flag;
        int nice;
    } classes[] = {
        {IDLE_PRIORITY_CLASS, 19},  {BELOW_NORMAL_PRIORITY_CLASS, 10},
        {NORMAL_PRIORITY_CLASS, 0}, {ABOVE_NORMAL_PRIORITY_CLASS, -5},
        {HIGH_PRIORITY_CLASS, -10}, {REALTIME_PRIORITY_CLASS, -20},
    };
    for (const auto& c : classes) {
        if (flags & c.flag) {
            *nice = c.nice;
            return true;
        }
    }
    return false;
}

DWORD host_fork_and_exec(const struct host_spawn_request *req, pid_t *pid, int *pidfd)
{
    struct host_exec_request exec;
    struct host_exec_failure failure;

    host_exec_request_init(&exec);
    exec.path = req->path;
    exec.argv = req->argv;
    exec.cwd = req->cwd;
    exec.set_nice = host_nice_of_priority_class(req->priority_class, &exec.nice);
    exec.null_stdio = req->null_stdio;
    exec.error_fd = req->error_fd;
    exec.envp = req->envp;
    if (req->hold)
        exec.hold = host_hold_socket(&exec.hold_type);
    bool started = host_exec_program(&exec, pid, pidfd, &failure);
    /* The keeper may have taken the last process or descriptor that a
     * limit allows us: the program comes first. */
    if (!started && exec.hold >= 0 && failure.stage == HOST_EXEC_CLONE &&
        (failure.error == EAGAIN || failure.error == EMFILE || failure.error == ENFILE) &&
        host_hold_drop_idle()) {
        exec.hold = -1;
        started = host_exec_program(&exec, pid, pidfd, &failure);
    }
    if (!started)
        return host_exec_failure_error(req->path, &failure);
    if (exec.hold >= 0)
        host_hold_counted();
    /* While the program starts: the listings this run read, for the next. */
    host_store_flush();
    return ERROR_SUCCESS;
}

DWORD host_exec_foreseen(const struct host_spawn_request *req)
{
    char interpreter[256];
    struct stat st;

    if (req->cwd && (stat(req->cwd, &st) != 0 || !S_ISDIR(st.st_mode) ||
                     faccessat(AT_FDCWD, req->cwd, X_OK, AT_EACCESS) != 0))
        return ERROR_DIRECTORY;
    if (faccessat(AT_FDCWD, req->path, X_OK, AT_EACCESS) != 0)
        return errno == ENOENT ? missing_interpreter_error(req->path)
                               : host_error_from_errno(errno);
    /* A relative interpreter would be looked for in the new directory. */
    if (script_interpreter(req->path, interpreter, sizeof(interpreter)) && interpreter[0] == '/' &&
        access(interpreter, F_OK) != 0 && errno == ENOENT)
        return missing_interpreter_error(req->path);
    return ERROR_SUCCESS;
}

int host_start_helper(int (*main)(void *), void *arg, size_t stack_size, struct host_helper *helper)
{
    /* Memory valgrind's clone cannot share; a helper that shares it must not
     * touch the errno of our thread. */
    bool share = HOST_RAW_SYSCALLS && !HOST_UNDER_VALGRIND();
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    sigset_t old;
    char *stack;
    pid_t pid;
    int error = 0;

    helper->pid = 0;
    helper->stack = nullptr;
    helper->stack_size = stack_size + page;
    stack = (char *)mmap(nullptr, helper->stack_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return errno;
    /* A guard page below, so that running out of stack faults instead of
     * writing into memory of ours. */
    mprotect(stack, page, PROT_NONE);
    host_block_signals(&old);
    /* No SIGCHLD at its end: exit signal 0. */
    pid = clone(main, stack + helper->stack_size, share ? CLONE_VM : 0, arg);
    if (pid < 0 && share && (errno == EINVAL || errno == ENOSYS)) {
        share = false;
        pid = clone(main, stack + helper->stack_size, 0, arg);
    }
    if (pid < 0)
        error = errno;
    host_restore_signals(&old);
    if (pid > 0 && share) {
        helper->stack = stack;
    } else {
        munmap(stack, helper->stack_size);
    }
    if (pid > 0)
        helper->pid = pid;
    return error;
}

void host_end_helper(struct host_helper *helper)
{
    int status;

    if (helper->pid > 0)
        host_wait_pid(helper->pid, &status, __WALL);
    /* Its stack is ours again only once it has ended. */
    if (helper->stack)
        munmap(helper->stack, helper->stack_size);
    helper->pid = 0;
    helper->stack = nullptr;
}
