/* The dry run: the launcher asks for it, and from then on a start prints
 * what it would run, one "key value" line each, instead of running it. */
#ifndef VELK_HOSTED_DRY_RUN_H
#define VELK_HOSTED_DRY_RUN_H

#include <windows.h>

struct host_spawn_request;

/* Whether starts are only printed. */
bool host_dry_run(void);

/* The line "key word text" on standard output, word quoted as a POSIX
 * shell would need it, text as it is; either may be null and is then left
 * out. */
void host_dry_run_line(const char *key, const char *word, const char *text);

/* The plan of a start: the program, its argument vector, its working
 * directory, its nice value, and its console: "window" (a terminal window
 * of its own, with its title and show state), "terminal" (ours, in its
 * foreground) or "shared" (our standard handles). */
DWORD host_dry_run_plan(const struct host_spawn_request *req, const char *console,
                        const char *title, int show);

#endif
