/* What the host's main() hands to the platform before the program's entry
 * point runs. */
#ifndef VELK_HOSTED_STARTUP_H
#define VELK_HOSTED_STARTUP_H

void host_set_startup_args(int argc, char **argv, char **envp);
int host_argc(void);
char **host_argv(void);
/* The environment main() received; the host's environ when none was set. */
char **host_envp(void);

/* The application type last given to _set_app_type (0 before). */
int host_app_type(void);

#endif
