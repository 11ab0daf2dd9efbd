/* The steps that start a program on the host, in POSIX terms only, so that
 * every program of the platform that starts another takes the same ones:
 * CreateProcessW and ShellExecuteExW through hosted/spawn.h, and the console
 * helper that runs inside a terminal window. Signals blocked around the
 * clone, descriptors closed, the dispositions set back to what we
 * inherited, and the failure of an exec reported to the parent through a
 * close-on-exec pipe. */
#ifndef VELK_HOSTED_FORK_H
#define VELK_HOSTED_FORK_H

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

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

inline long host_raw_syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0,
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

/* waitpid, again after EINTR. */
pid_t host_wait_pid(pid_t pid, int *status, int options);

/* The exit code of a program that ended with status (as waitpid gives it):
 * its own exit status, or 128 plus the signal that ended it, as shells
 * report it. */
int host_exit_code(int status);

/* A program to start: what host_exec_program needs to know. */
struct host_exec_request {
    const char *path;  /* host path of the program to execute */
    char *const *argv; /* argv[0] included, null-terminated */
    const char *cwd;   /* working directory, or null for ours */
    bool set_nice;     /* set the nice value to nice (or the nearest allowed above) */
    int nice;
    bool null_stdio;      /* 0, 1 and 2 on /dev/null instead of ours */
    int error_fd;         /* with null_stdio, 2 on this descriptor when above 2 */
    char *const *envp;    /* the environment, or null for ours */
    const sigset_t *mask; /* the program's signal mask, or null for the caller's */
    /* A socket on which the child, before its exec, sends a
     * host_hold_message of type hold_type with its pid and a pidfd of its
     * own attached, so that whoever reads the other end holds the program
     * before it runs its first instruction; -1 for none. */
    int hold;
    uint32_t hold_type;
};

struct host_hold_message {
    uint32_t type;
    uint32_t value;
};

/* The request of a program that is started as we would start it: every
 * field as host_exec_program reads it by default. */
void host_exec_request_init(struct host_exec_request *req);

/* The signals that a program started now would find ignored: those we
 * inherited as ignored (what host_note_disposition noted as it was, any
 * other as it is). */
void host_inherited_ignored(sigset_t *set);

/* The step at which a program could not be started. */
enum host_exec_stage {
    HOST_EXEC_DIRECTORY = 1, /* the working directory could not be entered */
    HOST_EXEC_EXEC = 2,      /* the exec (or the /dev/null it needed) failed */
    HOST_EXEC_CLONE = 3,     /* no child: the pipe or the clone failed */
};

struct host_exec_failure {
    int stage; /* enum host_exec_stage */
    int error; /* the host's errno of that step */
};

/* Starts req->path in a new child: descriptors 0, 1 and 2 only, the
 * dispositions we inherited (what was noted with host_note_disposition
 * goes back, any other inherited SIG_IGN stays, a handler becomes the
 * default at the exec), the signal mask of the calling thread, the nice value and the
 * working directory of the request, our environment. An ignored SIGCHLD of
 * ours becomes the default first (and is noted), so that the child's status
 * is ours to wait for. The child is a clone that shares our memory until
 * its exec. True with *pid and *pidfd (a pidfd of the child, close-on-exec,
 * or -1 when the host gave none) once the program runs; false with *failure
 * when it could not be started, the child then reaped. */
bool host_exec_program(const struct host_exec_request *req, pid_t *pid, int *pidfd,
                       struct host_exec_failure *failure);

#endif
