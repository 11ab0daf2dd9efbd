/* kernel32 on the hosted platform: the modules of the personality and what
 * each exports by name.
 *
 * The system libraries are all linked into the program, so a module is a
 * static record and its handle that record's address; the program's own
 * handle is its image base, as on Windows. ntdll's optional debug services
 * come from a shared object loaded into the process (LD_PRELOAD), never
 * from the program's own fallbacks of the same names. */

#include <windows.h>
#include <hosted/debug.h>
#include <velk/debug.h>

#include <string.h>

VELK_DEFAULT_DEBUG_CHANNEL(module);

struct module_export {
    const char *name;
    FARPROC proc;
};

struct module {
    const char *name;
    const struct module_export *exports;
    /* Names looked up in the shared objects of the process. */
    const char *const *host_exports;
};

/* Through a generic function type: an export is called by its true type. */
#define EXPORT(func)                                                                               \
    {                                                                                              \
#func, (FARPROC)(void (*)(void))(func)                                                     \
    }

namespace {

const struct module_export kernel32_exports[] = {
    EXPORT(velk_get_dos_file_name), EXPORT(velk_set_dry_run), EXPORT(GetModuleHandleA),
    EXPORT(GetModuleHandleW),       EXPORT(GetProcAddress),   EXPORT(GetCurrentProcessId),
    EXPORT(GetCurrentThreadId),     EXPORT(GetTickCount),     {nullptr, nullptr}};

const struct module_export ntdll_exports[] = {
    EXPORT(_vsnprintf), EXPORT(NtCurrentTeb), {nullptr, nullptr}};

const char *const ntdll_host_exports[] = {"__velk_dbg_get_channel_flags", "__velk_dbg_header",
                                          "__velk_dbg_output", "__velk_dbg_strdup", nullptr};

const struct module_export no_exports[] = {{nullptr, nullptr}};

const struct module modules[] = {
    {"kernel32", kernel32_exports, nullptr}, {"ntdll", ntdll_exports, ntdll_host_exports},
    {"shell32", no_exports, nullptr},        {"user32", no_exports, nullptr},
    {"ucrtbase", no_exports, nullptr},
};
enum { nb_modules = sizeof(modules) / sizeof(modules[0]) };

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

/* The module's name, case ignored, with or without ".dll". */
BOOL module_name_matches(const char *module_name, const char *name)
{
    size_t len = strlen(module_name);

    for (size_t i = 0; i < len; i++)
        if (ascii_lower(name[i]) != module_name[i])
            return FALSE;
    if (!name[len])
        return TRUE;
    return ascii_lower(name[len]) == '.' && ascii_lower(name[len + 1]) == 'd' &&
           ascii_lower(name[len + 2]) == 'l' && ascii_lower(name[len + 3]) == 'l' && !name[len + 4];
}

HMODULE program_module(void)
{
    /* The documented x64 layout: PEB at 0x60 of the TEB, image base at 0x10
     * of the PEB. */
    BYTE *teb = (BYTE *)NtCurrentTeb();
    BYTE *peb = *(BYTE **)(teb + 0x60);
    return *(HMODULE *)(peb + 0x10);
}

HMODULE find_module(const char *name)
{
    for (int i = 0; i < nb_modules; i++)
        if (module_name_matches(modules[i].name, name))
            return (HMODULE)&modules[i];
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

}  // namespace

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    if (!name)
        return program_module();
    return find_module(name);
}

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR name)
{
    char narrow[16];
    size_t i;

    if (!name)
        return program_module();
    /* Every module name is short ASCII; anything else names none of them. */
    for (i = 0; name[i]; i++) {
        if (i + 1 >= sizeof(narrow) || name[i] >= 0x80) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        narrow[i] = (char)name[i];
    }
    narrow[i] = 0;
    return find_module(narrow);
}

namespace {

const struct module *module_of(HMODULE handle)
{
    for (int i = 0; i < nb_modules; i++)
        if (handle == (HMODULE)&modules[i])
            return &modules[i];
    return nullptr;
}

FARPROC find_export(const struct module *module, LPCSTR name)
{
    for (const struct module_export *export_ = module->exports; export_->name; export_++)
        if (!strcmp(export_->name, name))
            return export_->proc;
    for (const char *const *host = module->host_exports; host && *host; host++)
        if (!strcmp(*host, name))
            return (FARPROC)(void (*)(void))host_preloaded_symbol(name);
    return nullptr;
}

}  // namespace

/* The debug runtime binds its services through this call; the trace below
 * goes to ntdll's services, never back to the runtime. */
extern "C" FARPROC WINAPI GetProcAddress(HMODULE handle, LPCSTR name)
{
    const struct module *module = module_of(handle);
    FARPROC proc;

    if (!module) {
        SetLastError(handle == program_module() ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    /* A value below 0x10000 is an ordinal; no module exports by ordinal. */
    if ((UINT_PTR)name >> 16 == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    proc = find_export(module, name);
    TRACE("%s %s -> %p\n", module->name, debugstr_a(name), (void *)proc);
    if (!proc)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
}
