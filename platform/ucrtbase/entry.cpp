/* The host's entry point: the platform takes the host's arguments and
 * environment, the system libraries that plug into those below them do so,
 * then the program starts at its own entry point, which ends the process
 * itself. */

#include <hosted/shell_attach.h>
#include <hosted/startup.h>

extern "C" void wmainCRTStartup(void);

int main(int argc, char **argv, char **envp)
{
    host_set_startup_args(argc, argv, envp);
    host_prepare_process();
    shell_attach_process();
    wmainCRTStartup();
    return 0;
}
