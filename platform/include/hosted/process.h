/* Starting host programs, shared by CreateProcessW and ShellExecuteExW. */
#ifndef VELK_HOSTED_PROCESS_H
#define VELK_HOSTED_PROCESS_H

#include <windows.h>

#include <stdint.h>
#include <sys/types.h>

struct host_spawn_request {
    const char *path;     /* host path of the program to execute */
    char *const *argv;    /* host argv, argv[0] included, null-terminated */
    const char *cwd;      /* host working directory, or null for ours */
    DWORD priority_class; /* creation flags' priority bits, 0 for none */
    bool null_stdio;      /* 0, 1 and 2 on /dev/null instead of ours */
    int error_fd;         /* with null_stdio, 2 on this descriptor when above 2 */
    char *const *envp;    /* the environment, or null for ours */
    /* Held from before its first instruction until its handle closes or we
     * exit: if we are killed before, it is killed with us (see
     * host_hold_socket). For a caller that keeps the handle to wait. */
    bool hold;
    /* A console program given our own terminal as its new console: it runs
     * in our process group, and ExitProcess waits for it. */
    bool foreground;
};

/* Starts the program as host_fork_and_exec does (no descriptor but 0, 1
 * and 2, the dispositions we inherited, the host environment unchanged, the
 * nice value of the priority class). Exec failures are reported back, not
 * hidden in the child. On success
 * returns ERROR_SUCCESS and a new process handle in *process (and, when
 * thread is not null, a thread handle); otherwise the Windows error code. */
DWORD host_spawn(const struct host_spawn_request *req, HANDLE *process, HANDLE *thread, DWORD *pid);

struct host_handle;

/* Closing a process or thread record (CloseHandle's dispatch); the process
 * itself goes on running. */
DWORD host_process_close(struct host_handle *record);

/* A new descriptor (close-on-exec) that refers to the process behind a
 * process record, for a job to keep; -1 with *error set when the host has
 * no pidfd for it or the process has ended, and *cause the host's errno
 * that explains it (0 when the process has ended). */
int host_process_dup_pidfd(struct host_handle *record, DWORD *error, int *cause);

/* The host pid of the process behind a process record. */
DWORD host_process_id(struct host_handle *record);

/* The socket of the keeper that holds the processes we create with hold
 * set, started on first use, and the message type that a child sends on it
 * (see host_exec_request); -1 when no keeper can be started. */
int host_hold_socket(uint32_t *type);

/* Lets the keeper forget process pid (0: every process): it may outlive us.
 * Nothing happens when no keeper was started. */
void host_let_go(pid_t pid);

/* A child sent its hold on the socket: the keeper holds one more. */
void host_hold_counted(void);

/* Ends the hold keeper when it holds nothing, to give its place to a
 * program that a limit on processes leaves no room for; true when it did. */
bool host_hold_drop_idle(void);

/* Whether the process behind a process record is held by the hold keeper;
 * it no longer is afterwards, as the keeper has become its job's. */
bool host_process_take_hold(struct host_handle *record);

/* Closing a job record: with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE its
 * processes are killed. */
DWORD host_job_close(struct host_handle *record);

#endif
