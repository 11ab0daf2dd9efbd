/* What the host's main() hands to the platform before the program's entry
 * point runs. */
#ifndef VELK_HOSTED_STARTUP_H
#define VELK_HOSTED_STARTUP_H

void host_set_startup_args(int argc, char **argv, char **envp);

/* Process-wide settings before the program's entry point: SIGPIPE is
 * ignored, so that a write to a pipe without reader fails (ERROR_BROKEN_PIPE
 * on standard output, an error on the debug stream) as on Windows instead of
 * ending the process. Started programs get the disposition we inherited
 * back. */
void host_prepare_process(void);
int host_argc(void);
char **host_argv(void);
/* The environment main() received; the host's environ when none was set. */
char **host_envp(void);

/* The application type last given to _set_app_type (0 before). */
int host_app_type(void);

#endif
