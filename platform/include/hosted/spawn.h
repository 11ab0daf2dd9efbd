/* Child processes of the platform: programs started for CreateProcessW and
 * ShellExecuteExW, and helpers such as a job's keeper. One set of steps for
 * all of them: signals blocked around the clone, descriptors closed,
 * dispositions set back, and the failure of an exec reported to the parent
 * through a close-on-exec pipe. */
#ifndef VELK_HOSTED_SPAWN_H
#define VELK_HOSTED_SPAWN_H

#include <windows.h>

#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

struct host_spawn_request;

/* Code that runs in a child that shares our memory: no sanitizer state of
 * the parent's thread is touched from there. */
#define HOST_CHILD_SIDE __attribute__((no_sanitize("address")))

/* A system call that leaves errno alone: the result, or -errno. A child
 * that shares our memory and runs beside us must not write the errno of our
 * thread, which is where the C library's wrappers would put theirs. */
#if defined(__x86_64__) || defined(__aarch64__)
#define HOST_RAW_SYSCALLS 1
#else
#define HOST_RAW_SYSCALLS 0
#endif

static inline long host_raw_syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0,
                                    long e = 0, long f = 0)
{
#if defined(__x86_64__)
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return ret;
#elif defined(__aarch64__)
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    register long x4 __asm__("x4") = e;
    register long x5 __asm__("x5") = f;
    __asm__ volatile("svc 0"
                     : "+r"(x0)
                     : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
                     : "memory");
    return x0;
#else
    /* Only children with memory of their own run this. */
    long ret = syscall(number, a, b, c, d, e, f);
    return ret == -1 ? -(long)errno : ret;
#endif
}

/* Closes every descriptor from first up but keep (-1 for none). With
 * at_exec they are marked close-on-exec instead where the host can, keep
 * too, which must be close-on-exec already. Raw system calls only: safe in
 * any child. */
void host_close_descriptors_from(int first, int keep, bool at_exec);

/* Blocks every signal of the calling thread around the creation of a child,
 * so that no handler of ours runs in a child that shares our memory. */
void host_block_signals(sigset_t *old);
void host_restore_signals(const sigset_t *old);

/* The platform changes a few dispositions of its own process (SIGPIPE at
 * start-up, SIGINT for SetConsoleCtrlHandler, an ignored SIGCHLD). Each
 * change notes the disposition it replaced, the first time, so that a
 * started program gets back what we inherited: ignored stays ignored. */
void host_note_disposition(int sig, const struct sigaction *before);

/* Starts req->path in a new child: descriptors 0, 1 and 2 only, the
 * dispositions we inherited (handlers of ours become the default, what the
 * platform changed goes back), the signal mask of the calling thread, the
 * nice value of the priority class, the working directory req->cwd. The
 * child is a clone that shares our memory until its exec. A failure of the
 * child before its program runs comes back as the Windows error (a
 * directory that cannot be entered is ERROR_DIRECTORY); the child is then
 * reaped. *pidfd is a pidfd of the child (close-on-exec), or -1 when the
 * host gave none. */
DWORD host_fork_and_exec(const struct host_spawn_request *req, pid_t *pid, int *pidfd);

/* waitpid, again after EINTR. */
pid_t host_wait_pid(pid_t pid, int *status, int options);

/* A helper process that runs a function of ours and never execs. Where the
 * host allows it, it shares our memory (no copy of our pages, so it costs us
 * one clone) and then it must use raw system calls only; otherwise it is a
 * copy of us. It is nobody's business but ours: its end sends no SIGCHLD,
 * and when we end before it, it is reparented and reaped like any orphan. */
struct host_helper {
    pid_t pid;          /* 0: none */
    void *stack;        /* its stack while it shares our memory, or null */
    size_t stack_size;
};

/* Starts main(arg) on a stack of its own with every signal blocked; on
 * failure the host's errno. */
int host_start_helper(int (*main)(void *), void *arg, size_t stack_size, struct host_helper *helper);

/* Waits for a helper that has been told to end and frees its stack. */
void host_end_helper(struct host_helper *helper);

#endif
