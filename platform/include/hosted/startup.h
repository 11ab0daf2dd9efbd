/* What the host's main() hands to the platform before the program's entry
 * point runs. */
#ifndef VELK_HOSTED_STARTUP_H
#define VELK_HOSTED_STARTUP_H

void host_set_startup_args(int argc, char **argv, char **envp);
int host_argc(void);
char **host_argv(void);

#endif
