/* shell32 on the hosted platform: the start of a process. kernel32 asks
 * the desktop whether a program opens windows of its own, but the desktop's
 * entries are shell32's to read, so shell32 hands its rule down instead of
 * kernel32 calling up. */

#include <hosted/shell_attach.h>
#include <hosted/shell_desktop.h>
#include <hosted/terminal.h>

void shell_attach_process(void)
{
    host_set_desktop_rule(shell_desktop_starts_without_terminal);
}
