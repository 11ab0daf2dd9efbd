/* The console start-up routine: the process enters here, has the runtime
 * library build the wide argument vector and environment, tells it what
 * kind of application this image is, and calls wmain. */

#include <windows.h>
#include <stdlib.h>

/* ucrtbase's start-up calls; __p___argc and __p___wargv come with stdlib.h. */
extern "C" {
int __cdecl _configure_wide_argv(int mode);
int __cdecl _initialize_wide_environment(void);
WCHAR **__cdecl _get_initial_wide_environment(void);
void __cdecl _set_app_type(int type);
}

extern "C" int wmain(int argc, WCHAR *argv[], WCHAR *envp[]);

enum { crt_argv_unexpanded_arguments = 1 };
enum { crt_console_app = 1, crt_gui_app = 2 };

/* The documented x64 layout: the TEB holds the PEB pointer at 0x60, the PEB
 * the image base at 0x10. Only these two fields are read. */
struct startup_peb {
    BYTE reserved[0x10];
    void *ImageBaseAddress;
};

struct startup_teb {
    BYTE reserved[0x60];
    struct startup_peb *ProcessEnvironmentBlock;
};

static IMAGE_NT_HEADERS *get_nt_header(void)
{
    struct startup_teb *teb = (struct startup_teb *)NtCurrentTeb();
    BYTE *base = (BYTE *)teb->ProcessEnvironmentBlock->ImageBaseAddress;
    IMAGE_DOS_HEADER *dos = (IMAGE_DOS_HEADER *)base;
    return (IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
}

extern "C" void __cdecl wmainCRTStartup(void)
{
    _configure_wide_argv(crt_argv_unexpanded_arguments);
    _initialize_wide_environment();

    int argc = *__p___argc();
    WCHAR **argv = *__p___wargv();
    WCHAR **envp = _get_initial_wide_environment();

    if (get_nt_header()->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI)
        _set_app_type(crt_gui_app);
    else
        _set_app_type(crt_console_app);

    exit(wmain(argc, argv, envp));
}
