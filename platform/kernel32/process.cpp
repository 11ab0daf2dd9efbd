/* Processes on the hosted platform: executable detection, process creation
 * with its attribute list, waiting, exit codes, Ctrl+C and process exit.
 *
 * A created process is a forked and exec'd host process. Its record keeps
 * the pid, which stays ours until we reap it, and a pidfd, which a job hands
 * to its keeper so that a kill can never reach a process that merely reused
 * the pid. The exit status is collected by waitpid and kept in the record. */

#include <hosted/cmdline.h>
#include <hosted/error.h>
#include <hosted/handle.h>
#include <hosted/path.h>
#include <hosted/process.h>
#include <hosted/text.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(process);

extern char **environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

/* The list behind LPPROC_THREAD_ATTRIBUTE_LIST: a header, then room for the
 * number of attributes it was initialised for. */
struct proc_thread_attribute {
    DWORD_PTR attribute;
    WORD machine;
};

/* Aligned as its entries, which follow it directly. */
struct alignas(proc_thread_attribute) _PROC_THREAD_ATTRIBUTE_LIST {
    DWORD magic;
    DWORD capacity;
    DWORD used;
};

namespace {

const DWORD attribute_list_magic = 0x4c544150; /* "PATL" */
const DWORD attribute_list_max = 64;

struct host_process {
    pid_t pid;
    int pidfd; /* -1 when the host gave none */
    int refs;  /* process and thread records that point here */
    bool ended;
    bool status_known;
    DWORD exit_code;
};

/* The record behind a process or a thread handle. */
struct process_record {
    struct host_handle header;
    struct host_process *process;
};

proc_thread_attribute *attribute_entries(_PROC_THREAD_ATTRIBUTE_LIST *list)
{
    return (proc_thread_attribute *)(list + 1);
}

bool valid_attribute_list(const _PROC_THREAD_ATTRIBUTE_LIST *list)
{
    return list && list->magic == attribute_list_magic && list->capacity <= attribute_list_max &&
           list->used <= list->capacity;
}

/* Executables */

struct exe_info {
    DWORD binary_type;
    WORD machine; /* IMAGE_FILE_MACHINE_*, UNKNOWN when it has none we know */
};

DWORD read_at(int fd, off_t offset, void *buffer, size_t size, size_t *got)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, (char *)buffer + done, size - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return host_error_from_errno(errno);
        if (n == 0) break;
        done += (size_t)n;
    }
    *got = done;
    return ERROR_SUCCESS;
}

unsigned read_u16(const unsigned char *p, bool big_endian)
{
    return big_endian ? (unsigned)(p[0] << 8 | p[1]) : (unsigned)(p[1] << 8 | p[0]);
}

WORD machine_of_elf(unsigned e_machine)
{
    switch (e_machine) {
    case 62: return IMAGE_FILE_MACHINE_AMD64;  /* EM_X86_64 */
    case 3: return IMAGE_FILE_MACHINE_I386;    /* EM_386 */
    case 40: return IMAGE_FILE_MACHINE_ARMNT;  /* EM_ARM */
    case 183: return IMAGE_FILE_MACHINE_ARM64; /* EM_AARCH64 */
    default: return IMAGE_FILE_MACHINE_UNKNOWN;
    }
}

DWORD inspect_elf(const unsigned char *head, size_t size, exe_info *info)
{
    const unsigned et_exec = 2, et_dyn = 3; /* PIE programs are ET_DYN */
    bool big_endian = head[5] == 2;

    if (size < 20 || (head[4] != 1 && head[4] != 2) || (head[5] != 1 && head[5] != 2))
        return ERROR_BAD_EXE_FORMAT;
    unsigned type = read_u16(head + 16, big_endian);
    if (type != et_exec && type != et_dyn) return ERROR_BAD_EXE_FORMAT;
    info->binary_type = head[4] == 2 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
    info->machine = machine_of_elf(read_u16(head + 18, big_endian));
    return ERROR_SUCCESS;
}

DWORD inspect_pe(int fd, const unsigned char *head, exe_info *info)
{
    const WORD machine_ia64 = 0x200;
    unsigned char nt[6];
    size_t got;
    DWORD offset = (DWORD)head[0x3c] | (DWORD)head[0x3d] << 8 | (DWORD)head[0x3e] << 16 |
                   (DWORD)head[0x3f] << 24;
    DWORD error = read_at(fd, (off_t)offset, nt, sizeof(nt), &got);

    if (error) return error;
    if (got < sizeof(nt) || memcmp(nt, "PE\0\0", 4) != 0) return ERROR_BAD_EXE_FORMAT;
    info->machine = (WORD)read_u16(nt + 4, false);
    info->binary_type = info->machine == IMAGE_FILE_MACHINE_AMD64 ||
                                info->machine == IMAGE_FILE_MACHINE_ARM64 ||
                                info->machine == machine_ia64
                            ? SCS_64BIT_BINARY
                            : SCS_32BIT_BINARY;
    return ERROR_SUCCESS;
}

DWORD inspect_executable(const char *path, int depth, exe_info *info);

/* A script is run by its interpreter, so its machine is the interpreter's;
 * the kernel follows a few levels of scripts naming scripts, and so do we. */
DWORD inspect_script(const unsigned char *head, size_t size, int depth, exe_info *info)
{
    char interpreter[256];
    size_t i = 2, n = 0;
    exe_info inner;

    info->binary_type = SCS_64BIT_BINARY;
    info->machine = IMAGE_FILE_MACHINE_UNKNOWN;
    while (i < size && (head[i] == ' ' || head[i] == '\t')) ++i;
    while (i < size && head[i] && head[i] != ' ' && head[i] != '\t' && head[i] != '\n' &&
           n < sizeof(interpreter) - 1)
        interpreter[n++] = (char)head[i++];
    interpreter[n] = 0;
    if (n && depth < 4 && inspect_executable(interpreter, depth + 1, &inner) == ERROR_SUCCESS)
        info->machine = inner.machine;
    return ERROR_SUCCESS;
}

DWORD inspect_executable(const char *path, int depth, exe_info *info)
{
    unsigned char head[256];
    size_t got = 0;
    struct stat st;
    DWORD error;
    /* O_NONBLOCK: a FIFO must not hang the inspection. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0) return host_error_from_errno(errno);
    if (fstat(fd, &st) != 0)
        error = host_error_from_errno(errno);
    else if (!S_ISREG(st.st_mode))
        error = ERROR_BAD_EXE_FORMAT;
    else if ((error = read_at(fd, 0, head, sizeof(head), &got)) != ERROR_SUCCESS)
        ;
    else if (got >= 20 && memcmp(head, "\177ELF", 4) == 0)
        error = inspect_elf(head, got, info);
    else if (got >= 2 && head[0] == '#' && head[1] == '!')
        error = inspect_script(head, got, depth, info);
    else if (got >= 0x40 && head[0] == 'M' && head[1] == 'Z')
        error = inspect_pe(fd, head, info);
    else
        error = ERROR_BAD_EXE_FORMAT;
    close(fd);
    return error;
}

DWORD binary_type_of(const char *path, exe_info *info)
{
    struct stat st;

    if (stat(path, &st) != 0) return host_error_from_errno(errno);
    if (!S_ISREG(st.st_mode)) return ERROR_BAD_EXE_FORMAT;
    /* Only what the user may execute counts as an executable for him. */
    if (faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) != 0) return ERROR_BAD_EXE_FORMAT;
    return inspect_executable(path, 0, info);
}

/* Spawning */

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

pid_t wait_for_pid(pid_t pid, int *status, int options)
{
    pid_t r;
    do
        r = waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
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
        wait_for_pid(child, &status, 0);
        return error_of_child_failure(&failure);
    }
    *pid = child;
    return ERROR_SUCCESS;
}

struct process_record *new_process_record(enum host_handle_kind kind, struct host_process *process)
{
    struct process_record *record = (struct process_record *)calloc(1, sizeof(*record));
    if (!record) return nullptr;
    record->header.kind = kind;
    record->process = process;
    if (host_handle_register(&record->header) != ERROR_SUCCESS) {
        free(record);
        return nullptr;
    }
    process->refs++;
    return record;
}

void release_process(struct host_process *process)
{
    if (--process->refs > 0) return;
    if (process->pidfd >= 0) close(process->pidfd);
    free(process);
}

void close_process_record(struct process_record *record)
{
    host_handle_unregister(&record->header);
    release_process(record->process);
    free(record);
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
    if (!record && threads_too) record = host_handle_of(handle, HOST_HANDLE_THREAD);
    return record ? ((struct process_record *)record)->process : nullptr;
}

/* Collects the exit status if the process has ended (or waits for it with
 * block). 128 + n stands for a process ended by signal n. */
DWORD reap_process(struct host_process *process, bool block)
{
    int status = 0;
    pid_t r;

    if (process->ended) return ERROR_SUCCESS;
    r = wait_for_pid(process->pid, &status, block ? 0 : WNOHANG);
    if (r == 0) return ERROR_SUCCESS;
    if (r < 0 && errno != ECHILD) return host_error_from_errno(errno);
    process->ended = true;
    if (r < 0) {
        /* The pid was ours, so somebody else reaped it: it has ended, but
         * its exit status is gone. */
        ERR("exit status of process %d lost\n", (int)process->pid);
        return ERROR_SUCCESS;
    }
    process->status_known = true;
    process->exit_code = WIFEXITED(status) ? (DWORD)WEXITSTATUS(status)
                                           : 128u + (DWORD)WTERMSIG(status);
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
        if ((error = reap_process(process, false)) != ERROR_SUCCESS) return error;
        uint64_t elapsed = monotonic_ms() - start;
        if (process->ended || elapsed >= timeout) break;
        uint64_t left = timeout - elapsed;
        int slice = left > INT_MAX ? INT_MAX : (int)left;
        if (process->pidfd >= 0) {
            /* A pidfd becomes readable when the process ends; EINTR and
             * spurious wake-ups go round the loop again. */
            struct pollfd pfd = {process->pidfd, POLLIN, 0};
            poll(&pfd, 1, slice);
        } else {
            struct timespec nap = {0, (slice < 10 ? slice : 10) * 1000000L};
            nanosleep(&nap, nullptr);
        }
    }
    *ended = process->ended;
    return ERROR_SUCCESS;
}

/* Process creation */

bool is_dos_path(const WCHAR *word)
{
    if (word[0] && word[1] == ':') return true;
    for (; *word; ++word)
        if (*word == '\\' || *word == '/') return true;
    return false;
}

/* A bare program name without an application name: the current directory,
 * then the host's PATH. */
DWORD find_program(const WCHAR *word, char **path)
{
    DWORD error = host_path_from_dos(word, path);
    const char *search = getenv("PATH");
    char *name;

    if (error || is_dos_path(word) || access(*path, F_OK) == 0 || !search) return error;
    if (!(name = host_bytes_from_wide(word, -1))) return ERROR_NOT_ENOUGH_MEMORY;
    for (const char *dir = search; *dir;) {
        size_t len = strcspn(dir, ":");
        size_t size = len + strlen(name) + 2;
        char *candidate = (char *)malloc(size);
        if (!candidate) break;
        memcpy(candidate, dir, len);
        candidate[len] = '/';
        strcpy(candidate + len + 1, name);
        struct stat st;
        if (len && stat(candidate, &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate, X_OK) == 0) {
            free(*path);
            *path = candidate;
            break;
        }
        free(candidate);
        dir += len;
        if (*dir == ':') ++dir;
    }
    free(name);
    return ERROR_SUCCESS;
}

/* argv[0] is the first word, a DOS path translated to the host's. */
char *host_program_word(const WCHAR *word)
{
    char *host;
    if (is_dos_path(word) && host_path_from_dos(word, &host) == ERROR_SUCCESS) return host;
    return host_bytes_from_wide(word, -1);
}

struct creation {
    WCHAR **words;
    char **argv;
    int argc;
    char *path;
    char *cwd;
};

void free_creation(struct creation *c)
{
    if (c->argv)
        for (int i = 0; i < c->argc; ++i) free(c->argv[i]);
    free(c->argv);
    free(c->words);
    free(c->path);
    free(c->cwd);
}

DWORD prepare_creation(LPCWSTR app, LPCWSTR cmdline, LPCWSTR cwd, struct creation *c)
{
    DWORD error;

    if (!(c->words = host_split_command_line(cmdline ? cmdline : app, &c->argc)))
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!(c->argv = (char **)calloc((size_t)c->argc + 1, sizeof(char *))))
        return ERROR_NOT_ENOUGH_MEMORY;
    for (int i = 0; i < c->argc; ++i) {
        c->argv[i] = i == 0 ? host_program_word(c->words[0]) : host_bytes_from_wide(c->words[i], -1);
        if (!c->argv[i]) return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (app)
        error = host_path_from_dos(app, &c->path);
    else if (!c->words[0][0])
        error = ERROR_FILE_NOT_FOUND;
    else
        error = find_program(c->words[0], &c->path);
    if (error) return error;
    if (cwd && (error = host_path_from_dos(cwd, &c->cwd)) != ERROR_SUCCESS)
        return error == ERROR_NOT_ENOUGH_MEMORY ? error : ERROR_DIRECTORY;
    return ERROR_SUCCESS;
}

DWORD check_machine(const char *path, WORD machine)
{
    exe_info info;
    DWORD error = inspect_executable(path, 0, &info);
    if (error) return error;
    return info.machine == machine ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

DWORD forced_machine(DWORD flags, const STARTUPINFOW *startup, WORD *machine)
{
    _PROC_THREAD_ATTRIBUTE_LIST *list;

    *machine = 0;
    if (!(flags & EXTENDED_STARTUPINFO_PRESENT)) return ERROR_SUCCESS;
    if (startup->cb < sizeof(STARTUPINFOEXW)) return ERROR_INVALID_PARAMETER;
    if (!(list = ((const STARTUPINFOEXW *)startup)->lpAttributeList)) return ERROR_SUCCESS;
    if (!valid_attribute_list(list)) return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < list->used; ++i)
        if (attribute_entries(list)[i].attribute == PROC_THREAD_ATTRIBUTE_MACHINE_TYPE)
            *machine = attribute_entries(list)[i].machine;
    return ERROR_SUCCESS;
}

const DWORD priority_class_mask = IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS |
                                  NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS |
                                  HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS;

DWORD create_process(LPCWSTR app, LPCWSTR cmdline, DWORD flags, LPCWSTR cwd, WORD machine,
                     LPPROCESS_INFORMATION info)
{
    struct creation c = {};
    struct host_spawn_request req = {};
    DWORD error = prepare_creation(app, cmdline, cwd, &c);

    if (!error && machine) error = check_machine(c.path, machine);
    if (!error) {
        req.path = c.path;
        req.argv = c.argv;
        req.cwd = c.cwd;
        req.priority_class = flags & priority_class_mask;
        error = host_spawn(&req, &info->hProcess, &info->hThread, &info->dwProcessId);
        info->dwThreadId = info->dwProcessId; /* the main thread's id is the pid */
    }
    free_creation(&c);
    return error;
}

} // namespace

DWORD host_spawn(const struct host_spawn_request *req, HANDLE *process, HANDLE *thread,
                 DWORD *pid)
{
    struct host_process *proc;
    struct process_record *process_rec, *thread_rec = nullptr;
    pid_t child;
    DWORD error;

    if (!req || !req->path || !req->argv || !process) return ERROR_INVALID_PARAMETER;
    if (!(proc = (struct host_process *)calloc(1, sizeof(*proc)))) return ERROR_NOT_ENOUGH_MEMORY;
    proc->pidfd = -1;
    process_rec = new_process_record(HOST_HANDLE_PROCESS, proc);
    if (process_rec && thread) thread_rec = new_process_record(HOST_HANDLE_THREAD, proc);
    if (!process_rec || (thread && !thread_rec)) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    } else if ((error = fork_and_exec(req, &child)) == ERROR_SUCCESS) {
        proc->pid = child;
        /* The child is ours and not reaped, so the pid cannot have been
         * reused yet. */
        proc->pidfd = (int)syscall(SYS_pidfd_open, child, 0);
        if (proc->pidfd < 0) WARN("no pidfd for process %d, errno %d\n", (int)child, errno);
        if (TRACE_ON(process))
            TRACE("pid %d path %s nice %d\n", (int)child, debugstr_a(req->path),
                  nice_of_process(child));
        *process = process_rec;
        if (thread) *thread = thread_rec;
        if (pid) *pid = (DWORD)child;
        return ERROR_SUCCESS;
    }
    if (thread_rec) close_process_record(thread_rec);
    if (process_rec)
        close_process_record(process_rec);
    else
        free(proc);
    return error;
}

DWORD host_process_close(struct host_handle *record)
{
    close_process_record((struct process_record *)record);
    return ERROR_SUCCESS;
}

int host_process_dup_pidfd(struct host_handle *record, DWORD *error)
{
    struct host_process *process = ((struct process_record *)record)->process;
    int fd;

    if (reap_process(process, false) == ERROR_SUCCESS && process->ended) {
        *error = ERROR_ACCESS_DENIED; /* an ended process cannot join a job */
        return -1;
    }
    if (process->pidfd < 0) {
        *error = ERROR_NOT_SUPPORTED;
        return -1;
    }
    if ((fd = fcntl(process->pidfd, F_DUPFD_CLOEXEC, 3)) < 0) *error = host_error_from_errno(errno);
    return fd;
}

BOOL WINAPI GetBinaryTypeW(LPCWSTR name, LPDWORD type)
{
    exe_info info;
    char *path = nullptr;
    DWORD error;

    if (!name || !type)
        error = ERROR_INVALID_PARAMETER;
    else if ((error = host_path_from_dos(name, &path)) == ERROR_SUCCESS)
        error = binary_type_of(path, &info);
    TRACE("%s -> %s error %u\n", debugstr_w(name), debugstr_a(path), error);
    free(path);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    *type = info.binary_type;
    return TRUE;
}

BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                              DWORD flags, PSIZE_T size)
{
    SIZE_T needed = sizeof(*list) + (SIZE_T)count * sizeof(proc_thread_attribute);

    if (!size || flags || count > attribute_list_max) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!list || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    list->magic = attribute_list_magic;
    list->capacity = count;
    list->used = 0;
    return TRUE;
}

BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                      DWORD_PTR attr, PVOID value, SIZE_T size, PVOID prev,
                                      PSIZE_T ret)
{
    DWORD error = ERROR_SUCCESS, i;

    if (!valid_attribute_list(list) || flags || !value || prev || ret)
        error = ERROR_INVALID_PARAMETER;
    else if (attr != PROC_THREAD_ATTRIBUTE_MACHINE_TYPE) {
        FIXME("attribute 0x%lx not supported\n", (unsigned long)attr);
        error = ERROR_NOT_SUPPORTED;
    } else if (size != sizeof(WORD))
        error = ERROR_INVALID_PARAMETER;
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    for (i = 0; i < list->used; ++i)
        if (attribute_entries(list)[i].attribute == attr) break;
    if (i == list->capacity) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (i == list->used) list->used++;
    attribute_entries(list)[i].attribute = attr;
    memcpy(&attribute_entries(list)[i].machine, value, sizeof(WORD));
    return TRUE;
}

void WINAPI DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list)
{
    if (valid_attribute_list(list)) list->magic = 0;
}

BOOL WINAPI CreateProcessW(LPCWSTR app, LPWSTR cmdline, LPSECURITY_ATTRIBUTES psa,
                           LPSECURITY_ATTRIBUTES tsa, BOOL inherit, DWORD flags, LPVOID env,
                           LPCWSTR cwd, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    WORD machine = 0;
    DWORD error;

    if (!startup || !info || (!app && !cmdline)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    error = forced_machine(flags, startup, &machine);
    /* Each creation is traced in two lines:
     *   app L"..." cmdline L"..."
     *   flags 0x... dir L"..." title L"..." show N machine 0x...
     * (null) for a missing string, show -1 without STARTF_USESHOWWINDOW,
     * machine 0x0 when none is forced. host_spawn adds the pid, the host path
     * and the nice value the child got. */
    TRACE("app %s cmdline %s\n", debugstr_w(app), debugstr_w(cmdline));
    TRACE("flags 0x%x dir %s title %s show %d machine 0x%x\n", flags, debugstr_w(cwd),
          debugstr_w(startup->lpTitle),
          startup->dwFlags & STARTF_USESHOWWINDOW ? (int)startup->wShowWindow : -1,
          (unsigned)machine);
    if (!error && env) {
        /* The started program gets the host environment itself. */
        FIXME("an environment block of its own is not supported\n");
        error = ERROR_NOT_SUPPORTED;
    }
    /* Handle inheritance has nothing to pass on: only descriptors 0, 1 and 2
     * reach the child. Without a window system CREATE_NEW_CONSOLE shares our
     * terminal, and the title and show state have no host effect. */
    if (!error) error = create_process(app, cmdline, flags, cwd, machine, info);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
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
        error = ERROR_GEN_FAILURE;
    }
    SetLastError(error);
    return FALSE;
}

/* Nothing is flushed: what the program wrote went out through descriptors. */
void WINAPI ExitProcess(UINT code)
{
    _exit((int)(code & 0xff));
}

/* Without a handler: ignore Ctrl+C (SIGINT) from now on, or stop ignoring
 * it. A started program gets default dispositions, so in the same terminal
 * it still receives Ctrl+C. */
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    struct sigaction sa;

    if (handler) {
        FIXME("handler routines are not supported\n");
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = add ? SIG_IGN : SIG_DFL;
    if (sigaction(SIGINT, &sa, nullptr) != 0) {
        host_set_errno_error(errno);
        return FALSE;
    }
    return TRUE;
}
