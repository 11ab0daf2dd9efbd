/* Starting host programs, shared by CreateProcessW and ShellExecuteExW. */
#ifndef VELK_HOSTED_PROCESS_H
#define VELK_HOSTED_PROCESS_H

#include <windows.h>

struct host_spawn_request {
    const char *path;     /* host path of the program to execute */
    char *const *argv;    /* host argv, argv[0] included, null-terminated */
    const char *cwd;      /* host working directory, or null for ours */
    DWORD priority_class; /* creation flags' priority bits, 0 for none */
    bool null_stdio;      /* 0, 1 and 2 on /dev/null instead of ours */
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

/* Closing a job record: with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE its
 * processes are killed. */
DWORD host_job_close(struct host_handle *record);

#endif
