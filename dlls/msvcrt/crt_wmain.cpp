/* The console start-up routine: the process enters here, has the runtime
 * library build the wide argument vector, tells it what kind of
 * application this image is, and calls wmain. The launcher reads its
 * variables with GetEnvironmentVariableW, never through the vector, so no
 * wide copy of the environment is made and wmain's envp is null. */

#include <windows.h>
#include <stdlib.h>

/* ucrtbase's start-up calls; __p___argc and __p___wargv come with stdlib.h. */
extern "C" {
int __cdecl _configure_wide_argv(int mode);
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

/* No argument vector: the system's text for the lack of memory on standard
 * output, as the launcher reports its own failures, and exit code 1. Going
 * on without the arguments would start the default program instead. */
[[noreturn]] static void argv_out_of_memory(void)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    WCHAR text[256];
    char bytes[1024];
    DWORD len, count;

    len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                         ERROR_OUTOFMEMORY, 0, text, sizeof(text) / sizeof(text[0]), NULL);
    if (len && !WriteConsoleW(out, text, len, &count, NULL)) {
        int n =
            WideCharToMultiByte(GetOEMCP(), 0, text, (int)len, bytes, sizeof(bytes), NULL, NULL);
        if (n > 0)
            WriteFile(out, bytes, (DWORD)n, &count, NULL);
    }
    ExitProcess(1);
}

extern "C" void __cdecl wmainCRTStartup(void)
{
    if (_configure_wide_argv(crt_argv_unexpanded_arguments) != 0 || !*__p___wargv())
        argv_out_of_memory();

    int argc = *__p___argc();
    WCHAR **argv = *__p___wargv();

    if (get_nt_header()->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI)
        _set_app_type(crt_gui_app);
    else
        _set_app_type(crt_console_app);

    exit(wmain(argc, argv, NULL));
}
