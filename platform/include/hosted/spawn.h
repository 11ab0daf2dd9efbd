/* Child processes of the platform: programs started for CreateProcessW and
 * ShellExecuteExW, and helpers such as a job's keeper. The steps that start
 * a program are those of hosted/fork.h; this is their Windows face. */
#ifndef VELK_HOSTED_SPAWN_H
#define VELK_HOSTED_SPAWN_H

#include <windows.h>
#include <hosted/fork.h>

#include <stddef.h>
#include <sys/types.h>

struct host_spawn_request;

/* The nice value of the priority class among flags (creation flags); false
 * when flags name none, and the program keeps ours. */
bool host_nice_of_priority_class(DWORD flags, int *nice);

/* host_exec_program for a program of CreateProcessW: the nice value of
 * req->priority_class, and a failure as the Windows error (a directory that
 * cannot be entered is ERROR_DIRECTORY). */
DWORD host_fork_and_exec(const struct host_spawn_request *req, pid_t *pid, int *pidfd);

/* A program at path that could not be started, as the Windows error,
 * whoever started it (we, or the console helper in a terminal window): a
 * working directory that cannot be entered is the directory's fault,
 * whatever the reason (missing, not a directory, no permission, too long);
 * an exec that finds no file where the program is lacks the interpreter
 * or loader that runs it (ERROR_BAD_EXE_FORMAT, named on the err channel). */
DWORD host_exec_failure_error(const char *path, const struct host_exec_failure *failure);

/* The failures that host_fork_and_exec would meet and that can be seen
 * without starting anything, as it would report them: a working directory
 * that cannot be entered, a program we may not execute, a script whose
 * interpreter is missing. For a dry run, which must fail where the run
 * would. */
DWORD host_exec_foreseen(const struct host_spawn_request *req);

/* A helper process that runs a function of ours and never execs. Where the
 * host allows it, it shares our memory (no copy of our pages, so it costs us
 * one clone) and then it must use raw system calls only; otherwise it is a
 * copy of us. It is nobody's business but ours: its end sends no SIGCHLD,
 * and when we end before it, it is reparented and reaped like any orphan. */
struct host_helper {
    pid_t pid;   /* 0: none */
    void *stack; /* its stack while it shares our memory, or null */
    size_t stack_size;
};

/* Starts main(arg) on a stack of its own with every signal blocked; on
 * failure the host's errno. */
int host_start_helper(int (*main)(void *), void *arg, size_t stack_size,
                      struct host_helper *helper);

/* Waits for a helper that has been told to end and frees its stack. */
void host_end_helper(struct host_helper *helper);

#endif
