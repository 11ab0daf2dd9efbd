/* Processes on the hosted platform: the records behind process and thread
 * handles, waiting, exit codes, Ctrl+C and process exit.
 *
 * A created process is a forked and exec'd host process. Its record keeps
 * the pid, which stays ours until we reap it, and a pidfd, which a job hands
 * to its keeper so that a kill can never reach a process that merely reused
 * the pid. The exit status is collected by waitpid and kept in the record. */

#include <hosted/console_channel.h>
#include <hosted/error.h>
#include <hosted/listing_store.h>
#include <hosted/handle.h>
#include <hosted/process.h>
#include <hosted/spawn.h>
#include <hosted/terminal.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(process);

namespace {

struct host_process {
    pid_t pid;
    int pidfd;       /* -1 when the host gave none */
    int pidfd_errno; /* why there is none */
    int refs;        /* process and thread records that point here */
    bool ended;
    bool status_known;
    DWORD exit_code;
    /* A program in a terminal window of its own: the channel on which its
     * console helper reports the exit status (-1 for our own children),
     * whether that channel closed without one, and the terminal emulator. */
    int report;
    bool report_lost;
    HANDLE terminal;
    bool held;       /* by the keeper of host_hold_socket until let go */
    bool foreground; /* shares our terminal as its new console */
    struct host_process *next_watched;
};

/* What ExitProcess looks at: programs in terminal windows, whose helpers it
 * lets go of, and programs given our terminal as their new console, which it
 * waits for (the list holds a reference to those). */
struct host_process *watched;

void watch(struct host_process *process)
{
    process->next_watched = watched;
    watched = process;
}

void unwatch(struct host_process *process)
{
    for (struct host_process **p = &watched; *p; p = &(*p)->next_watched)
        if (*p == process) {
            *p = process->next_watched;
            return;
        }
}

/* The helper in the window may leave the program running once we are gone. */
void let_go_of_window(struct host_process *process)
{
    uint32_t message = CONSOLE_LET_GO;
    if (process->report >= 0)
        send(process->report, &message, sizeof(message), MSG_NOSIGNAL | MSG_DONTWAIT);
}

/* An exit that does not pass through ExitProcess lets go as well. */
void let_go_of_windows(void)
{
    for (struct host_process *p = watched; p; p = p->next_watched)
        let_go_of_window(p);
}

struct host_process *new_host_process(void)
{
    struct host_process *process = (struct host_process *)calloc(1, sizeof(*process));
    if (process)
        process->pidfd = process->report = -1;
    return process;
}

/* The record behind a process or a thread handle. */
struct process_record {
    struct host_handle header;
    struct host_process *process;
};

struct process_record *new_process_record(enum host_handle_kind kind, struct host_process *process)
{
    struct process_record *record = (struct process_record *)calloc(1, sizeof(*record));
    if (!record)
        return nullptr;
    record->header.kind = kind;
    record->process = process;
    if (host_handle_register(&record->header, host_process_close) != ERROR_SUCCESS) {
        free(record);
        return nullptr;
    }
    process->refs++;
    return record;
}

void release_process(struct host_process *process)
{
    if (--process->refs > 0)
        return;
    unwatch(process);
    let_go_of_window(process);
    if (process->held)
        host_let_go(process->pid);
    if (process->pidfd >= 0)
        close(process->pidfd);
    if (process->report >= 0)
        close(process->report);
    if (process->terminal)
        CloseHandle(process->terminal);
    free(process);
}

void close_process_record(struct process_record *record)
{
    host_handle_unregister(&record->header);
    release_process(record->process);
    free(record);
}

/* A process and the records of its handles: the process's and, when asked
 * for, its thread's. */
struct process_records {
    struct host_process *proc;
    struct process_record *process, *thread;
};

void release_records(struct process_records *r)
{
    if (r->thread)
        close_process_record(r->thread);
    if (r->process)
        close_process_record(r->process);
    else
        free(r->proc);
}

/* ERROR_NOT_ENOUGH_MEMORY leaves nothing behind. */
DWORD new_records(bool with_thread, struct process_records *r)
{
    r->process = r->thread = nullptr;
    if (!(r->proc = new_host_process()))
        return ERROR_NOT_ENOUGH_MEMORY;
    r->process = new_process_record(HOST_HANDLE_PROCESS, r->proc);
    if (r->process && with_thread)
        r->thread = new_process_record(HOST_HANDLE_THREAD, r->proc);
    if (!r->process || (with_thread && !r->thread)) {
        release_records(r);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

int nice_of_process(pid_t pid)
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, (id_t)pid);
    return errno ? 0 : nice;
}

/* Waiting */

struct host_process *process_of(HANDLE handle, bool threads_too)
{
    struct host_handle *record = host_handle_of(handle, HOST_HANDLE_PROCESS);
    if (!record && threads_too)
        record = host_handle_of(handle, HOST_HANDLE_THREAD);
    return record ? ((struct process_record *)record)->process : nullptr;
}

/* The exit status of a program in a terminal window, as its helper reports
 * it; the channel is done with once the status or its loss is known, and
 * the terminal emulator, our child, is reaped when it has ended. */
DWORD reap_reported(struct host_process *process, int timeout_ms)
{
    bool ended = false;
    DWORD code = 0, ignored;
    DWORD error = host_terminal_status(process->report, timeout_ms, &ended, &code);

    if (error == ERROR_PROCESS_ABORTED) {
        process->report_lost = true;
        ended = true;
    } else if (error)
        return error;
    if (!ended)
        return ERROR_SUCCESS;
    process->ended = true;
    process->status_known = !process->report_lost;
    process->exit_code = code;
    close(process->report);
    process->report = -1;
    if (process->terminal)
        GetExitCodeProcess(process->terminal, &ignored);
    return ERROR_SUCCESS;
}

/* Collects the exit status if the process has ended (or waits for it with
 * block). 128 + n stands for a process ended by signal n. */
DWORD reap_process(struct host_process *process, bool block)
{
    int status = 0;
    pid_t r;

    if (process->ended)
        return ERROR_SUCCESS;
    if (process->report >= 0)
        return reap_reported(process, block ? -1 : 0);
    r = host_wait_pid(process->pid, &status, block ? 0 : WNOHANG);
    if (r == 0)
        return ERROR_SUCCESS;
    if (r < 0 && errno != ECHILD)
        return host_error_from_errno(errno);
    process->ended = true;
    if (r < 0) {
        /* The pid was ours, so somebody else reaped it: it has ended, but
         * its exit status is gone. */
        ERR("exit status of process %d lost\n", (int)process->pid);
        return ERROR_SUCCESS;
    }
    process->status_known = true;
    process->exit_code = (DWORD)host_exit_code(status);
    return ERROR_SUCCESS;
}

uint64_t monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

DWORD wait_for_process(struct host_process *process, DWORD timeout, bool *ended)
{
    uint64_t start = monotonic_ms();
    DWORD error;

    if (timeout == INFINITE) {
        error = reap_process(process, true);
        *ended = process->ended;
        return error;
    }
    for (;;) {
        if ((error = reap_process(process, false)) != ERROR_SUCCESS)
            return error;
        uint64_t elapsed = monotonic_ms() - start;
        if (process->ended || elapsed >= timeout)
            break;
        uint64_t left = timeout - elapsed;
        int slice = left > INT_MAX ? INT_MAX : (int)left;
        int fd = process->report >= 0 ? process->report : process->pidfd;
        if (fd >= 0) {
            /* A pidfd becomes readable when the process ends, a helper's
             * channel when it reports; EINTR and spurious wake-ups go round
             * the loop again. */
            struct pollfd pfd = {fd, POLLIN, 0};
            poll(&pfd, 1, slice);
        } else {
            struct timespec nap = {0, (slice < 10 ? slice : 10) * 1000000L};
            nanosleep(&nap, nullptr);
        }
    }
    *ended = process->ended;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD host_spawn(const struct host_spawn_request *req, HANDLE *process, HANDLE *thread, DWORD *pid)
{
    struct process_records r;
    pid_t child;
    DWORD error;

    if (!req || !req->path || !req->argv || !process)
        return ERROR_INVALID_PARAMETER;
    if ((error = new_records(thread != nullptr, &r)) != ERROR_SUCCESS)
        return error;
    struct host_process *proc = r.proc;
    if ((error = host_fork_and_exec(req, &child, &proc->pidfd)) != ERROR_SUCCESS) {
        release_records(&r);
        return error;
    }
    proc->pid = child;
    proc->held = req->hold;
    if (req->foreground) {
        proc->foreground = true;
        proc->refs++;
        watch(proc);
    }
    /* The child is ours and not reaped, so the pid cannot have been
     * reused yet. */
    if (proc->pidfd < 0)
        proc->pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    if (proc->pidfd < 0) {
        proc->pidfd_errno = errno;
        WARN("no pidfd for process %d, errno %d\n", (int)child, errno);
    }
    if (TRACE_ON(process))
        TRACE("pid %d path %s nice %d\n", (int)child, debugstr_a(req->path),
              nice_of_process(child));
    *process = r.process;
    if (thread)
        *thread = r.thread;
    if (pid)
        *pid = (DWORD)child;
    return ERROR_SUCCESS;
}

DWORD host_process_adopt(pid_t pid, int pidfd, int report, HANDLE terminal, HANDLE *process,
                         HANDLE *thread)
{
    struct process_records r;
    DWORD error = new_records(thread != nullptr, &r);
    if (error != ERROR_SUCCESS)
        return error;
    struct host_process *proc = r.proc;
    proc->pid = pid;
    proc->pidfd = pidfd;
    proc->report = report;
    proc->terminal = terminal;
    static bool exit_registered;
    if (!exit_registered) {
        exit_registered = true;
        atexit(let_go_of_windows);
    }
    watch(proc);
    *process = r.process;
    if (thread)
        *thread = r.thread;
    return ERROR_SUCCESS;
}

DWORD host_process_close(struct host_handle *record)
{
    close_process_record((struct process_record *)record);
    return ERROR_SUCCESS;
}

int host_process_dup_pidfd(struct host_handle *record, DWORD *error, int *cause)
{
    struct host_process *process = ((struct process_record *)record)->process;
    int fd;

    *cause = 0;
    if (reap_process(process, false) == ERROR_SUCCESS && process->ended) {
        *error = ERROR_ACCESS_DENIED; /* an ended process cannot join a job */
        return -1;
    }
    if (process->pidfd < 0) {
        *error = ERROR_NOT_SUPPORTED;
        *cause = process->pidfd_errno;
        return -1;
    }
    if ((fd = fcntl(process->pidfd, F_DUPFD_CLOEXEC, 3)) < 0) {
        *cause = errno;
        *error = host_error_from_errno(errno);
    }
    return fd;
}

bool host_process_take_hold(struct host_handle *record)
{
    struct host_process *process = ((struct process_record *)record)->process;
    bool held = process->held;
    process->held = false;
    return held;
}

DWORD host_process_id(struct host_handle *record)
{
    return (DWORD)((struct process_record *)record)->process->pid;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD timeout)
{
    struct host_process *process = process_of(handle, true);
    DWORD error;
    bool ended = false;

    if (!process) {
        if (host_handle_of(handle, HOST_HANDLE_JOB)) {
            FIXME("waiting on a job is not supported\n");
            error = ERROR_NOT_SUPPORTED;
        } else
            error = ERROR_INVALID_HANDLE;
        SetLastError(error);
        return WAIT_FAILED;
    }
    if ((error = wait_for_process(process, timeout, &ended)) != ERROR_SUCCESS) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    if (process->report_lost) {
        SetLastError(ERROR_PROCESS_ABORTED);
        return WAIT_FAILED;
    }
    return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI GetExitCodeProcess(HANDLE handle, LPDWORD code)
{
    struct host_process *process = process_of(handle, false);
    DWORD error;

    if (!process)
        error = ERROR_INVALID_HANDLE;
    else if (!code)
        error = ERROR_INVALID_PARAMETER;
    else if ((error = reap_process(process, false)) == ERROR_SUCCESS) {
        if (!process->ended) {
            *code = STILL_ACTIVE;
            return TRUE;
        }
        if (process->status_known) {
            *code = process->exit_code;
            return TRUE;
        }
        error = process->report_lost ? ERROR_PROCESS_ABORTED : ERROR_GEN_FAILURE;
    }
    SetLastError(error);
    return FALSE;
}

namespace {

/* A program that shares our terminal as its new console is waited for
 * here, as a shell waits for the whole of a pipeline: it is in our process
 * group, so Ctrl+C reaches it and us (we ignore it and stay until the
 * program ends), and Ctrl+Z stops us both as one job, which the shell
 * continues as one. */
void wait_for_foreground(void)
{
    struct sigaction ignore;
    bool ignoring = false;

    memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    for (struct host_process *p = watched; p; p = p->next_watched) {
        if (!p->foreground || p->ended)
            continue;
        if (!ignoring) {
            sigaction(SIGINT, &ignore, nullptr);
            sigaction(SIGQUIT, &ignore, nullptr);
            ignoring = true;
        }
        reap_process(p, true);
    }
}

}  // namespace

/* Nothing is flushed but the kept folder listings: what the program wrote
 * went out through descriptors. Whatever we started goes on without us, a
 * job's members aside. */
void WINAPI ExitProcess(UINT code)
{
    host_store_flush();
    wait_for_foreground();
    let_go_of_windows();
    host_let_go(0);
    _exit((int)(code & 0xff));
}


/* Without a handler: ignore Ctrl+C (SIGINT) from now on, or stop ignoring
 * it. A started program gets the disposition we inherited back, so in the
 * same terminal it still receives Ctrl+C unless our own caller ignored it. */
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    struct sigaction sa, before;

    if (handler) {
        FIXME("handler routines are not supported\n");
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = add ? SIG_IGN : SIG_DFL;
    if (sigaction(SIGINT, &sa, &before) != 0) {
        host_set_errno_error(errno);
        return FALSE;
    }
    host_note_disposition(SIGINT, &before);
    return TRUE;
}
