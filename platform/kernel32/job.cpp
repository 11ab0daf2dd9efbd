/* Job objects on the hosted platform.
 *
 * A job's processes are held by a keeper: a small helper process (one
 * clone, which shares our memory where the host allows it and is not
 * waited for) started when the first process joins. It receives the pidfd
 * of each process that joins over a socket whose other end only we hold
 * (close-on-exec, so no started program inherits it). When we close the
 * job, or end in any way, SIGKILL included, the keeper reads EOF and, if the
 * job's limits say kill-on-close, sends SIGKILL through each pidfd. A pidfd
 * names one process, never a later one with the same pid. Processes that a
 * member starts itself never join: only what AssignProcessToJobObject hands
 * over is killed. A job that no keeper can hold is reported on the job
 * channel: its processes will not be ended with us.
 *
 * A process that its creator keeps the handle of is held before it runs by
 * one more keeper, "lanvo-hold", which the child itself tells of its pidfd
 * before its exec: a creator killed before it hands the process to a job
 * takes the process with it. When that process is the first to join a job
 * and the hold keeper holds nothing else, the hold keeper becomes the job's
 * ("lanvo-job"), so waiting for one program costs one keeper as before. */

#include <hosted/error.h>
#include <hosted/handle.h>
#include <hosted/io.h>
#include <hosted/process.h>
#include <hosted/spawn.h>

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

const DWORD supported_limits =
    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;

/* The value is the limit flags, or the pid of the process the message is
 * about (0 with KEEPER_LET_GO: every process). */
enum keeper_message_type : uint32_t {
    KEEPER_LIMITS = 1,
    KEEPER_ADD = 2,
    KEEPER_LET_GO = 3,
    KEEPER_ADOPT = 4, /* the hold keeper becomes a job's, with these limits */
};

typedef struct host_hold_message keeper_message;

struct keeper_member {
    int fd;
    uint32_t pid;
};

struct job_record {
    struct host_handle header;
    DWORD limit_flags;
    int keeper;                /* our end of the keeper's socket; -1 before one is needed */
    struct host_helper helper; /* the keeper itself */
    unsigned members;
};

struct job_record *job_of(HANDLE handle)
{
    return (struct job_record *)host_handle_of(handle, HOST_HANDLE_JOB);
}

/* The keeper. It may share our memory and run beside us: raw system calls
 * only, nothing written but its own stack. */

/* Its members, a message and a few frames. */
const size_t keeper_stack = 24 * 1024;

/* Nothing but the socket stays open, as descriptor 0: no pipe or terminal
 * of whoever started us is kept open by the keeper, and no directory is kept
 * busy. Every signal is blocked, so that none that a terminal or a polite
 * kill sends ends the keeper before it has done its work, and no handler of
 * ours runs in it; a session of its own keeps it out of a SIGKILL sent to
 * our process group. */
HOST_CHILD_SIDE int detach_keeper(int sock, const char *name)
{
    const uint64_t all = ~(uint64_t)0;

    host_raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, (long)&all, 0, sizeof(all));
    host_raw_syscall(SYS_setsid);
    host_raw_syscall(SYS_chdir, (long)"/");
    if (sock != 0 && host_raw_syscall(SYS_dup3, sock, 0, 0) == 0)
        sock = 0;
    host_close_descriptors_from(sock + 1, -1, false);
    if (sock > 0 && host_raw_syscall(SYS_close_range, 0, sock - 1, 0) != 0)
        for (long fd = 0; fd < sock; ++fd)
            host_raw_syscall(SYS_close, fd);
    host_raw_syscall(SYS_prctl, PR_SET_NAME, (long)name, 0, 0, 0);
    return sock;
}

/* The first member of that pid, the oldest: a later one with the same pid
 * can only have come once the first was reaped. All of them for pid 0. */
HOST_CHILD_SIDE void let_go(struct keeper_member *members, unsigned *count, uint32_t pid)
{
    for (unsigned i = 0; i < *count;) {
        if (pid && members[i].pid != pid) {
            ++i;
            continue;
        }
        host_raw_syscall(SYS_close, members[i].fd);
        for (unsigned j = i + 1; j < *count; ++j)
            members[j - 1] = members[j];
        --*count;
        if (pid)
            return;
    }
}

HOST_CHILD_SIDE int keep(int sock, const char *name)
{
    struct keeper_member members[keeper_capacity];
    unsigned count = 0;
    uint32_t limit_flags = 0;

    sock = detach_keeper(sock, name);
    for (;;) {
        keeper_message message;
        int fd;
        long n = host_receive_message(sock, &message, sizeof(message), &fd);
        if (n <= 0)
            break; /* the job's last handle is gone */
        if ((size_t)n == sizeof(message) && message.type == KEEPER_LIMITS)
            limit_flags = message.value;
        if ((size_t)n == sizeof(message) && message.type == KEEPER_LET_GO)
            let_go(members, &count, message.value);
        if ((size_t)n == sizeof(message) && message.type == KEEPER_ADOPT) {
            limit_flags = message.value;
            host_raw_syscall(SYS_prctl, PR_SET_NAME, (long)"lanvo-job", 0, 0, 0);
        }
        if ((size_t)n == sizeof(message) && message.type == KEEPER_ADD && fd >= 0 &&
            count < keeper_capacity) {
            members[count].fd = fd;
            members[count++].pid = message.value;
            fd = -1;
        }
        if (fd >= 0)
            host_raw_syscall(SYS_close, fd);
    }
    if (limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)
        for (unsigned i = 0; i < count; ++i)
            host_raw_syscall(SYS_pidfd_send_signal, members[i].fd, SIGKILL, 0, 0);
    host_raw_syscall(SYS_exit_group, 0);
    return 0;
}

HOST_CHILD_SIDE int keeper_main(void *arg)
{
    return keep((int)(intptr_t)arg, "lanvo-job");
}

HOST_CHILD_SIDE int hold_keeper_main(void *arg)
{
    return keep((int)(intptr_t)arg, "lanvo-hold");
}

DWORD send_to_keeper(int sock, enum keeper_message_type type, DWORD value, int fd)
{
    keeper_message message = {type, value};
    int err = host_send_message(sock, &message, sizeof(message), fd);
    if (!err)
        return ERROR_SUCCESS;
    errno = err; /* the cause that a failed start or join reports */
    return host_error_from_errno(err);
}

/* On failure *cause is the host's errno and *step what failed. */
DWORD start_keeper(struct job_record *job, int *cause, const char **step,
                   int (*main)(void *) = keeper_main)
{
    int sv[2];
    DWORD error;

    *step = "socketpair";
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        *cause = errno;
        return host_error_from_errno(errno);
    }
    /* Queued for the keeper before it runs. */
    *step = "sendmsg";
    if ((error = send_to_keeper(sv[0], KEEPER_LIMITS, job->limit_flags, -1)) != ERROR_SUCCESS) {
        *cause = errno;
        close(sv[0]);
        close(sv[1]);
        return error;
    }
    *step = "clone";
    *cause = host_start_helper(main, (void *)(intptr_t)sv[1], keeper_stack, &job->helper);
    /* The keeper has its own copy; ours would keep it from seeing EOF. */
    close(sv[1]);
    if (*cause) {
        close(sv[0]);
        return host_error_from_errno(*cause);
    }
    job->keeper = sv[0];
    return ERROR_SUCCESS;
}

/* The processes we create to wait for are held from their start by a
 * keeper of their own, a job that kills what it still holds when we end
 * without letting go: closing the gap between the start of a program and
 * the moment its creator hands it to a job, in which a creator killed with
 * SIGKILL would otherwise leave the program running. ExitProcess, a normal
 * exit and the close of a process handle let go, so a program that its
 * creator does not wait for outlives it as always. */
struct job_record hold_job = {{HOST_HANDLE_JOB}, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, -1, {}, 0};
bool hold_failed;

void let_go_at_exit(void)
{
    host_let_go(0);
}

/* A job's first process that the hold keeper holds alone: the keeper
 * becomes the job's, and the process is the job's from the moment it
 * started, with no keeper more to start. */
bool adopt_hold_keeper(struct job_record *job, struct host_handle *process)
{
    if (hold_job.keeper < 0 || hold_job.members != 1 || !host_process_take_hold(process))
        return false;
    send_to_keeper(hold_job.keeper, KEEPER_ADOPT, job->limit_flags, -1);
    job->keeper = hold_job.keeper;
    job->helper = hold_job.helper;
    hold_job.keeper = -1;
    hold_job.helper = {};
    hold_job.members = 0;
    return true;
}

}  // namespace

int host_hold_socket(uint32_t *type)
{
    static bool exit_registered;
    int cause;
    const char *step;

    *type = KEEPER_ADD;
    if (hold_job.keeper < 0 && !hold_failed) {
        if (start_keeper(&hold_job, &cause, &step, hold_keeper_main) != ERROR_SUCCESS) {
            hold_failed = true;
            WARN("no keeper holds the processes we start (%s: %s)\n", step, strerror(cause));
        } else if (!exit_registered) {
            exit_registered = true;
            atexit(let_go_at_exit);
        }
    }
    return hold_job.keeper;
}

void host_hold_counted(void)
{
    hold_job.members++;
}

bool host_hold_drop_idle(void)
{
    if (hold_job.keeper < 0 || hold_job.members)
        return false;
    close(hold_job.keeper);
    host_end_helper(&hold_job.helper);
    hold_job.keeper = -1;
    return true;
}

void host_let_go(pid_t pid)
{
    if (hold_job.keeper < 0)
        return;
    send_to_keeper(hold_job.keeper, KEEPER_LET_GO, (DWORD)pid, -1);
    if (!pid)
        hold_job.members = 0;
    else if (hold_job.members)
        hold_job.members--;
}

DWORD host_job_close(struct host_handle *record)
{
    struct job_record *job = (struct job_record *)record;

    host_handle_unregister(record);
    if (job->keeper >= 0) {
        /* EOF: the keeper ends, after the kills when the limits ask. */
        close(job->keeper);
        host_end_helper(&job->helper);
    }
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
    if ((error = host_handle_register(&job->header, host_job_close)) != ERROR_SUCCESS) {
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
            flags =
                ((JOBOBJECT_EXTENDED_LIMIT_INFORMATION *)info)->BasicLimitInformation.LimitFlags;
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
        if (job->keeper >= 0)
            error = send_to_keeper(job->keeper, KEEPER_LIMITS, flags, -1);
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
    int pidfd = -1, cause = 0;
    const char *step = "pidfd", *why = nullptr;

    TRACE("%p %p\n", handle, process);
    if (!job || !record)
        error = ERROR_INVALID_HANDLE;
    else if (job->members == keeper_capacity) {
        error = ERROR_NOT_ENOUGH_QUOTA;
        step = "join";
        why = "the keeper holds as many processes as it can";
    } else if ((pidfd = host_process_dup_pidfd(record, &error, &cause)) < 0)
        ;
    else if (job->keeper < 0 && adopt_hold_keeper(job, record))
        job->members++;
    else if (job->keeper < 0 && (error = start_keeper(job, &cause, &step)) != ERROR_SUCCESS)
        ;
    else if ((error = send_to_keeper(job->keeper, KEEPER_ADD, 0, pidfd)) != ERROR_SUCCESS)
        cause = errno, step = "sendmsg";
    else
        job->members++;
    if (pidfd >= 0)
        close(pidfd);
    if (cause)
        why = strerror(cause);
    if (error && why && (job->limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE))
        ERR("no keeper holds process %u: it will not be ended with this process "
            "(%s: %s)\n",
            (unsigned)host_process_id(record), step, why);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
