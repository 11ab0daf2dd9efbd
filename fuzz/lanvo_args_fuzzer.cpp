// The launcher's whole run over fuzzed argument vectors, in-process.
//
// The launcher's library is linked whole, and its options record is reset
// between runs. The platform is the real one,
// except for the calls that would start, wait for or end a process: the
// fuzz build weakens those in its copy of the platform library and this
// file defines them as a recorder. ExitProcess jumps back here.
//
// Input: byte 0 chooses how the recorded calls behave, bytes 1 and 2 the
// started program's exit code, the rest are the arguments, separated by NUL
// bytes, as host bytes (so text that is not UTF-8 arrives by the byte rule).
//
// What each run must satisfy is computed independently from the option
// table: usage or a launch; the operand; the flags, window state, title,
// directory and class; a command line and a parameter string that split
// back into exactly the arguments after the operand; the PATHEXT retry;
// and, when the launcher waits, a kill-on-close job that holds the child
// before the wait and the child's exit code handed on unchanged.

#include "fuzz_support.h"

#include <hosted/cmdline.h>
#include <sanitizer/allocator_interface.h>

#include <csetjmp>
#include <optional>
#include <set>

#include "lanvo.h"

using fz::wstr;

namespace {

// The arguments of one CreateProcessW call, copied at the time of the call. The optionals keep a
// null pointer apart from an empty string, and cmdline_ptr keeps the raw address for release_run
// to free.
struct Creation {
    std::optional<wstr> app, cmdline, cwd, title;
    WCHAR *cmdline_ptr = nullptr;
    void *attributes = nullptr;
    DWORD flags = 0, cb = 0, start_flags = 0;
    BOOL inherit = TRUE;
    void *env = nullptr;
    WORD show = 0;
};

// Strings are copied per call because a PATHEXT retry changes lpFile between calls, and check_run
// compares each attempt separately.
struct ShellCall {
    std::optional<wstr> file, params, dir, cls, verb;
    ULONG mask = 0;
    int show = 0;
};

// How the recorder answers during one run. The harness fills it from the first three input bytes,
// and check_run reads it again to work out the expected outcome.
struct Behaviour {
    bool create_fails = false;
    int shell_mode = 0;  // 0 fails, 1 succeeds, 2 succeeds with a suffix, 3 on the third try
    bool shell_without_process = false;
    DWORD child_exit_code = 0;
};

// What one run did, in order. events holds a short word per recorded call, and check_end_of_run
// compares those words. job_limits stays -1 until limits of the expected class and size are set on
// the fake job.
struct Record {
    std::vector<Creation> creations;
    std::vector<ShellCall> shells;
    std::vector<std::string> events;
    LONG job_limits = -1;
    bool exited = false;
    UINT exit_code = 0;
};

Behaviour behaviour;
Record rec;
jmp_buf back_to_harness;
// Only the addresses matter: they serve as handles, so the recorder can tell its own process and
// job from any other value.
int fake_process, fake_thread, fake_job;
FILE *debug_sink;
std::string tree_root;

// Keeps null and empty distinct, so that a missing directory or title does not compare equal to an
// empty one.
std::optional<wstr> opt(const WCHAR *s)
{
    if (!s)
        return std::nullopt;
    return wstr(s);
}

// The size test comes first because the subtraction would wrap for a tail longer than s. The
// comparison is case-sensitive.
bool ends_with(const wstr& s, const wstr& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

wstr pathext_value(bool *set)
{
    // With no buffer the call returns the size needed, terminator included, so 0 means that there
    // is no variable to read.
    DWORD size = GetEnvironmentVariableW(u"PATHEXT", nullptr, 0);
    *set = size != 0;
    if (!size)
        return wstr();
    std::vector<WCHAR> buf(size + 1);
    GetEnvironmentVariableW(u"PATHEXT", buf.data(), size);
    return wstr(buf.data());
}

// Splits PATHEXT at semicolons and drops empty pieces: ".exe;;.cmd" gives .exe and .cmd, ";.TXT;"
// gives only .TXT, and an unset or empty variable gives no entries.
std::vector<wstr> pathext_entries()
{
    bool set;
    wstr value = pathext_value(&set);
    std::vector<wstr> out;
    size_t start = 0;
    for (;;) {
        size_t semi = value.find(u';', start);
        wstr e = value.substr(start, semi == wstr::npos ? wstr::npos : semi - start);
        if (!e.empty())
            out.push_back(e);
        if (semi == wstr::npos)
            break;
        start = semi + 1;
    }
    return out;
}

// Whether the recorded shell call number count (from 1) of file succeeds.
bool shell_succeeds(size_t count, const wstr& file)
{
    // The answer depends only on the call number, the file, behaviour and PATHEXT, so check_run
    // can ask again after the run and get what ShellExecuteExW got.
    switch (behaviour.shell_mode) {
    case 1: return true;
    // Succeeds for a file that ends in the last PATHEXT entry. With ".exe;;.cmd" that is normally
    // the third call, but a file already ending in .cmd succeeds on the first. Without entries no
    // call succeeds.
    case 2: {
        auto entries = pathext_entries();
        return !entries.empty() && ends_with(file, entries.back());
    }
    case 3: return count == 3;
    default: return false;
    }
}

}  // namespace

// ---- the recorder ------------------------------------------------------------

extern "C" BOOL WINAPI CreateProcessW(LPCWSTR app, LPWSTR cmdline, LPSECURITY_ATTRIBUTES,
                                      LPSECURITY_ATTRIBUTES, BOOL inherit, DWORD flags, LPVOID env,
                                      LPCWSTR cwd, LPSTARTUPINFOW startup,
                                      LPPROCESS_INFORMATION info)
{
    // The call is recorded before its outcome is decided, so a failed creation also leaves a
    // Creation and a "create" event for check_run.
    Creation c;
    c.app = opt(app);
    c.cmdline = opt(cmdline);
    c.cmdline_ptr = cmdline;
    c.cwd = opt(cwd);
    c.inherit = inherit;
    c.flags = flags;
    c.env = env;
    c.cb = startup->cb;
    c.title = opt(startup->lpTitle);
    c.start_flags = startup->dwFlags;
    c.show = startup->wShowWindow;
    // cb tells which structure the caller passed. The attribute list lies beyond a plain
    // STARTUPINFOW and may be read only when cb covers the larger one.
    if (startup->cb >= sizeof(STARTUPINFOEXW))
        c.attributes = ((STARTUPINFOEXW *)startup)->lpAttributeList;
    rec.creations.push_back(c);
    rec.events.push_back("create");
    if (behaviour.create_fails) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    info->hProcess = &fake_process;
    info->hThread = &fake_thread;
    info->dwProcessId = info->dwThreadId = 4242;
    return TRUE;
}

extern "C" BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW *sei)
{
    ShellCall s;
    s.file = opt(sei->lpFile);
    s.params = opt(sei->lpParameters);
    s.dir = opt(sei->lpDirectory);
    s.cls = opt(sei->lpClass);
    s.verb = opt(sei->lpVerb);
    s.mask = sei->fMask;
    s.show = sei->nShow;
    rec.shells.push_back(s);
    rec.events.push_back("shell");
    // This call is already in rec.shells, so the size is its number counted from 1, as
    // shell_succeeds expects.
    bool ok = shell_succeeds(rec.shells.size(), *s.file);
    if (!ok) {
        SetLastError(ERROR_NO_ASSOCIATION);
        return FALSE;
    }
    // A process handle is given only to a caller that asked for one. With shell_without_process
    // the call succeeds and hProcess is left as it was, which is the case where there is nothing
    // to wait for.
    if ((sei->fMask & SEE_MASK_NOCLOSEPROCESS) && !behaviour.shell_without_process)
        sei->hProcess = &fake_process;
    return TRUE;
}

extern "C" BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    // A null handler with add set makes the process ignore Ctrl+C. Any other combination gets a
    // different word, which fails the comparison in check_end_of_run.
    rec.events.push_back(!handler && add ? "ignore-ctrl-c" : "ctrl-other");
    return TRUE;
}

extern "C" HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES, LPCSTR name)
{
    // A named job is recorded under another word, so only an unnamed one satisfies the expected
    // order of events.
    rec.events.push_back(name ? "job-named" : "job");
    return &fake_job;
}

extern "C" BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS cls, LPVOID info,
                                               DWORD len)
{
    // The flags are read only if the job, the class and the length all match. Otherwise job_limits
    // stays -1 and the later check fails, although "limits" is still recorded.
    if (job == &fake_job && cls == JobObjectExtendedLimitInformation &&
        len == sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION))
        rec.job_limits =
            (LONG)((JOBOBJECT_EXTENDED_LIMIT_INFORMATION *)info)->BasicLimitInformation.LimitFlags;
    rec.events.push_back("limits");
    return TRUE;
}

extern "C" BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process)
{
    // A wrong handle on either side changes the word. Assigning some other process therefore shows
    // up as a wrong event list.
    rec.events.push_back(job == &fake_job && process == &fake_process ? "assign" : "assign-other");
    return TRUE;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD timeout)
{
    // Only an unlimited wait on the fake process counts as "wait". It returns at once, since no
    // child is running.
    rec.events.push_back(handle == &fake_process && timeout == INFINITE ? "wait" : "wait-other");
    return WAIT_OBJECT_0;
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD code)
{
    rec.events.push_back(process == &fake_process ? "exitcode" : "exitcode-other");
    if (process != &fake_process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = behaviour.child_exit_code;
    return TRUE;
}

extern "C" void WINAPI ExitProcess(UINT code)
{
    // The outcome is stored before the jump because control never returns to the caller. longjmp
    // resumes at the setjmp in LLVMFuzzerTestOneInput, and rec is a global, so its contents
    // survive.
    rec.exited = true;
    rec.exit_code = code;
    longjmp(back_to_harness, 1);
}

// The debug runtime's lines go nowhere: they are rendered, not read.
extern "C" FILE *__cdecl __acrt_iob_func(unsigned index)
{
    switch (index) {
    case 0: return stdin;
    case 1: return stdout;
    case 2: return debug_sink;
    default: return nullptr;
    }
}

// The launcher never frees what it allocates for the run; by design, not a
// leak to report.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

// ---- what the option table says ----------------------------------------------

namespace {

// The outcome predicted from the arguments alone. The initial values describe a run without
// options, and when usage is set check_run looks at no other field. args_from indexes the first
// argument meant for the program.
struct Expect {
    bool usage = false;
    int operand = -1;  // -1: the default "cmd.exe"
    int args_from = 0;
    bool unix_mode = false, progid = false;
    std::optional<wstr> title, dir, cls;
    DWORD creation_flags = CREATE_NEW_CONSOLE;
    ULONG mask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    int show = SW_SHOWNORMAL;
    USHORT machine = 0;
};

// Compares whole strings without regard to case, so /MIN matches u"/min" but /minimal does not.
// The -1 lengths mean that both strings end at their NUL.
bool same(const wstr& a, const char16_t *b)
{
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b, -1) == CSTR_EQUAL;
}

// Walks the arguments left to right and stops at the operand or at the first usage error. The
// order of the tests matters: title, then anything without a slash, then the /d and /i prefixes,
// then whole option names.
Expect expect_from_table(const std::vector<wstr>& argv)
{
    Expect e;
    int argc = (int)argv.size();
    int i;
    // Covers a command line that ends without an operand: the program then gets no arguments and
    // the operand stays the default.
    e.args_from = argc;
    for (i = 1; i < argc; ++i) {
        const wstr& a = argv[i];
        char16_t c0 = a.empty() ? 0 : a[0], c1 = a.size() > 1 ? a[1] : 0;
        // Only the first quoted argument is a title, and all its quotation marks are dropped: "My
        // "x becomes My x. A second quoted one does not begin with a slash, so it becomes the
        // operand.
        if (!e.title && c0 == '"') {
            wstr t;
            for (char16_t c : a)
                if (c != '"')
                    t += c;
            e.title = t;
            continue;
        }
        // An empty argument has c0 equal to 0 and therefore also ends the options as the operand.
        if (c0 != '/') {
            e.operand = i;
            e.args_from = i + 1;
            return e;
        }
        // Matches by prefix. /dsub gives the directory sub, while a bare /d takes the next
        // argument and is a usage error if there is none. A later /d replaces an earlier one.
        if (c1 == 'd' || c1 == 'D') {
            if (a.size() > 2)
                e.dir = a.substr(2);
            else if (i + 1 < argc)
                e.dir = argv[++i];
            else
                return e.usage = true, e;
            continue;
        }
        if (same(a, u"/b")) {
            e.creation_flags &= ~CREATE_NEW_CONSOLE;
        } else if (c1 == 'i' || c1 == 'I') {
        } else if (same(a, u"/min")) {
            // /min and /max assign, so the last one wins, whereas the priority options below add
            // their bits and can accumulate.
            e.show = SW_SHOWMINIMIZED;
        } else if (same(a, u"/max")) {
            e.show = SW_SHOWMAXIMIZED;
        } else if (same(a, u"/low")) {
            e.creation_flags |= IDLE_PRIORITY_CLASS;
        } else if (same(a, u"/normal")) {
            e.creation_flags |= NORMAL_PRIORITY_CLASS;
        } else if (same(a, u"/high")) {
            e.creation_flags |= HIGH_PRIORITY_CLASS;
        } else if (same(a, u"/realtime")) {
            e.creation_flags |= REALTIME_PRIORITY_CLASS;
        } else if (same(a, u"/abovenormal")) {
            e.creation_flags |= ABOVE_NORMAL_PRIORITY_CLASS;
        } else if (same(a, u"/belownormal")) {
            e.creation_flags |= BELOW_NORMAL_PRIORITY_CLASS;
        } else if (same(a, u"/separate")) {
            e.creation_flags |= CREATE_SEPARATE_WOW_VDM;
        } else if (same(a, u"/shared")) {
            e.creation_flags |= CREATE_SHARED_WOW_VDM;
        } else if (same(a, u"/w") || same(a, u"/wait")) {
            e.mask |= SEE_MASK_NOCLOSEPROCESS;
        } else if (same(a, u"/?")) {
            return e.usage = true, e;
        } else if (same(a, u"/node") || same(a, u"/affinity")) {
            // The value is skipped and has no effect on the prediction, but leaving it out is a
            // usage error.
            if (++i >= argc)
                return e.usage = true, e;
        } else if (same(a, u"/machine")) {
            if (++i >= argc)
                return e.usage = true, e;
            const wstr& v = argv[i];
            if (same(v, u"x86"))
                e.machine = IMAGE_FILE_MACHINE_I386;
            else if (same(v, u"amd64"))
                e.machine = IMAGE_FILE_MACHINE_AMD64;
            else if (same(v, u"arm"))
                e.machine = IMAGE_FILE_MACHINE_ARMNT;
            else if (same(v, u"arm64"))
                e.machine = IMAGE_FILE_MACHINE_ARM64;
            else
                return e.usage = true, e;
        } else if (same(a, u"/unix")) {
            // The next argument is the operand even if it begins with a slash, as a host path
            // does, so option parsing has to end here.
            if (++i >= argc)
                return e.usage = true, e;
            e.unix_mode = true;
            e.operand = i;
            e.args_from = i + 1;
            return e;
        } else if (same(a, u"/exec")) {
            // Both values are assigned, not combined, so the effects of an earlier /b, /low or /w
            // on them are discarded. A title, directory or window state set before /exec is kept.
            e.creation_flags = 0;
            e.mask = SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
            // Without a following argument the operand stays -1, so /exec alone starts the default
            // program rather than giving a usage error.
            if (i + 1 < argc) {
                e.operand = i + 1;
                e.args_from = i + 2;
            }
            return e;
        } else if (same(a, u"/progIDOpen")) {
            // Two arguments have to follow, the class and then the operand. If either is missing
            // the result is usage.
            if (++i >= argc)
                return e.usage = true, e;
            e.cls = argv[i];
            e.mask |= SEE_MASK_CLASSNAME;
            e.progid = true;
            if (i + 1 >= argc)
                return e.usage = true, e;
            e.operand = i + 1;
            e.args_from = i + 2;
            return e;
        } else {
            return e.usage = true, e;
        }
    }
    return e;
}

std::vector<wstr> vector_of(WCHAR **words, int count)
{
    // The words are copied into strings, so the callers can free the split result straight away.
    std::vector<wstr> out;
    for (int i = 0; i < count; ++i)
        out.push_back(words[i]);
    return out;
}

std::string show_list(const std::vector<wstr>& v)
{
    // The angle brackets make empty arguments and blanks at either end visible in a report.
    std::string s = "[";
    for (auto& w : v)
        s += " <" + fz::show(w) + ">";
    return s + " ]";
}

std::string show_events()
{
    std::string s;
    for (auto& e : rec.events)
        s += e + " ";
    return s;
}

// The text before the last backslash; a drive's root keeps its own.
wstr parent_dir(const wstr& path)
{
    size_t slash = path.rfind(u'\\');
    if (slash == 2 && path[1] == ':')
        return path.substr(0, 3);
    return slash == wstr::npos ? wstr() : path.substr(0, slash);
}

// Checks what follows a successful launch. has_process says whether the launch gave back a process
// handle; without one the launcher has nothing to wait for and must exit with 0.
void check_end_of_run(const Expect& e, bool has_process)
{
    // The shell's mask is taken from the last call, the one that succeeded. A created process has
    // no recorded mask, so the predicted one decides.
    bool waits = (rec.shells.empty() ? e.mask : rec.shells.back().mask) & SEE_MASK_NOCLOSEPROCESS;
    if (!waits || !has_process) {
        FZ_CHECK(rec.exit_code == 0, "no wait, exit %u, events %s", rec.exit_code,
                 show_events().c_str());
        // Without a wait, only launch attempts may appear, with no job, wait or console handler
        // call among them.
        for (auto& ev : rec.events)
            FZ_CHECK(ev == "create" || ev == "shell", "%s", show_events().c_str());
        return;
    }
    // Ctrl+C ignored and the child in a kill-on-close job before the wait;
    // the child's code handed on as it is.
    std::vector<std::string> tail(rec.events.end() - std::min<size_t>(rec.events.size(), 6),
                                  rec.events.end());
    // Compared with the last six events only, since one or more launch attempts come before them.
    // A shorter list is taken whole and fails the comparison.
    std::vector<std::string> want = {"ignore-ctrl-c", "job",  "limits",
                                     "assign",        "wait", "exitcode"};
    FZ_CHECK(tail == want, "events %s", show_events().c_str());
    // The sign test is needed because the initial -1 has all bits set and would pass the flag test
    // by itself.
    FZ_CHECK(rec.job_limits >= 0 && (rec.job_limits & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE),
             "job limits 0x%lx", (long)rec.job_limits);
    FZ_CHECK(rec.exit_code == behaviour.child_exit_code, "exit %u, child %u", rec.exit_code,
             behaviour.child_exit_code);
}

// Compares the record with the prediction in stages: usage, the parameter string, the file to
// start, then either process creation or the shell. It has to run in the scratch tree with PATHEXT
// still set, because it looks up files and suffixes again.
void check_run(const std::vector<wstr>& argv, const Expect& e)
{
    FZ_CHECK(rec.exited, "the run returned");
    if (e.usage) {
        FZ_CHECK(rec.exit_code == 1 && rec.creations.empty() && rec.shells.empty(),
                 "usage expected for %s: exit %u, events %s", show_list(argv).c_str(),
                 rec.exit_code, show_events().c_str());
        return;
    }
    // args_from is at most argv.size(), so this range is valid, and empty when nothing follows the
    // operand.
    std::vector<wstr> program_args(argv.begin() + e.args_from, argv.end());
    wstr operand = e.operand < 0 ? wstr(u"cmd.exe") : argv[e.operand];
    const SHELLEXECUTEINFOW& sei = opts.sei;

    // The parameter string: the shell is handed it as it is, and a created
    // process's command line takes over its block, after the quoted file.
    std::optional<wstr> params;
    if (sei.lpParameters) {
        params = sei.lpParameters;
    } else if (!rec.creations.empty() && rec.creations[0].app && rec.creations[0].cmdline) {
        // For the app Z:\a.exe and the line "Z:\a.exe" x y, the parameters are x y. If the line
        // does not begin with the quoted file, params stays unset and the next check fails.
        wstr quoted = u"\"" + *rec.creations[0].app + u"\" ";
        const wstr& line = *rec.creations[0].cmdline;
        if (line.compare(0, quoted.size(), quoted) == 0)
            params = line.substr(quoted.size());
    }
    FZ_CHECK(params, "no parameter string");
    int n = 0;
    WCHAR **split = host_split_arguments(params->c_str(), &n);
    FZ_CHECK(split, "split failed");
    auto back = vector_of(split, n);
    free(split);
    FZ_CHECK(back == program_args, "parameters <%s> split into %s, not %s",
             fz::show(*params).c_str(), show_list(back).c_str(), show_list(program_args).c_str());

    // The file to start.
    wstr file;
    std::optional<wstr> dir = e.dir;
    ULONG mask = e.mask;
    // In these two modes the operand is a host path. It is translated here separately from the
    // launcher, and if that fails the run must end with 1 and no launch.
    if (e.unix_mode || e.progid) {
        char *host = host_bytes_from_wide(operand.c_str(), -1);
        WCHAR *dos = host ? velk_get_dos_file_name(host) : nullptr;
        free(host);
        if (!dos) {
            FZ_CHECK(rec.exit_code == 1 && rec.creations.empty() && rec.shells.empty(),
                     "untranslatable %s: exit %u", fz::show(operand).c_str(), rec.exit_code);
            return;
        }
        file = dos;
        free(dos);
        // The file's own folder is only a default: a directory given with /d takes precedence.
        if (!dir)
            dir = parent_dir(file);
        mask &= ~SEE_MASK_FLAG_NO_UI;
    } else {
        // The PATHEXT retry changes lpFile: the first call shows what the
        // search gave.
        std::optional<wstr> first = !rec.creations.empty() ? rec.creations[0].app
                                    : !rec.shells.empty()  ? rec.shells[0].file
                                                           : std::nullopt;
        FZ_CHECK(first, "nothing launched for %s: exit %u", show_list(argv).c_str(), rec.exit_code);
        file = *first;
        // A search that found nothing leaves the operand unchanged, and that is accepted. A
        // changed name must be under Z:\, shorter than 260 units and exist.
        if (file != operand) {
            // Found by the search: a full path of something that exists.
            FZ_CHECK(file.size() < 260 && fz::ieq(file.substr(0, 3), u"Z:\\") &&
                         GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES,
                     "search gave %s for %s", fz::show(file).c_str(), fz::show(operand).c_str());
        }
    }

    DWORD type;
    // The file itself decides which route is expected. If GetBinaryTypeW accepts it, there must be
    // one creation and no shell call; otherwise the shell checks further down apply.
    if (GetBinaryTypeW(file.c_str(), &type)) {
        FZ_CHECK(rec.creations.size() == 1 && rec.shells.empty(), "events %s",
                 show_events().c_str());
        const Creation& c = rec.creations[0];
        FZ_CHECK(c.app && *c.app == file, "app %s, file %s", fz::show(c.app ? *c.app : u"").c_str(),
                 fz::show(file).c_str());
        FZ_CHECK(c.cmdline && *c.cmdline == u"\"" + file + u"\" " + *params, "command line %s",
                 fz::show(c.cmdline ? *c.cmdline : u"").c_str());
        int words_n = 0;
        WCHAR **words = host_split_command_line(c.cmdline->c_str(), &words_n);
        FZ_CHECK(words, "split failed");
        auto got = vector_of(words, words_n);
        free(words);
        // A quotation mark in the file name itself cannot be written in a
        // command line; Windows names never hold one.
        if (file.find(u'"') == wstr::npos) {
            FZ_CHECK(!got.empty() && got[0] == file, "program word of %s", show_list(got).c_str());
            std::vector<wstr> rest(got.begin() + 1, got.end());
            FZ_CHECK(rest == program_args, "command line %s gave %s, not %s",
                     fz::show(*c.cmdline).c_str(), show_list(rest).c_str(),
                     show_list(program_args).c_str());
        }
        // A machine choice travels in an attribute list, so it needs both the extended flag and
        // the larger structure size. Without one, both must be the plain form.
        DWORD want_flags = e.creation_flags | (e.machine ? EXTENDED_STARTUPINFO_PRESENT : 0);
        FZ_CHECK(c.flags == want_flags, "flags 0x%x, want 0x%x", c.flags, want_flags);
        FZ_CHECK(c.cb == (e.machine ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW)), "cb %u",
                 c.cb);
        FZ_CHECK(!e.machine || c.attributes, "machine without an attribute list");
        FZ_CHECK(!c.inherit && !c.env, "inheritance or environment");
        // dir is unset when neither /d nor a mode supplied one, and then the launcher must pass a
        // null directory, not an empty string.
        FZ_CHECK(c.cwd == dir, "directory %s", fz::show(c.cwd ? *c.cwd : u"(none)").c_str());
        FZ_CHECK(c.title == e.title, "title %s", fz::show(c.title ? *c.title : u"(none)").c_str());
        FZ_CHECK((c.start_flags & STARTF_USESHOWWINDOW) && c.show == e.show, "show %u", c.show);
        // A failed creation must be the only event: no second attempt and no fallback to the
        // shell.
        if (behaviour.create_fails) {
            FZ_CHECK(rec.exit_code == 1 && rec.events.size() == 1, "failed creation: exit %u, %s",
                     rec.exit_code, show_events().c_str());
            return;
        }
        check_end_of_run(e, true);
        return;
    }

    // The shell: the file as given, then each non-empty PATHEXT suffix.
    FZ_CHECK(rec.creations.empty() && !rec.shells.empty(), "events %s", show_events().c_str());
    const ShellCall& first = rec.shells[0];
    FZ_CHECK(first.file == file, "shell file %s, want %s",
             fz::show(first.file ? *first.file : u"").c_str(), fz::show(file).c_str());
    bool pathext_set;
    pathext_value(&pathext_set);
    // The suffixes are appended to the full name, even one that has an extension. With
    // ".exe;;.cmd", Z:\a gives Z:\a, Z:\a.exe and Z:\a.cmd, in that order.
    std::vector<wstr> want_files = {file};
    for (auto& ext : pathext_entries())
        want_files.push_back(file + ext);
    if (!pathext_set)
        want_files.resize(1);
    size_t calls = want_files.size();
    bool ok = false;
    // Replays the recorder's answers to find where the retries must stop. In mode 3 with
    // ".exe;;.cmd" the third name succeeds, so three calls are expected; with ";.TXT;" there are
    // only two names, both fail, and two calls are expected.
    for (size_t k = 0; k < want_files.size() && !ok; ++k)
        if (shell_succeeds(k + 1, want_files[k])) {
            calls = k + 1;
            ok = true;
        }
    FZ_CHECK(rec.shells.size() == calls, "%zu shell calls, want %zu: %s", rec.shells.size(), calls,
             show_events().c_str());
    // Only the file may differ between attempts. Parameters, directory, mask, window state, class
    // and verb must be the same each time.
    for (size_t k = 0; k < rec.shells.size(); ++k) {
        const ShellCall& s = rec.shells[k];
        FZ_CHECK(s.file == want_files[k], "shell call %zu: %s", k,
                 fz::show(s.file ? *s.file : u"").c_str());
        FZ_CHECK(s.params && *s.params == *params && s.dir == dir && s.mask == mask &&
                     s.show == e.show && s.cls == e.cls && s.verb == u"open",
                 "shell call %zu: mask 0x%lx want 0x%lx, dir %s", k, (unsigned long)s.mask,
                 (unsigned long)mask, fz::show(s.dir ? *s.dir : u"(none)").c_str());
    }
    if (!ok) {
        FZ_CHECK(rec.exit_code == 1, "every shell call failed, exit %u", rec.exit_code);
        return;
    }
    check_end_of_run(e, !behaviour.shell_without_process);
}

// What the run allocated and keeps by design, given back so that a long
// fuzzing session does not grow without bound.
void release_run(const std::vector<wstr>& argv, WCHAR **wargv)
{
    // A set, because the same block can be reached through more than one pointer and must be freed
    // only once.
    std::set<const void *> blocks;
    auto keep = [&](const void *p) {
        if (!p)
            return;
        // Pointers into the argument strings belong to argv and must not be freed here. The upper
        // bound includes the terminator, since an option's value may begin anywhere inside its
        // argument.
        for (size_t i = 0; wargv[i]; ++i)
            if (p >= (const void *)wargv[i] && p <= (const void *)(wargv[i] + argv[i].size()))
                return;
        // True only for the start of a live heap block, so string literals and pointers into the
        // middle of a block are left alone.
        if (__sanitizer_get_ownership(p))
            blocks.insert(p);
    };
    keep(opts.title);
    keep(opts.sei.lpParameters);
    keep(opts.sei.lpFile);
    keep(opts.sei.lpDirectory);
    for (auto& c : rec.creations) {
        keep(c.cmdline_ptr);
        keep(c.attributes);
    }
    for (const void *p : blocks)
        free(const_cast<void *>(p));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Static, so the tree is built once and its destructor removes it when the process exits
    // normally.
    static fz::Tree tree;
    tree.dir("bin");
    tree.dir("sp ace");
    tree.dir("sub");
    tree.dir("Mixed");
    tree.script("bin/prog");
    tree.script("bin/tool.exe");
    // Lets a search of PATH find the default operand inside the tree.
    tree.script("bin/cmd.exe");
    tree.file("bin/doc.txt");
    tree.script("sp ace/run.bat");
    tree.file("sub/x.bat");
    tree.script("Upper.EXE");
    // Gives check_run a file name that holds a quotation mark, the case in which it skips
    // splitting the command line.
    tree.script("q\"uote.exe");
    tree.file("notes.txt");
    tree.script("Mixed/Case.cmd");
    tree_root = tree.root();
    // A host-style list with a colon between the folders, one of which has a space in its name.
    std::string path = tree.at("bin") + ":" + tree.at("sp ace");
    fz::set_variable("PATH", path.c_str());
    // Traces on, so that the launcher's renderings of what it was given run too.
    fz::set_variable("VELKDEBUG", "+lanvo");
    debug_sink = fopen("/dev/null", "w");
    fz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Three control bytes are required. Returning -1 tells libFuzzer not to add the input to its
    // corpus.
    if (size < 3 || size > 4096)
        return -1;
    uint8_t control = data[0];
    behaviour = Behaviour();
    // Bit 0 fails the creation, bits 1 and 2 pick shell_mode, bit 3 withholds the process, and
    // bits 4 and 5 pick PATHEXT. For example, 0x16 means shell_mode 3 with ".exe;;.cmd".
    behaviour.create_fails = control & 1;
    behaviour.shell_mode = (control >> 1) & 3;
    behaviour.shell_without_process = control & 8;
    // Reaches codes beyond one byte, where a truncated exit code would show. Bytes 0x05 and 0x01
    // give 0x105; 0x05 and 0x81 give 0x8105, and the next step makes that 0xc0008105.
    behaviour.child_exit_code = data[1] | (DWORD)(data[2] & 0x81) << 8;
    if (data[2] & 0x80)
        behaviour.child_exit_code |= 0xc0000000u;
    switch ((control >> 4) & 3) {
    case 0: fz::set_variable("PATHEXT", nullptr); break;
    case 1: fz::set_variable("PATHEXT", ".exe;;.cmd"); break;
    case 2: fz::set_variable("PATHEXT", ""); break;
    case 3: fz::set_variable("PATHEXT", ";.TXT;"); break;
    }

    std::vector<wstr> argv = {u"lanvo"};
    // split_fields returns one empty field even for no bytes, so without this test a three-byte
    // input would gain an empty argument.
    if (size > 3)
        for (auto& field : fz::split_fields(data + 3, size - 3))
            argv.push_back(fz::wide_from_bytes(field));
    std::vector<WCHAR *> wargv;
    // The pointers are taken only once argv is complete, because growing the vector could move the
    // strings.
    for (auto& a : argv)
        wargv.push_back(const_cast<WCHAR *>(a.c_str()));
    wargv.push_back(nullptr);

    // Computed before wmain receives writable pointers to the arguments. As e is not changed after
    // setjmp, its value is still defined after the jump back.
    Expect e = expect_from_table(argv);
    rec = Record();
    // The launcher's options are global, so whatever the previous input set would otherwise carry
    // over into this run.
    memset(&opts, 0, sizeof(opts));
    fz::enter(tree_root);
    // setjmp returns 0 at first, which starts the run, and 1 when ExitProcess jumps back, which
    // skips to the checks. A plain return from wmain counts as a failure.
    if (!setjmp(back_to_harness)) {
        wmain((int)argv.size(), wargv.data(), nullptr);
        FZ_CHECK(false, "wmain returned");
    }
    check_run(argv, e);
    fz::leave();
    // Last, because check_run still reads the parameter string through opts.
    release_run(argv, wargv.data());
    return 0;
}
