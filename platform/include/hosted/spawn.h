/* Starting a host program in a child process: the steps between the fork
 * and the exec, and the report of an exec that failed. */
#ifndef VELK_HOSTED_SPAWN_H
#define VELK_HOSTED_SPAWN_H

#include <windows.h>

#include <sys/types.h>

struct host_spawn_request;

/* Starts req->path in a new child: descriptors 0, 1 and 2 only, default
 * signal dispositions, the nice value of the priority class, the working
 * directory req->cwd. A failure of the child before its program runs comes
 * back as the Windows error; the child is then reaped. */
DWORD host_fork_and_exec(const struct host_spawn_request *req, pid_t *pid);

/* waitpid, again after EINTR. */
pid_t host_wait_pid(pid_t pid, int *status, int options);

#endif
