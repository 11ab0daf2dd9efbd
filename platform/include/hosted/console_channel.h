/* The private channel between the platform and its console helper, the
 * small program that runs inside a new terminal window, starts the program
 * there and reports on it.
 *
 * The platform listens on a stream socket in a directory that only the user
 * can enter (mode 0700) and starts the terminal with the helper and the
 * socket's path as its command. The helper connects; each side checks that
 * the other runs as the same user (SO_PEERCRED). The platform then sends one
 * request: a header and a block of NUL-terminated strings,
 *   working directory ("" for the terminal's), nice value ("" for none),
 *   program path, argv[0], argv[1], ...
 * and the helper answers with reports: STARTED (value: the pid, a pidfd of
 * the program attached with SCM_RIGHTS) or FAILED (stage and errno of the
 * step that failed), then EXITED (value: the exit status, 128 + n for a
 * program ended by signal n). */
#ifndef VELK_HOSTED_CONSOLE_CHANNEL_H
#define VELK_HOSTED_CONSOLE_CHANNEL_H

#include <stdint.h>

#define CONSOLE_HELPER_NAME "lanvo-console"

/* "LVCR": a request of this version of the channel. */
#define CONSOLE_REQUEST_MAGIC 0x5243564cu

/* The largest request block: argument vectors of a command line of 32767
 * UTF-16 units, 3 bytes each, with room to spare. */
#define CONSOLE_REQUEST_MAX (1u << 20)

struct console_request_header {
    uint32_t magic;
    uint32_t length; /* bytes of the block that follows */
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

#endif
