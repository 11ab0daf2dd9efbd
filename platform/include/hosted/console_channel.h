/* The private channel between the platform and its console helper, the
 * small program that runs inside a new terminal window, starts the program
 * there and reports on it.
 *
 * The platform listens on an abstract Unix socket (a name in no file
 * system, so there is nothing to protect, to remove, or to leave behind)
 * and starts the terminal with the helper and the socket's name, written
 * with a leading '@', as its command. Anyone may connect to an abstract
 * name: each side checks that the other runs as the same user
 * (SO_PEERCRED), and the name holds 128 random bits. The platform then
 * sends one request: a header, with the working directory's descriptor
 * attached (SCM_RIGHTS), and a block of NUL-terminated strings,
 *   program path, argv[0] .. argv[argc - 1], env[0] .. env[envc - 1]
 * The header carries the rest of what a child of the launcher would have
 * had, so that the program takes nothing from whoever started the helper
 * (a terminal's server, often): nice value, umask, ignored and blocked
 * signals, resource limits. The helper answers with reports: STARTED (value:
 * the pid, a pidfd of the program attached with SCM_RIGHTS) or FAILED
 * (stage and errno of the step that failed), then EXITED (value: the exit
 * status, 128 + n for a program ended by signal n). Between the request and
 * the first report comes one message about the window: a
 * console_window_header and the title's bytes (the state to ask of the
 * window manager, and whether the helper sets the title itself because the
 * terminal could not be given it).
 *
 * The program is held by the channel: when the platform's end closes
 * without a LET_GO message first (the launcher was killed), the helper kills
 * the program, as a job would. The platform sends LET_GO when its process
 * handle closes or its process exits. */
#ifndef VELK_HOSTED_CONSOLE_CHANNEL_H
#define VELK_HOSTED_CONSOLE_CHANNEL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#define CONSOLE_HELPER_NAME "lanvo-console"

/* "LVC2": a request of this version of the channel. */
#define CONSOLE_REQUEST_MAGIC 0x3243564cu

/* The largest request block: what an exec takes at most (arguments and
 * environment of a quarter of an 8 MiB stack limit, and then some). */
#define CONSOLE_REQUEST_MAX (8u << 20)

/* Resource limits carried: RLIMIT_CPU .. RLIMIT_RTTIME on Linux. */
#define CONSOLE_LIMITS 16

struct console_limit {
    uint64_t cur, max;
};

struct console_request_header {
    uint32_t magic;
    uint32_t length; /* bytes of the block that follows */
    uint32_t argc;
    uint32_t envc;
    int32_t nice;
    uint32_t umask;
    uint64_t ignored; /* bit n - 1: signal n ignored */
    uint64_t blocked; /* bit n - 1: signal n blocked */
    uint32_t limit_count;
    uint32_t reserved;
    struct console_limit limits[CONSOLE_LIMITS]; /* by RLIMIT_* number */
};

/* "LVCW": the window message that follows the request. */
#define CONSOLE_WINDOW_MAGIC 0x5743564cu

enum console_window_state : int32_t {
    CONSOLE_WINDOW_NORMAL = 0,
    CONSOLE_WINDOW_MAXIMIZED = 1,
    CONSOLE_WINDOW_MINIMIZED = 2,
};

struct console_window_header {
    uint32_t magic;
    int32_t state;         /* enum console_window_state */
    uint32_t set_title;    /* 1: the helper sets the title with the title escape */
    uint32_t title_length; /* bytes of the title that follow, at most CONSOLE_REQUEST_MAX */
};

enum console_report_type : uint32_t {
    CONSOLE_REPORT_STARTED = 1,
    CONSOLE_REPORT_FAILED = 2,
    CONSOLE_REPORT_EXITED = 3,
};

enum console_failure_stage : int32_t {
    CONSOLE_STAGE_REQUEST = 0, /* the request could not be read */
    CONSOLE_STAGE_DIRECTORY = 1,
    CONSOLE_STAGE_EXEC = 2,
    CONSOLE_STAGE_FORK = 3,
};

struct console_report {
    uint32_t type;
    int32_t value;
    int32_t stage;
};

/* From the platform, once the program started: it may outlive the channel. */
#define CONSOLE_LET_GO 0x4f47544cu

/* The address of the channel named name ("@" and the abstract name); false
 * when name is not such a name or is too long. */
inline bool console_channel_address(const char *name, struct sockaddr_un *address, socklen_t *size)
{
    size_t len = strlen(name);
    if (name[0] != '@' || len < 2 || len > sizeof(address->sun_path))
        return false;
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    /* An abstract name is the bytes after the leading NUL, no more. */
    memcpy(address->sun_path + 1, name + 1, len - 1);
    *size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + len);
    return true;
}

#endif
