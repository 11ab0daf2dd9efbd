// What a directly created program gets: its working directory, its nice
// value, the descriptors it inherits, the check of a forced machine, and the
// failures of creation reported with exit code 1.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace {

const std::string kLaunchFailed =
    "Application could not be started, or no application associated with the specified file.\n"
    "ShellExecuteEx failed: ";

// The whole report: the prefix, the system's text (which ends in a line
// end) and one more line end.
std::string launch_failed(const std::string& system_text)
{
    return kLaunchFailed + system_text + "\n";
}

using lt::dos_path;

std::string real_path(const std::string& path)
{
    return std::filesystem::canonical(path).string();
}

std::string upper(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Environment with no association for any file, so that what the shell
// path is handed fails instead of opening in some application.
lt::RunOptions without_associations(const lt::TempDir& dir)
{
    lt::RunOptions o;
    std::string empty = dir.at("xdg");
    std::filesystem::create_directories(empty);
    for (const char *name :
         {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
        o.env[name] = empty;
    return o;
}

TEST(LaunchDirectory, TheProgramRunsWhereItIsTold)
{
    lt::TempDir dir;
    std::string program = dir.script("bin/pwd-reporter", "pwd -P\n");
    std::string work = real_path(dir.mkdir("Work Dir"));
    std::string own = real_path(dir.mkdir("own"));

    struct Case {
        std::vector<std::string> args;
        std::string cwd;  // the launcher's
        std::string expected;
    };
    const Case cases[] = {
        {{"/wait", "/d", work, "/unix", program}, own, work},
        {{"/wait", "/d" + dos_path(work), "/unix", program}, own, work},
        // A DOS path is mapped with case ignored.
        {{"/wait", "/d", upper(dos_path(work)), "/unix", program}, own, work},
        // Unix mode without /d: the program's own folder.
        {{"/wait", "/unix", program}, own, real_path(dir.at("bin"))},
        // Neither: the launcher's own.
        {{"/wait", dos_path(program)}, own, own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " from " + c.args[1]);
        lt::RunOptions o;
        o.cwd = c.cwd;
        auto r = lt::run_lanvo(c.args, o);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, c.expected + "\n");
    }
}

bool has_cap_sys_nice()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> 23) & 1;  // CAP_SYS_NICE
    return false;
}

// The nice value the host grants for a request: raising it is always
// allowed; going below the current value needs CAP_SYS_NICE or room under
// RLIMIT_NICE (which allows down to 20 - limit).
int granted_nice(int wanted, bool cap_sys_nice, rlim_t nice_limit)
{
    int current = getpriority(PRIO_PROCESS, 0);
    if (wanted >= current || cap_sys_nice)
        return wanted;
    int floor = nice_limit == RLIM_INFINITY || nice_limit > 40 ? -20 : 20 - (int)nice_limit;
    return std::max(wanted, std::min(current, floor));
}

struct NiceCase {
    std::vector<std::string> options;
    int wanted;
};

const NiceCase kNiceCases[] = {
    {{"/low"}, 19},
    {{"/belownormal"}, 10},
    {{"/normal"}, 0},
    {{"/abovenormal"}, -5},
    {{"/high"}, -10},
    {{"/realtime"}, -20},
    // Several classes: the lowest priority applies.
    {{"/high", "/low"}, 19},
    {{"/belownormal", "/low"}, 19},
    {{"/realtime", "/belownormal", "/abovenormal"}, 10},
    {{"/abovenormal", "/normal"}, 0},
    {{"/HIGH"}, -10},
};

std::vector<std::string> nice_args(const NiceCase& c, const std::string& program)
{
    std::vector<std::string> args{"/wait"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"/unix", program});
    return args;
}

const char *kNiceReporter = "exec cut -d' ' -f19 /proc/self/stat\n";

TEST(LaunchPriority, ClassesBecomeTheNiceValuesTheHostAllows)
{
    lt::TempDir dir;
    std::string program = dir.script("nice", kNiceReporter);
    struct rlimit limit;
    getrlimit(RLIMIT_NICE, &limit);
    for (const auto& c : kNiceCases) {
        SCOPED_TRACE(c.options[0]);
        auto r = lt::run_lanvo(nice_args(c, program));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out,
                  std::to_string(granted_nice(c.wanted, has_cap_sys_nice(), limit.rlim_cur)) +
                      "\n");
    }
    // No class: the launcher's own.
    auto r = lt::run_lanvo({"/wait", "/unix", program});
    EXPECT_EQ(r.out, std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n");
}

// Without CAP_SYS_NICE the host refuses the higher priorities; the launch
// goes on with the nearest value it allows.
TEST(LaunchPriority, ARefusedValueGivesTheNearestAllowedOne)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
        access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv and prlimit to drop CAP_SYS_NICE";
    lt::TempDir dir;
    std::string program = dir.script("nice", kNiceReporter);
    for (rlim_t nice_limit : {rlim_t{0}, rlim_t{25}}) {
        std::string limit = "--nice=" + std::to_string(nice_limit);
        // Raising the hard limit needs CAP_SYS_RESOURCE, which a container may lack.
        if (lt::run({"/usr/bin/prlimit", limit, "/bin/true"}).exit_code != 0)
            continue;
        for (const auto& c : kNiceCases) {
            SCOPED_TRACE(c.options[0] + " with RLIMIT_NICE " + std::to_string(nice_limit));
            std::vector<std::string> argv{"/usr/bin/setpriv", "--bounding-set=-sys_nice",
                                          "/usr/bin/prlimit", limit, lt::lanvo_binary()};
            auto args = nice_args(c, program);
            argv.insert(argv.end(), args.begin(), args.end());
            auto r = lt::run(argv);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(r.out, std::to_string(granted_nice(c.wanted, false, nice_limit)) + "\n");
        }
    }
}

TEST(LaunchDescriptors, OnlyTheStandardOnesReachTheProgram)
{
    lt::TempDir dir;
    // Every line of ls -l /proc/self/fd is "... N -> target"; beyond 0, 1
    // and 2 only ls's own listing of that folder may appear.
    std::string program = dir.script("fds", "exec ls -l /proc/self/fd\n");
    // Descriptors 7 and 8 are inherited by the launcher without
    // close-on-exec; its own (job socket, pidfd) are opened by /wait.
    auto r = lt::run({"/bin/sh", "-c", "exec 7</etc/passwd 8>>\"$0.log\"; exec \"$@\"", dir.at("x"),
                      lt::lanvo_binary(), "/wait", "/unix", program});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        auto space = line.rfind(' ', arrow - 1);
        int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
        std::string target = line.substr(arrow + 4);
        ++seen;
        if (fd > 2) {
            EXPECT_TRUE(target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                        target.compare(target.size() - 3, 3, "/fd") == 0)
                << line;
        }
    }
    EXPECT_GE(seen, 3) << r.out;
}

bool host_is_x86_64()
{
    utsname u;
    return uname(&u) == 0 && std::string(u.machine) == "x86_64";
}

TEST(LaunchMachine, AForcedMachineMustBeTheProgramsOwn)
{
    if (!host_is_x86_64())
        GTEST_SKIP() << "the cases are written for an x86-64 host";
    lt::TempDir dir;
    std::string script = dir.script("exit3", "exit 3\n");
    struct Case {
        std::string machine;
        std::string program;
        bool runs;
    };
    const Case cases[] = {
        {"amd64", "/usr/bin/env", true},
        {"AMD64", "/usr/bin/env", true},
        {"arm64", "/usr/bin/env", false},
        {"x86", "/usr/bin/env", false},
        {"arm", "/usr/bin/env", false},
        // A script runs on its interpreter's machine.
        {"amd64", script, true},
        {"arm64", script, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine + " " + c.program);
        std::vector<std::string> args{"/wait", "/machine", c.machine, "/unix", c.program};
        if (c.program == "/usr/bin/env")
            args.insert(args.end(), {"sh", "-c", "exit 3"});
        auto r = lt::run_lanvo(args);
        if (c.runs) {
            EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, launch_failed("This request is not supported.\n"));
        }
    }
}

bool binfmt_misc_in_use()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/sys/fs/binfmt_misc", ec)) {
        auto name = e.path().filename().string();
        if (name != "register" && name != "status")
            return true;
    }
    return false;
}

std::string pe_image()
{
    std::string image(0x200, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3c] = 0x40;
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    image[0x44] = '\x64';
    image[0x45] = '\x86';
    return image;
}

// An ELF header that claims a program but describes none.
std::string broken_elf()
{
    std::string elf("\177ELF\2\1\1", 7);
    elf.resize(64, '\0');
    elf[16] = 2;     // ET_EXEC
    elf[18] = 0x3e;  // x86-64
    return elf + "not a program";
}

// Longer than the host lets a path be, made of names that each fit.
std::string too_long_path(const lt::TempDir& dir)
{
    std::string path = dir.path();
    while (path.size() <= PATH_MAX)
        path += "/" + std::string(200, 'p');
    return path;
}

std::string link_loop(const lt::TempDir& dir)
{
    std::string loop = dir.at("loop");
    EXPECT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    return loop;
}

// Each fails before the program can run (it would leave a mark), with the
// message on standard output and exit code 1, waiting or not.
TEST(LaunchFailure, CreationFailuresEndInTheMessageAndExitCodeOne)
{
    lt::TempDir dir;
    std::string mark = dir.at("mark");
    std::string runs = "echo ran > " + mark + "\n";
    std::string not_allowed = dir.write("not-allowed", "#!/bin/sh\n" + runs, 0644);
    std::string no_interpreter = dir.write("no-interpreter", "#!/nonexistent/sh\n" + runs, 0755);
    std::string elf = dir.write("broken-elf", broken_elf(), 0755);
    std::string pe = dir.write("program.exe", pe_image(), 0755);
    std::string program = dir.script("program", runs);

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string text;  // the system's text after the common prefix; empty: any
    };
    std::vector<Case> cases = {
        {"not executable", {"/unix", not_allowed}, ""},
        {"missing file", {"/unix", dir.at("missing")}, ""},
        {"missing folder",
         {"/d", dir.at("no such folder"), "/unix", program},
         "The directory name is not valid.\n"},
        {"folder is a file",
         {"/d", program, "/unix", program},
         "The directory name is not valid.\n"},
        // A folder that cannot be entered, whatever the reason, is the
        // folder's fault, not the program's.
        {"folder name too long",
         {"/d", dir.at(std::string(300, 'd')), "/unix", program},
         "The directory name is not valid.\n"},
        {"folder path too long",
         {"/d", too_long_path(dir), "/unix", program},
         "The directory name is not valid.\n"},
        {"folder in a loop of links",
         {"/d", link_loop(dir), "/unix", program},
         "The directory name is not valid.\n"},
        // There, but what runs it is not: the shells' "bad interpreter".
        {"missing interpreter",
         {"/unix", no_interpreter},
         dos_path(no_interpreter) + " is not a program that this system can run.\n"},
        {"broken ELF",
         {"/unix", elf},
         dos_path(elf) + " is not a program that this system can run.\n"},
    };
    if (!binfmt_misc_in_use())
        cases.push_back({"PE image",
                         {"/unix", pe},
                         dos_path(pe) + " is not a program that this system can run.\n"});
    for (const auto& c : cases) {
        for (bool wait : {false, true}) {
            SCOPED_TRACE(c.name + (wait ? " with /wait" : ""));
            auto args = c.args;
            if (wait)
                args.insert(args.begin(), "/wait");
            auto r = lt::run_lanvo(args, without_associations(dir));
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out.substr(0, kLaunchFailed.size()), kLaunchFailed) << r.out;
            EXPECT_GT(r.out.size(), kLaunchFailed.size() + 1) << r.out;
            if (!c.text.empty()) {
                EXPECT_EQ(r.out, launch_failed(c.text));
            }
            EXPECT_FALSE(std::filesystem::exists(mark));
        }
    }
}

// What reached the platform, as its process channel reports it.
TEST(LaunchTrace, EachCreationIsTracedWithWhatTheProgramCannotReport)
{
    lt::TempDir dir;
    std::string program = dir.script("quiet", "exit 0\n");
    lt::RunOptions o;
    o.env["VELKDEBUG"] = "+process";
    auto r = lt::run_lanvo({"/wait", "\"My Title\"", "/min", "/high", "/machine", "amd64", "/d",
                            dir.path(), "/unix", program, "a b"},
                           o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string app = dos_path(program);
    std::string escaped_app;
    for (char c : app)
        escaped_app += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_NE(r.err.find(":trace:process:CreateProcessW app L\"" + escaped_app +
                         "\" cmdline L\"\\\"" + escaped_app + "\\\" \\\"a b\\\"\"\n"),
              std::string::npos)
        << r.err;
    // CREATE_NEW_CONSOLE | HIGH_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT; the
    // directory as it was given.
    EXPECT_NE(r.err.find(":trace:process:CreateProcessW flags 0x80090 dir L\"" + dir.path() +
                         "\" title L\"My Title\" show 2 machine 0x8664\n"),
              std::string::npos)
        << r.err;

    r = lt::run_lanvo({"/wait", "/b", "/unix", program}, o);
    EXPECT_NE(r.err.find(" flags 0x0 dir L\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" title (null) show 1 machine 0x0\n"), std::string::npos) << r.err;

    o.env.erase("VELKDEBUG");
    r = lt::run_lanvo({"/wait", "/unix", program}, o);
    EXPECT_EQ(r.err, "");
}

}  // namespace
