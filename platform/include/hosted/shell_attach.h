/* shell32's part of the start of a process. */
#ifndef VELK_HOSTED_SHELL_ATTACH_H
#define VELK_HOSTED_SHELL_ATTACH_H

/* What shell32 hands to the libraries below it before the program runs, as
 * a library's process attach does: the desktop's rule for programs that
 * open windows of their own. The host's entry point calls it. */
void shell_attach_process(void);

#endif
