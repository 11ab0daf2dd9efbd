/* lanvo: start a program, or have the shell open a document in the program
 * associated with it.
 *
 * Exit status: 0 when the program was started and not waited for; with /wait
 * or /exec, the started program's own exit code; 1 after the usage text or a
 * failure report. A program started with a wait dies with the launcher, which
 * ignores Ctrl+C while it waits. */

#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <velk/debug.h>
#include <velk/wide.h>

#include "resources.h"

VELK_DEFAULT_DEBUG_CHANNEL(lanvo);

#define countof(a) (sizeof(a) / sizeof((a)[0]))

/* Not in every SDK's headers yet. */
#ifndef PROC_THREAD_ATTRIBUTE_MACHINE_TYPE
#define PROC_THREAD_ATTRIBUTE_MACHINE_TYPE 0x00020019
#endif

static struct {
    SHELLEXECUTEINFOW sei;
    WCHAR *title;
    DWORD creation_flags;
    USHORT machine;
} opts;

/* Messages and fatal errors */

static void output(const WCHAR *message)
{
    DWORD count;
    int wlen;
    DWORD len;
    char *mesA;

    if (!message[0])
        return;
    wlen = (int)wcslen(message);
    if (WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), message, wlen, &count, NULL))
        return;

    /* Not a console: a file or a pipe gets the text in the OEM code page,
     * without terminator or byte-order mark. */
    len = WideCharToMultiByte(GetOEMCP(), 0, message, wlen, NULL, 0, NULL, NULL);
    mesA = (char *)malloc(len);
    if (!mesA)
        return;
    WideCharToMultiByte(GetOEMCP(), 0, message, wlen, mesA, len, NULL, NULL);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), mesA, len, &count, NULL);
    free(mesA);
}

[[noreturn]] static void fatal_error(const WCHAR *msg, DWORD error_code, const WCHAR *filename)
{
    DWORD_PTR args[1];
    WCHAR *lpMsgBuf;
    int status;

    output(msg);
    output(W(": "));
    args[0] = (DWORD_PTR)filename;
    status = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                FORMAT_MESSAGE_ARGUMENT_ARRAY,
                            NULL, error_code, 0, (WCHAR *)&lpMsgBuf, 0, (va_list *)args);
    if (status) {
        output(lpMsgBuf);
        LocalFree(lpMsgBuf);
        output(W("\n"));
    } else {
        ERR("FormatMessage failed\n");
    }
    ExitProcess(1);
}

/* A string that cannot be loaded leaves msg empty, so nothing stands in the
 * message's place and the rest of the report still follows. */
[[noreturn]] static void fatal_string_error(int which, DWORD error_code, const WCHAR *filename)
{
    WCHAR msg[2048];

    msg[0] = 0;
    if (!LoadStringW(GetModuleHandleW(NULL), which, msg, countof(msg))) {
        msg[0] = 0;
        ERR("LoadString failed, error %ld\n", (long)(LONG)GetLastError());
    }
    fatal_error(msg, error_code, filename);
}

[[noreturn]] static void fatal_string(int which)
{
    WCHAR msg[2048];

    msg[0] = 0;
    if (!LoadStringW(GetModuleHandleW(NULL), which, msg, countof(msg))) {
        msg[0] = 0;
        ERR("LoadString failed, error %ld\n", (long)(LONG)GetLastError());
    }
    output(msg);
    ExitProcess(1);
}

[[noreturn]] static void usage(void)
{
    fatal_string(MSG_USAGE);
}

[[noreturn]] static void out_of_memory(const WCHAR *filename)
{
    fatal_string_error(MSG_LAUNCH_FAILED, ERROR_OUTOFMEMORY, filename);
}

/* Parameter string: the program's arguments quoted so that the standard
 * command-line splitting gives them back unchanged. */

static WCHAR *build_command_line(WCHAR **wargv)
{
    WCHAR **arg;
    WCHAR *ret, *p;
    int len = 1;

    /* An argument of length n never takes more than 2n + 3 characters. The
     * host bounds what argv can hold, but the count must not wrap. */
    for (arg = wargv; *arg; arg++) {
        size_t n = wcslen(*arg);
        if (n > (size_t)(0x7fffffff - len - 3) / 2)
            return NULL;
        len += 2 * (int)n + 3;
    }

    ret = (WCHAR *)malloc(len * sizeof(WCHAR));
    if (!ret)
        return NULL;

    p = ret;
    for (arg = wargv; *arg; arg++) {
        const WCHAR *a = *arg;
        BOOL has_space = !a[0] || wcschr(a, ' ') || wcschr(a, '\t');
        BOOL has_quote = wcschr(a, '"') != NULL;
        int bcount = 0;

        if (has_space)
            *p++ = '"';
        if (has_space || has_quote) {
            for (; *a; a++) {
                if (*a == '\\') {
                    bcount++;
                } else if (*a == '"') {
                    for (int i = 0; i <= bcount; i++)
                        *p++ = '\\';
                    bcount = 0;
                } else {
                    bcount = 0;
                }
                *p++ = *a;
            }
        } else {
            size_t n = wcslen(a);
            memcpy(p, a, n * sizeof(WCHAR));
            p += n;
        }
        if (has_space) {
            /* Backslashes before the closing mark would escape it. */
            for (int i = 0; i < bcount; i++)
                *p++ = '\\';
            *p++ = '"';
        }
        *p++ = ' ';
    }
    if (p > ret)
        p--;
    *p = 0;
    return ret;
}

/* Executable search: a bare name in the current directory, then along PATH;
 * a name with a path part in its own directory; each with the PATHEXT
 * suffixes. Entries, candidates and final components that do not fit a
 * 260-character buffer are passed over, as are entries whose full path
 * cannot be made and empty entries. */

static BOOL next_search_entry(WCHAR **pathposn, WCHAR *entry, size_t size)
{
    WCHAR *start = *pathposn, *p = start;
    BOOL inside_quotes = FALSE;
    size_t length;

    while (*p && (inside_quotes || *p != ';')) {
        if (*p == '"')
            inside_quotes = !inside_quotes;
        p++;
    }
    length = p - start;
    *pathposn = *p ? p + 1 : NULL;

    if (length >= size)
        return FALSE;
    memset(entry, 0, size * sizeof(WCHAR));
    memcpy(entry, start, length * sizeof(WCHAR));
    return TRUE;
}

static BOOL search_path(const WCHAR *firstParam, WCHAR **full_path)
{
    WCHAR pathtosearch[8192], pathext[8192], stemofsearch[260];
    WCHAR thisDir[260], temp[260];
    WIN32_FIND_DATAW finddata;
    BOOL extensionsupplied;
    WCHAR *pathposn, *pos, *copy;
    DWORD len;

    if (wcschr(firstParam, '/') || wcschr(firstParam, '\\') || wcschr(firstParam, ':')) {
        WCHAR *lastSlash;

        len = GetFullPathNameW(firstParam, countof(pathtosearch), pathtosearch, NULL);
        if (!len || len >= countof(pathtosearch))
            return FALSE;
        lastSlash = wcsrchr(pathtosearch, '\\');
        if (!lastSlash || wcslen(lastSlash + 1) >= countof(stemofsearch))
            return FALSE;
        extensionsupplied = wcschr(lastSlash, '.') != NULL;
        wcscpy(stemofsearch, lastSlash + 1);
        lastSlash[1] = 0;
    } else {
        wcscpy(pathtosearch, W(".;"));
        len = GetEnvironmentVariableW(W("PATH"), &pathtosearch[2], countof(pathtosearch) - 2);
        if (!len || len >= countof(pathtosearch) - 2)
            wcscpy(pathtosearch, W("."));
        if (wcslen(firstParam) >= countof(stemofsearch))
            return FALSE;
        wcscpy(stemofsearch, firstParam);
        extensionsupplied = wcschr(firstParam, '.') != NULL;
    }

    len = GetEnvironmentVariableW(W("PATHEXT"), pathext, countof(pathext));
    if (!len || len >= countof(pathext))
        wcscpy(pathext, W(".bat;.com;.cmd;.exe"));

    TRACE("Searching in '%s' for '%s'\n", velk_dbgstr_w(pathtosearch), velk_dbgstr_w(stemofsearch));

    pathposn = pathtosearch;
    while (pathposn) {
        size_t length, stem_len = wcslen(stemofsearch);
        WCHAR *thisExt, *nextExt;

        if (!next_search_entry(&pathposn, thisDir, countof(thisDir)))
            continue;

        length = wcslen(thisDir);
        if (length && thisDir[length - 1] == '"')
            thisDir[--length] = 0;
        wcscpy(temp, thisDir[0] == '"' ? &thisDir[1] : thisDir);
        if (!temp[0])
            continue;

        len = GetFullPathNameW(temp, countof(thisDir), thisDir, NULL);
        if (!len || len >= countof(thisDir))
            continue;

        length = wcslen(thisDir);
        if (thisDir[length - 1] != '\\') {
            if (length + 1 >= countof(thisDir))
                continue;
            thisDir[length++] = '\\';
            thisDir[length] = 0;
        }
        if (length + stem_len >= countof(thisDir))
            continue;
        wcscpy(&thisDir[length], stemofsearch);
        pos = &thisDir[length + stem_len];

        if (extensionsupplied && GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
            goto found;

        /* One directory query tells whether any suffix can match here. */
        if ((size_t)(pos - thisDir) + 2 >= countof(thisDir))
            continue;
        wcscpy(pos, W(".*"));
        HANDLE find = FindFirstFileW(thisDir, &finddata);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        FindClose(find);

        for (thisExt = pathext; thisExt; thisExt = nextExt ? nextExt + 1 : NULL) {
            size_t ext_len;

            nextExt = wcschr(thisExt, ';');
            ext_len = nextExt ? (size_t)(nextExt - thisExt) : wcslen(thisExt);
            if ((size_t)(pos - thisDir) + ext_len >= countof(thisDir))
                continue;
            memcpy(pos, thisExt, ext_len * sizeof(WCHAR));
            pos[ext_len] = 0;
            if (GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
                goto found;
        }
    }
    return FALSE;

found:
    copy = _wcsdup(thisDir);
    if (!copy)
        out_of_memory(firstParam);
    *full_path = copy;
    return TRUE;
}

/* Unix-name translation */

static WCHAR *get_parent_dir(const WCHAR *path)
{
    const WCHAR *last_slash = wcsrchr(path, '\\');
    size_t len = last_slash ? (size_t)(last_slash - path) + 1 : 1;
    WCHAR *result;

    /* A drive's root keeps its backslash: the bare "Z:" would name the
     * current directory of the drive, not its root. */
    if (len == 3 && path[1] == ':')
        len++;
    result = (WCHAR *)malloc(len * sizeof(WCHAR));

    if (!result)
        out_of_memory(path);
    memcpy(result, path, (len - 1) * sizeof(WCHAR));
    result[len - 1] = 0;
    return result;
}

typedef WCHAR *(__cdecl *get_dos_file_name_func)(const char *unix_name);

static void translate_unix_name(const WCHAR *file)
{
    get_dos_file_name_func get_dos_file_name;
    WCHAR *dos_filename;
    char *unixpath;
    int unixpath_len;

    get_dos_file_name = (get_dos_file_name_func)(void *)GetProcAddress(
        GetModuleHandleA("KERNEL32"), "velk_get_dos_file_name");
    if (!get_dos_file_name)
        fatal_string(MSG_UNIX_PATH_FAILED);

    /* 65010: the host's own file-name encoding. */
    unixpath_len = WideCharToMultiByte(65010, 0, file, -1, NULL, 0, NULL, NULL);
    if (unixpath_len <= 0)
        fatal_string(MSG_UNIX_PATH_FAILED);
    unixpath = (char *)malloc(unixpath_len);
    if (!unixpath)
        out_of_memory(file);
    WideCharToMultiByte(65010, 0, file, -1, unixpath, unixpath_len, NULL, NULL);
    dos_filename = get_dos_file_name(unixpath);
    free(unixpath);
    if (!dos_filename)
        fatal_string(MSG_UNIX_PATH_FAILED);

    opts.sei.lpFile = dos_filename;
    if (!opts.sei.lpDirectory)
        opts.sei.lpDirectory = get_parent_dir(dos_filename);
    opts.sei.fMask &= ~SEE_MASK_FLAG_NO_UI;
}

/* Entry, options and run sequence */

static BOOL is_option(const WCHAR *arg, const WCHAR *opt)
{
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg, -1, opt, -1) == CSTR_EQUAL;
}

static BOOL is_option_with_arg(WCHAR **argv, int *pos, const WCHAR *opt)
{
    if (!is_option(argv[*pos], opt))
        return FALSE;
    (*pos)++;
    if (!argv[*pos]) {
        ERR("missing argument for %s\n", debugstr_w(opt));
        usage();
    }
    return TRUE;
}

/* Every quotation mark goes, so the leading one leaves room for the
 * terminator. */
static WCHAR *parse_title(const WCHAR *arg)
{
    size_t len = wcslen(arg);
    WCHAR *title = (WCHAR *)malloc(len * sizeof(WCHAR));
    WCHAR *p;

    if (!title)
        out_of_memory(arg);
    for (p = title; *arg; arg++)
        if (*arg != '"')
            *p++ = *arg;
    *p = 0;
    return title;
}

static USHORT parse_machine(const WCHAR *arch)
{
    if (is_option(arch, W("x86")))
        return IMAGE_FILE_MACHINE_I386;
    if (is_option(arch, W("amd64")))
        return IMAGE_FILE_MACHINE_AMD64;
    if (is_option(arch, W("arm")))
        return IMAGE_FILE_MACHINE_ARMNT;
    if (is_option(arch, W("arm64")))
        return IMAGE_FILE_MACHINE_ARM64;
    usage();
}

static void parse_command_line(int argc, WCHAR *argv[])
{
    static WCHAR default_file[] = W("cmd.exe");
    WCHAR *file = NULL;
    WCHAR **program_args = &argv[argc];
    BOOL unix_mode = FALSE, progid_open = FALSE;
    WCHAR *fullpath;
    int i;

    opts.sei.cbSize = sizeof(opts.sei);
    opts.sei.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    opts.sei.lpVerb = W("open");
    opts.sei.nShow = SW_SHOWNORMAL;
    opts.creation_flags = CREATE_NEW_CONSOLE;

    for (i = 1; i < argc; i++) {
        WCHAR *arg = argv[i];

        if (!opts.title && arg[0] == '"') {
            opts.title = parse_title(arg);
        } else if (arg[0] != '/') {
            file = arg;
            program_args = &argv[i + 1];
            break;
        } else if (arg[1] == 'd' || arg[1] == 'D') {
            if (arg[2]) {
                opts.sei.lpDirectory = &arg[2];
            } else if (argv[i + 1]) {
                opts.sei.lpDirectory = argv[++i];
            } else {
                ERR("you must specify a directory path for the /d option\n");
                usage();
            }
        } else if (is_option(arg, W("/b"))) {
            opts.creation_flags &= ~CREATE_NEW_CONSOLE;
        } else if (arg[1] == 'i' || arg[1] == 'I') {
            TRACE("/i is ignored\n");
        } else if (is_option(arg, W("/min"))) {
            opts.sei.nShow = SW_SHOWMINIMIZED;
        } else if (is_option(arg, W("/max"))) {
            opts.sei.nShow = SW_SHOWMAXIMIZED;
        } else if (is_option(arg, W("/low"))) {
            opts.creation_flags |= IDLE_PRIORITY_CLASS;
        } else if (is_option(arg, W("/normal"))) {
            opts.creation_flags |= NORMAL_PRIORITY_CLASS;
        } else if (is_option(arg, W("/high"))) {
            opts.creation_flags |= HIGH_PRIORITY_CLASS;
        } else if (is_option(arg, W("/realtime"))) {
            opts.creation_flags |= REALTIME_PRIORITY_CLASS;
        } else if (is_option(arg, W("/abovenormal"))) {
            opts.creation_flags |= ABOVE_NORMAL_PRIORITY_CLASS;
        } else if (is_option(arg, W("/belownormal"))) {
            opts.creation_flags |= BELOW_NORMAL_PRIORITY_CLASS;
        } else if (is_option(arg, W("/separate"))) {
            opts.creation_flags |= CREATE_SEPARATE_WOW_VDM;
        } else if (is_option(arg, W("/shared"))) {
            opts.creation_flags |= CREATE_SHARED_WOW_VDM;
        } else if (is_option(arg, W("/w")) || is_option(arg, W("/wait"))) {
            opts.sei.fMask |= SEE_MASK_NOCLOSEPROCESS;
        } else if (is_option(arg, W("/?"))) {
            usage();
        } else if (is_option_with_arg(argv, &i, W("/node"))) {
            TRACE("/node is ignored\n");
        } else if (is_option_with_arg(argv, &i, W("/affinity"))) {
            TRACE("/affinity is ignored\n");
        } else if (is_option_with_arg(argv, &i, W("/machine"))) {
            opts.machine = parse_machine(argv[i]);
        } else if (is_option_with_arg(argv, &i, W("/unix"))) {
            unix_mode = TRUE;
            file = argv[i];
            program_args = &argv[i + 1];
            break;
        } else if (is_option(arg, W("/exec"))) {
            opts.creation_flags = 0;
            opts.sei.fMask = SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
            if (argv[i + 1]) {
                file = argv[i + 1];
                program_args = &argv[i + 2];
            }
            break;
        } else if (is_option_with_arg(argv, &i, W("/progIDOpen"))) {
            opts.sei.lpClass = argv[i];
            opts.sei.fMask |= SEE_MASK_CLASSNAME;
            progid_open = TRUE;
            if (!argv[i + 1])
                usage();
            file = argv[i + 1];
            program_args = &argv[i + 2];
            break;
        } else {
            ERR("Unknown option '%s'\n", velk_dbgstr_w(arg));
            usage();
        }
    }

    if (!file)
        file = default_file;

    /* Starting the program without the arguments it was given would be
     * worse than not starting it. */
    opts.sei.lpParameters = build_command_line(program_args);
    if (!opts.sei.lpParameters)
        out_of_memory(file);

    if (unix_mode || progid_open)
        translate_unix_name(file);
    else if (search_path(file, &fullpath))
        opts.sei.lpFile = fullpath;
    else
        opts.sei.lpFile = file;
}

/* Launching and waiting */

static void format_command_line(WCHAR *buffer, size_t size, const WCHAR *format, ...)
{
    va_list args;

    va_start(args, format);
    __stdio_common_vswprintf(_CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS, buffer, size, format,
                             NULL, args);
    va_end(args);
}

static void create_process(void)
{
    STARTUPINFOEXW si;
    PROCESS_INFORMATION process_information;
    WCHAR *commandline;
    size_t len;

    memset(&si, 0, sizeof(si));
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
    /* Two quotation marks, the space and the terminator. */
    len = wcslen(opts.sei.lpFile) + 4 + wcslen(opts.sei.lpParameters);

    if (opts.machine) {
        SIZE_T size = 1024;

        si.lpAttributeList = (LPPROC_THREAD_ATTRIBUTE_LIST)malloc(size);
        if (!si.lpAttributeList)
            out_of_memory(opts.sei.lpFile);
        InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size);
        UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE,
                                  &opts.machine, sizeof(opts.machine), NULL, NULL);
        si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        opts.creation_flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    commandline = (WCHAR *)malloc(len * sizeof(WCHAR));
    if (!commandline)
        out_of_memory(opts.sei.lpFile);
    format_command_line(commandline, len, W("\"%s\" %s"), opts.sei.lpFile, opts.sei.lpParameters);

    si.StartupInfo.wShowWindow = (WORD)opts.sei.nShow;
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.lpTitle = opts.title;

    if (!CreateProcessW(opts.sei.lpFile, commandline, NULL, NULL, FALSE, opts.creation_flags,
                        NULL, opts.sei.lpDirectory, &si.StartupInfo, &process_information))
        fatal_string_error(MSG_LAUNCH_FAILED, GetLastError(), opts.sei.lpFile);
    opts.sei.hProcess = process_information.hProcess;
}

/* A name that the shell refuses is tried again with each PATHEXT suffix.
 * The report names the file as given, with the shell's error for it: a
 * suffixed name that does not exist says nothing about the file the user
 * named, so only a retry that found something replaces that error. */
static void shell_execute(void)
{
    const WCHAR *filename;
    WCHAR *env, *name, *entry, *next;
    DWORD error, size, filename_len;

    if (ShellExecuteExW(&opts.sei))
        return;
    error = GetLastError();
    filename = opts.sei.lpFile;

    size = GetEnvironmentVariableW(W("PATHEXT"), NULL, 0);
    if (!size)
        fatal_string_error(MSG_LAUNCH_FAILED, error, filename);
    env = (WCHAR *)malloc(size * sizeof(WCHAR));
    if (!env)
        out_of_memory(filename);
    env[0] = 0;
    GetEnvironmentVariableW(W("PATHEXT"), env, size);

    filename_len = (DWORD)wcslen(filename);
    name = (WCHAR *)malloc(((size_t)filename_len + size) * sizeof(WCHAR));
    if (!name)
        out_of_memory(filename);
    opts.sei.lpFile = name;

    for (entry = env; entry; entry = next ? next + 1 : NULL) {
        size_t entry_len;

        next = wcschr(entry, ';');
        entry_len = next ? (size_t)(next - entry) : wcslen(entry);
        if (!entry_len)
            continue;
        memcpy(name, filename, filename_len * sizeof(WCHAR));
        memcpy(name + filename_len, entry, entry_len * sizeof(WCHAR));
        name[filename_len + entry_len] = 0;
        if (ShellExecuteExW(&opts.sei))
            return;
        if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
            error = GetLastError();
    }
    fatal_string_error(MSG_LAUNCH_FAILED, error, filename);
}

/* A shell request served without a new process leaves nothing to wait for:
 * the launch succeeded, so the launcher ends at once with 0. When the exit
 * code cannot be read, the launcher reports failure with 1. */
[[noreturn]] static void end_of_run(void)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    HANDLE hJob;
    DWORD exitcode = 1;

    if (!(opts.sei.fMask & SEE_MASK_NOCLOSEPROCESS) || !opts.sei.hProcess)
        ExitProcess(0);

    SetConsoleCtrlHandler(NULL, TRUE);
    hJob = CreateJobObjectA(NULL, NULL);
    memset(&info, 0, sizeof(info));
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &info, sizeof(info));
    AssignProcessToJobObject(hJob, opts.sei.hProcess);
    WaitForSingleObject(opts.sei.hProcess, INFINITE);
    GetExitCodeProcess(opts.sei.hProcess, &exitcode);
    ExitProcess(exitcode);
}

/* Help and version as GNU tools answer them, asked for by the first argument
 * alone: both succeed, unlike /?, whose usage text ends the run with 1. A
 * "--help" after an option or the operand is the operand or the program's. */

#define WIDEN(s) W(s)

[[noreturn]] static void show_string(int which)
{
    WCHAR msg[2048];

    msg[0] = 0;
    if (!LoadStringW(GetModuleHandleW(NULL), which, msg, countof(msg))) {
        ERR("LoadString failed, error %ld\n", (long)(LONG)GetLastError());
        ExitProcess(1);
    }
    output(msg);
    ExitProcess(0);
}

static void answer_help_or_version(int argc, WCHAR *argv[])
{
    if (argc < 2)
        return;
    if (!wcscmp(argv[1], W("--help")) || !wcscmp(argv[1], W("-h")))
        show_string(MSG_USAGE);
    if (!wcscmp(argv[1], W("--version"))) {
        output(W("lanvo ") WIDEN(LANVO_VERSION) W("\n"));
        ExitProcess(0);
    }
}

extern "C" int wmain(int argc, WCHAR *argv[], WCHAR * /*envp*/[])
{
    DWORD binary_type;

    answer_help_or_version(argc, argv);
    parse_command_line(argc, argv);
    if (GetBinaryTypeW(opts.sei.lpFile, &binary_type))
        create_process();
    else
        shell_execute();
    end_of_run();
}
