// The launcher at the host's limits: no process left for the program, none
// for the job's keeper, no descriptor for it, and a working directory that
// the user may not enter. Limits on processes count the processes of one
// user, so those cases run lanvo as a user of their own (which needs root to
// set up); each test process takes a user id that no other one uses.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "run.h"

namespace {

const std::string kLaunchFailed =
    "Application could not be started, or no application associated with the specified file.\n";

std::string own_user()
{
    return std::to_string(0x40000000 + getpid());
}

// The command with descriptors 0, 1 and 2 only, whatever the test runner
// left open to the test, so that a limit on descriptors means the same
// everywhere.
std::vector<std::string> standard_descriptors_only(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"/usr/bin/perl", "-MPOSIX", "-e",
                               "POSIX::close($_) for 3 .. 1023; exec @ARGV or exit 99"});
    return argv;
}

// lanvo with the arguments, as a user of its own with a limit on its
// processes (0: none), after util-linux's prlimit and setpriv.
lt::RunResult run_as_own_user(int max_processes, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/prlimit"};
    if (max_processes)
        argv.push_back("--nproc=" + std::to_string(max_processes));
    for (const auto& a :
         {std::string("/usr/bin/setpriv"), "--reuid=" + own_user(), "--regid=" + own_user(),
          std::string("--clear-groups"), lt::lanvo_binary()})
        argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    return lt::run(standard_descriptors_only(argv));
}

bool can_become_own_user()
{
    return geteuid() == 0 && lt::run({"/usr/bin/setpriv", "--reuid=" + own_user(),
                                      "--regid=" + own_user(), "--clear-groups", "/bin/true"})
                                     .exit_code == 0;
}

#define NEEDS_ROOT()                                                                               \
    do {                                                                                           \
        if (!can_become_own_user())                                                                \
            GTEST_SKIP() << "a user of its own needs root";                                        \
    } while (0)

// The line on the job channel (shown by default) that says the program
// outlives the launcher, and why; after the thread id, as every line.
const std::regex kNotKept("[0-9a-f]{4,8}:err:job:AssignProcessToJobObject no keeper holds process "
                          "[0-9]+: it will not be ended "
                          "with this process \\(([a-z]+): ([^)]+)\\)\n");

TEST(LaunchLimits, NoProcessLeftForTheProgramIsALackOfSystemResources)
{
    NEEDS_ROOT();
    // lanvo itself is the user's one process.
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "with /wait" : "without /wait");
        std::vector<std::string> args = {"/unix", "/bin/sh", "-c", "exit 3"};
        if (wait)
            args.insert(args.begin(), "/wait");
        auto r = run_as_own_user(1, args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, kLaunchFailed + "ShellExecuteEx failed: The system has not enough "
                                         "resources to complete the operation.\n\n");
    }
}

// Exits with 3 once the launcher waits for it, so that it is still there
// when the launcher hands it to a job, and forks nothing.
const char *kEndsOnceWaitedFor =
    "my $p = getppid; for (1 .. 2000) { open my $f, '<', \"/proc/$p/wchan\" or last;"
    " last if <$f> eq 'do_wait'; select undef, undef, undef, 0.005 } exit 3";

// The program starts and its exit code is handed on, but the launcher says
// that nothing ends the program with it.
TEST(LaunchLimits, AJobThatNoKeeperCanHoldIsReported)
{
    NEEDS_ROOT();
    struct Case {
        const char *what;
        lt::RunResult run;
        std::string step, why;
    };
    std::vector<std::string> args = {"/wait", "/unix", "/usr/bin/perl", "-e", kEndsOnceWaitedFor};
    std::vector<std::string> limited_files = {"/usr/bin/prlimit", "--nofile=6", lt::lanvo_binary()};
    limited_files.insert(limited_files.end(), args.begin(), args.end());
    Case cases[] = {
        // Room for lanvo and the program, none for a keeper.
        {"two processes", run_as_own_user(2, args), "clone", "Resource temporarily unavailable"},
        {"six descriptors", lt::run(standard_descriptors_only(limited_files)), "socketpair",
         "Too many open files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run.exit_code, 3) << c.run.out << c.run.err;
        EXPECT_EQ(c.run.out, "");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(c.run.err, m, kNotKept)) << c.run.err;
        EXPECT_EQ(m[1], c.step);
        EXPECT_EQ(m[2], c.why);
    }
}

// A keeper that starts says nothing.
TEST(LaunchLimits, AJobWithItsKeeperIsNotReported)
{
    NEEDS_ROOT();
    auto r = run_as_own_user(3, {"/wait", "/unix", "/usr/bin/perl", "-e", kEndsOnceWaitedFor});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "");
}

// A folder that the user may not enter is the folder's fault, not the
// program's ("Access to ... was denied").
TEST(LaunchLimits, AFolderTheUserMayNotEnterIsNotAValidDirectory)
{
    NEEDS_ROOT();
    lt::TempDir dir;  // the test's own, which no other user may enter
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "with /wait" : "without /wait");
        std::vector<std::string> args = {"/d", dir.path(), "/unix", "/bin/pwd"};
        if (wait)
            args.insert(args.begin(), "/wait");
        auto r = run_as_own_user(0, args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out,
                  kLaunchFailed + "ShellExecuteEx failed: The directory name is not valid.\n\n");
    }
}

}  // namespace
