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

#include "lanvo.h"
#include "resources.h"

VELK_DEFAULT_DEBUG_CHANNEL(lanvo);

#define countof(a) (sizeof(a) / sizeof((a)[0]))

/* Not in every SDK's headers yet. */
#ifndef PROC_THREAD_ATTRIBUTE_MACHINE_TYPE
#define PROC_THREAD_ATTRIBUTE_MACHINE_TYPE 0x00020019
#endif

struct options opts;

/* Starts are printed by the system, not made. */
static BOOL dry_run;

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

/* Executable search: a bare name in the current directory, then along PATH;
 * a name with a path part in its own directory; each with the PATHEXT
 * suffixes. Entries, candidates and final components that do not fit a
 * 260-character buffer are passed over, as are entries whose full path
 * cannot be made and empty entries. */

/* The sizes of the search's buffers, in characters: the lists, and a name
 * with its directory. */
#define SEARCH_LIST_SIZE 8192
#define SEARCH_NAME_SIZE 260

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

/* The search list in pathtosearch and the stem in stemofsearch: for a name
 * with a path part, its own directory and its final component; for a bare
 * name, the current directory and then PATH, and the whole name. FALSE when
 * the name cannot be searched. */
static BOOL build_search_list(const WCHAR *firstParam, WCHAR *pathtosearch, WCHAR *stemofsearch,
                              BOOL *extensionsupplied)
{
    DWORD len;

    if (wcschr(firstParam, '/') || wcschr(firstParam, '\\') || wcschr(firstParam, ':')) {
        WCHAR *lastSlash;

        len = GetFullPathNameW(firstParam, SEARCH_LIST_SIZE, pathtosearch, NULL);
        if (!len || len >= SEARCH_LIST_SIZE)
            return FALSE;
        lastSlash = wcsrchr(pathtosearch, '\\');
        if (!lastSlash || wcslen(lastSlash + 1) >= SEARCH_NAME_SIZE)
            return FALSE;
        *extensionsupplied = wcschr(lastSlash, '.') != NULL;
        wcscpy(stemofsearch, lastSlash + 1);
        lastSlash[1] = 0;
        return TRUE;
    }

    wcscpy(pathtosearch, W(".;"));
    len = GetEnvironmentVariableW(W("PATH"), &pathtosearch[2], SEARCH_LIST_SIZE - 2);
    if (!len || len >= SEARCH_LIST_SIZE - 2)
        wcscpy(pathtosearch, W("."));
    if (wcslen(firstParam) >= SEARCH_NAME_SIZE)
        return FALSE;
    wcscpy(stemofsearch, firstParam);
    *extensionsupplied = wcschr(firstParam, '.') != NULL;
    return TRUE;
}

static void read_suffix_list(WCHAR *pathext)
{
    DWORD len = GetEnvironmentVariableW(W("PATHEXT"), pathext, SEARCH_LIST_SIZE);

    if (!len || len >= SEARCH_LIST_SIZE)
        wcscpy(pathext, W(".bat;.com;.cmd;.exe"));
}

/* The suffixes in pathext, each written at pos, the end of the candidate in
 * thisDir; TRUE at the first candidate that exists. */
static BOOL try_suffixes(WCHAR *thisDir, WCHAR *pos, const WCHAR *pathext)
{
    const WCHAR *thisExt, *nextExt;

    for (thisExt = pathext; thisExt; thisExt = nextExt ? nextExt + 1 : NULL) {
        size_t ext_len;

        nextExt = wcschr(thisExt, ';');
        ext_len = nextExt ? (size_t)(nextExt - thisExt) : wcslen(thisExt);
        if ((size_t)(pos - thisDir) + ext_len >= SEARCH_NAME_SIZE)
            continue;
        memcpy(pos, thisExt, ext_len * sizeof(WCHAR));
        pos[ext_len] = 0;
        if (GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
            return TRUE;
    }
    return FALSE;
}

/* One entry of the search list, as next_search_entry copied it into
 * thisDir: its full path, a backslash and the stem, tried exactly and then
 * with each suffix. TRUE with the found name in thisDir. */
static BOOL try_directory(WCHAR *thisDir, const WCHAR *stemofsearch, BOOL extensionsupplied,
                          const WCHAR *pathext)
{
    WCHAR temp[SEARCH_NAME_SIZE];
    WIN32_FIND_DATAW finddata;
    size_t length, stem_len = wcslen(stemofsearch);
    DWORD len;
    WCHAR *pos;

    length = wcslen(thisDir);
    if (length && thisDir[length - 1] == '"')
        thisDir[--length] = 0;
    wcscpy(temp, thisDir[0] == '"' ? &thisDir[1] : thisDir);
    if (!temp[0])
        return FALSE;

    len = GetFullPathNameW(temp, SEARCH_NAME_SIZE, thisDir, NULL);
    if (!len || len >= SEARCH_NAME_SIZE)
        return FALSE;

    length = wcslen(thisDir);
    if (thisDir[length - 1] != '\\') {
        if (length + 1 >= SEARCH_NAME_SIZE)
            return FALSE;
        thisDir[length++] = '\\';
        thisDir[length] = 0;
    }
    if (length + stem_len >= SEARCH_NAME_SIZE)
        return FALSE;
    wcscpy(&thisDir[length], stemofsearch);
    pos = &thisDir[length + stem_len];

    if (extensionsupplied && GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
        return TRUE;

    /* One directory query tells whether any suffix can match here. */
    if ((size_t)(pos - thisDir) + 2 >= SEARCH_NAME_SIZE)
        return FALSE;
    wcscpy(pos, W(".*"));
    HANDLE find = FindFirstFileW(thisDir, &finddata);
    if (find == INVALID_HANDLE_VALUE)
        return FALSE;
    FindClose(find);

    return try_suffixes(thisDir, pos, pathext);
}

BOOL search_path(const WCHAR *firstParam, WCHAR **full_path)
{
    WCHAR pathtosearch[SEARCH_LIST_SIZE], pathext[SEARCH_LIST_SIZE];
    WCHAR stemofsearch[SEARCH_NAME_SIZE], thisDir[SEARCH_NAME_SIZE];
    BOOL extensionsupplied;
    WCHAR *pathposn, *copy;

    if (!build_search_list(firstParam, pathtosearch, stemofsearch, &extensionsupplied))
        return FALSE;
    read_suffix_list(pathext);

    TRACE("Searching in '%s' for '%s'\n", velk_dbgstr_w(pathtosearch), velk_dbgstr_w(stemofsearch));

    for (pathposn = pathtosearch; pathposn;) {
        if (!next_search_entry(&pathposn, thisDir, countof(thisDir)))
            continue;
        if (!try_directory(thisDir, stemofsearch, extensionsupplied, pathext))
            continue;
        copy = _wcsdup(thisDir);
        if (!copy)
            out_of_memory(firstParam);
        *full_path = copy;
        return TRUE;
    }
    return FALSE;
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

    get_dos_file_name = (get_dos_file_name_func)(void *)GetProcAddress(GetModuleHandleA("KERNEL32"),
                                                                       "velk_get_dos_file_name");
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

/* The characters that option names are made of. Between them the system's
 * case-ignoring comparison is ASCII case folding, in every locale, since
 * file-system casing ignores the locale. */
static BOOL is_option_char(WCHAR c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '?';
}

static WCHAR ascii_upper(WCHAR c)
{
    return c >= 'a' && c <= 'z' ? (WCHAR)(c - 'a' + 'A') : c;
}

/* An argument of other characters may still equal an option by the
 * system's rules (a character that folds to a Latin letter, one that the
 * comparison ignores), so only the system answers for it. */
static BOOL is_option(const WCHAR *arg, const WCHAR *opt)
{
    const WCHAR *a;

    for (a = arg; *a; a++)
        if (!is_option_char(*a))
            return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg, -1, opt, -1) ==
                   CSTR_EQUAL;
    for (a = arg; *a && *opt; a++, opt++)
        if (ascii_upper(*a) != ascii_upper(*opt))
            return FALSE;
    return !*a && !*opt;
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

/* The options that set or clear bits, the window state or the machine,
 * show the usage text, or are ignored, in the order they are tested. None
 * of them has d or i for its second character, so the tests for /d and /i
 * that the parser makes before the table change no outcome. */
enum option_effect {
    CLEAR_CREATION_FLAG,
    ADD_CREATION_FLAG,
    SET_SHOW,
    ADD_MASK,
    SHOW_USAGE,
    IGNORE_ARGUMENT,
    SET_MACHINE,
};

static const struct table_option {
    const WCHAR *name;
    const char *label; /* for the trace of an ignored option */
    BOOL takes_argument;
    enum option_effect effect;
    DWORD value;
} option_table[] = {
    {W("/b"), NULL, FALSE, CLEAR_CREATION_FLAG, CREATE_NEW_CONSOLE},
    {W("/min"), NULL, FALSE, SET_SHOW, SW_SHOWMINIMIZED},
    {W("/max"), NULL, FALSE, SET_SHOW, SW_SHOWMAXIMIZED},
    {W("/low"), NULL, FALSE, ADD_CREATION_FLAG, IDLE_PRIORITY_CLASS},
    {W("/normal"), NULL, FALSE, ADD_CREATION_FLAG, NORMAL_PRIORITY_CLASS},
    {W("/high"), NULL, FALSE, ADD_CREATION_FLAG, HIGH_PRIORITY_CLASS},
    {W("/realtime"), NULL, FALSE, ADD_CREATION_FLAG, REALTIME_PRIORITY_CLASS},
    {W("/abovenormal"), NULL, FALSE, ADD_CREATION_FLAG, ABOVE_NORMAL_PRIORITY_CLASS},
    {W("/belownormal"), NULL, FALSE, ADD_CREATION_FLAG, BELOW_NORMAL_PRIORITY_CLASS},
    {W("/separate"), NULL, FALSE, ADD_CREATION_FLAG, CREATE_SEPARATE_WOW_VDM},
    {W("/shared"), NULL, FALSE, ADD_CREATION_FLAG, CREATE_SHARED_WOW_VDM},
    {W("/w"), NULL, FALSE, ADD_MASK, SEE_MASK_NOCLOSEPROCESS},
    {W("/wait"), NULL, FALSE, ADD_MASK, SEE_MASK_NOCLOSEPROCESS},
    {W("/?"), NULL, FALSE, SHOW_USAGE, 0},
    {W("/node"), "/node", TRUE, IGNORE_ARGUMENT, 0},
    {W("/affinity"), "/affinity", TRUE, IGNORE_ARGUMENT, 0},
    {W("/machine"), NULL, TRUE, SET_MACHINE, 0},
};

/* The table's entry for argv[*pos], with *pos moved to its argument when it
 * takes one; null when the argument is none of them. */
static const struct table_option *find_table_option(WCHAR **argv, int *pos)
{
    for (size_t k = 0; k < countof(option_table); k++) {
        const struct table_option *option = &option_table[k];

        if (option->takes_argument ? is_option_with_arg(argv, pos, option->name)
                                   : is_option(argv[*pos], option->name))
            return option;
    }
    return NULL;
}

static void apply_table_option(const struct table_option *option, const WCHAR *argument)
{
    switch (option->effect) {
    case CLEAR_CREATION_FLAG: opts.creation_flags &= ~option->value; break;
    case ADD_CREATION_FLAG: opts.creation_flags |= option->value; break;
    case SET_SHOW: opts.sei.nShow = (int)option->value; break;
    case ADD_MASK: opts.sei.fMask |= option->value; break;
    case SHOW_USAGE: usage();
    case SET_MACHINE: opts.machine = parse_machine(argument); break;
    case IGNORE_ARGUMENT: break;
    }
}

static void set_defaults(void)
{
    opts.sei.cbSize = sizeof(opts.sei);
    opts.sei.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    opts.sei.lpVerb = W("open");
    opts.sei.nShow = SW_SHOWNORMAL;
    opts.creation_flags = CREATE_NEW_CONSOLE;
}

/* The run sequence once the operand is chosen: the parameter string, then
 * the file to start, through the Unix-name translation or the search. */
static void resolve_operand(WCHAR *file, WCHAR **program_args, BOOL translate)
{
    WCHAR *fullpath;

    /* Starting the program without the arguments it was given would be
     * worse than not starting it. */
    opts.sei.lpParameters = build_command_line(program_args);
    if (!opts.sei.lpParameters)
        out_of_memory(file);

    if (translate)
        translate_unix_name(file);
    else if (search_path(file, &fullpath))
        opts.sei.lpFile = fullpath;
    else
        opts.sei.lpFile = file;
}

void parse_command_line(int argc, WCHAR *argv[])
{
    static WCHAR default_file[] = W("cmd.exe");
    WCHAR *file = default_file;
    WCHAR **program_args = &argv[argc];
    BOOL unix_mode = FALSE, progid_open = FALSE;
    const struct table_option *option;
    int i;

    set_defaults();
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
        } else if (arg[1] == 'i' || arg[1] == 'I') {
            TRACE("/i is ignored\n");
        } else if ((option = find_table_option(argv, &i))) {
            if (option->effect == IGNORE_ARGUMENT)
                TRACE("%s is ignored\n", option->label);
            apply_table_option(option, argv[i]);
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
    resolve_operand(file, program_args, unix_mode || progid_open);
}

/* Launching and waiting */

/* The quoted file, a space and the parameters. The parameter string is not
 * needed after this, so the command line takes over its block: with many
 * arguments the block grows in place or moves as a whole instead of being
 * copied beside itself. */
static WCHAR *take_command_line(void)
{
    WCHAR *params = (WCHAR *)opts.sei.lpParameters;
    size_t file_len = wcslen(opts.sei.lpFile), params_len = wcslen(params);
    /* Two quotation marks, the space and the terminator. */
    WCHAR *line = (WCHAR *)realloc(params, (file_len + 4 + params_len) * sizeof(WCHAR));

    if (!line)
        out_of_memory(opts.sei.lpFile);
    opts.sei.lpParameters = NULL;
    memmove(line + file_len + 3, line, (params_len + 1) * sizeof(WCHAR));
    line[0] = '"';
    memcpy(line + 1, opts.sei.lpFile, file_len * sizeof(WCHAR));
    line[file_len + 1] = '"';
    line[file_len + 2] = ' ';
    return line;
}

static void create_process(void)
{
    STARTUPINFOEXW si;
    PROCESS_INFORMATION process_information;
    WCHAR *commandline;

    memset(&si, 0, sizeof(si));
    si.StartupInfo.cb = sizeof(STARTUPINFOW);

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

    commandline = take_command_line();

    si.StartupInfo.wShowWindow = (WORD)opts.sei.nShow;
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.lpTitle = opts.title;

    if (!CreateProcessW(opts.sei.lpFile, commandline, NULL, NULL, FALSE, opts.creation_flags, NULL,
                        opts.sei.lpDirectory, &si.StartupInfo, &process_information))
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
 * code cannot be read (the program's console went away before it could be
 * told), the failure is reported as any other, with 1: a bare 1 could not
 * be told from the program's own. */
[[noreturn]] static void end_of_run(void)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    HANDLE hJob;
    DWORD exitcode = 1;

    if (dry_run) {
        output(opts.sei.fMask & SEE_MASK_NOCLOSEPROCESS ? W("wait yes\n") : W("wait no\n"));
        ExitProcess(0);
    }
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
    if (!GetExitCodeProcess(opts.sei.hProcess, &exitcode))
        fatal_string_error(MSG_LAUNCH_FAILED, GetLastError(), opts.sei.lpFile);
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

typedef void(__cdecl *set_dry_run_func)(void);

/* A dry run, asked for by the first argument alone, as --help is: the
 * system prints each start instead of making it, and the launcher adds
 * whether it would wait. A system that cannot is a usage error. */
static BOOL start_dry_run(int argc, WCHAR *argv[])
{
    set_dry_run_func set_dry_run;

    if (argc < 2 || wcscmp(argv[1], W("--dry-run")))
        return FALSE;
    set_dry_run =
        (set_dry_run_func)(void *)GetProcAddress(GetModuleHandleA("KERNEL32"), "velk_set_dry_run");
    if (!set_dry_run) {
        ERR("this system cannot make a dry run\n");
        usage();
    }
    set_dry_run();
    dry_run = TRUE;
    return TRUE;
}

extern "C" int wmain(int argc, WCHAR *argv[], WCHAR * /*envp*/[])
{
    DWORD binary_type;

    answer_help_or_version(argc, argv);
    if (start_dry_run(argc, argv)) {
        argc--;
        argv++;
    }
    parse_command_line(argc, argv);
    if (GetBinaryTypeW(opts.sei.lpFile, &binary_type))
        create_process();
    else
        shell_execute();
    end_of_run();
}
