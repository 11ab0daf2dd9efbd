// Waiting for the started program: its exit code handed on, no wait without
// /wait, Ctrl+C left to the program, and the job that ends the program with
// the launcher however the launcher ends.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "run.h"

namespace {

int read_pid(const std::string& path)
{
    return std::stoi(lt::read_file(path));
}

std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> descriptor_targets(int pid)
{
    std::vector<std::string> targets;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : lt::entries(dir)) {
        std::error_code ec;
        targets.push_back(fd + " " + std::filesystem::read_symlink(dir + "/" + fd, ec).string());
    }
    return targets;
}

// Runs lanvo on a thread and, whatever happens to the test, leaves no
// process of it behind.
class Background {
  public:
    Background(std::vector<std::string> argv, lt::RunOptions options = {})
    {
        options.timeout_seconds = 60;
        thread_ = std::thread(
            [this, argv = std::move(argv), options] { result_ = lt::run(argv, options); });
    }
    ~Background()
    {
        for (int pid : pids_)
            if (pid > 0 && lt::process_alive(pid))
                kill(pid, SIGKILL);
        if (thread_.joinable())
            thread_.join();
    }
    void track(int pid) { pids_.push_back(pid); }
    const lt::RunResult& finish()
    {
        thread_.join();
        return result_;
    }

  private:
    std::thread thread_;
    lt::RunResult result_;
    std::vector<int> pids_;
};

// A program that reports the launcher's pid, its own and that of a
// grandchild it starts in the background, then sleeps as itself (exec: no
// process of its own is left out of the tracking). Pid files are written
// whole, the launcher's last.
const char *kFamilyScript = R"(
sleep 1000 </dev/null >/dev/null 2>&1 &
echo $! > "$1/grandchild.tmp" && mv "$1/grandchild.tmp" "$1/grandchild.pid"
echo $$ > "$1/child.tmp" && mv "$1/child.tmp" "$1/child.pid"
echo $PPID > "$1/launcher.tmp" && mv "$1/launcher.tmp" "$1/launcher.pid"
exec sleep 1000
)";

struct Family {
    int launcher = 0, child = 0, grandchild = 0;
};

// Waits until the family has reported and the child has joined the job.
::testing::AssertionResult started(const lt::TempDir& dir, Background& bg, Family& f)
{
    if (!lt::wait_for_file(dir.at("launcher.pid"), 20))
        return ::testing::AssertionFailure() << "the program did not start";
    f.launcher = read_pid(dir.at("launcher.pid"));
    f.child = read_pid(dir.at("child.pid"));
    f.grandchild = read_pid(dir.at("grandchild.pid"));
    bg.track(f.launcher);
    bg.track(f.child);
    bg.track(f.grandchild);
    if (!lt::eventually([&] { return lt::keeper_holding(f.child) != 0; }))
        return ::testing::AssertionFailure() << "the program never joined a job";
    return ::testing::AssertionSuccess();
}

struct ExitCase {
    std::string script;
    int code;
};

TEST(LaunchWait, HandsOnTheProgramsExitCode)
{
    const ExitCase cases[] = {
        {"exit 0", 0},
        {"exit 1", 1},
        {"exit 7", 7},
        {"exit 255", 255},
        {"exit 256", 0},
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -HUP $$", 128 + SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = lt::run_lanvo({"/wait", "/unix", "/bin/sh", "-c", c.script});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
        // Nothing of the launcher's own on either stream.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(LaunchWait, EnvSeesTheHostEnvironmentAndItsCodeIsHandedOn)
{
    lt::RunOptions o;
    o.env["LANVO_PROBE"] = "a b=c;d";
    o.env["PATH"] = "/usr/bin:/bin";
    auto direct = lt::run({"/usr/bin/env"}, o);
    auto r = lt::run_lanvo({"/wait", "/unix", "/usr/bin/env"}, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(sorted_lines(r.out), sorted_lines(direct.out));
    EXPECT_NE(r.out.find("\nPATH=/usr/bin:/bin\n"), std::string::npos) << r.out;

    EXPECT_EQ(lt::run_lanvo({"/wait", "/unix", "/usr/bin/env", "sh", "-c", "exit 42"}, o).exit_code,
              42);
    // env's own code for a program it cannot find.
    EXPECT_EQ(lt::run_lanvo({"/wait", "/unix", "/usr/bin/env", "/nonexistent/x"}, o).exit_code,
              127);
}

TEST(LaunchWait, WithoutWaitExitsWithZeroAtOnceAndTheProgramRunsOn)
{
    lt::TempDir dir;
    std::string program = dir.script("later", R"(
while [ ! -e "$1" ]; do sleep 0.02; done
echo ran > "$2"
exit 5
)");
    auto r = lt::run_lanvo({"/unix", program, dir.at("go"), dir.at("out")});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.at("out")));
    dir.write("go", "");
    ASSERT_TRUE(lt::wait_for_file(dir.at("out")));
    EXPECT_EQ(lt::read_file(dir.at("out")), "ran\n");
}

// The program may run on the CPUs that the launcher was given, with /wait or
// without: nothing of the launcher's own scheduling reaches it.
TEST(LaunchWait, TheProgramMayRunOnEveryCpuTheLauncherMay)
{
    cpu_set_t ours;
    ASSERT_EQ(sched_getaffinity(0, sizeof(ours), &ours), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &ours))
            cpus.push_back(cpu);
    if (cpus.size() < 2)
        GTEST_SKIP() << "one CPU: every program runs on it";
    const std::string all = "0-" + std::to_string(CPU_SETSIZE - 1);
    const std::string two = std::to_string(cpus[0]) + "," + std::to_string(cpus.back());
    lt::TempDir dir;
    std::string report = dir.script("report", R"(
grep Cpus_allowed_list /proc/self/status > "$1.tmp" && mv "$1.tmp" "$1"
)");
    for (const auto& list : {all, two}) {
        for (bool wait : {true, false}) {
            SCOPED_TRACE(list + (wait ? " /wait" : ""));
            auto expected = lt::run({"/usr/bin/taskset", "-c", list, "/bin/grep",
                                     "Cpus_allowed_list", "/proc/self/status"});
            ASSERT_EQ(expected.exit_code, 0) << expected.err;
            std::string out = dir.at(wait ? "wait" : "nowait") + list;
            std::vector<std::string> args = {"/unix", report, out};
            if (wait)
                args.insert(args.begin(), "/wait");
            std::vector<std::string> argv = {"/usr/bin/taskset", "-c", list};
            for (const auto& a : lt::lanvo_argv(args))
                argv.push_back(a);
            lt::RunOptions slow;
            slow.timeout_seconds = 150;
            auto r = lt::run(argv, slow);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            ASSERT_TRUE(lt::wait_for_file(out));
            EXPECT_EQ(lt::read_file(out), expected.out);
        }
    }
}

// An inherited ignored SIGCHLD would let the kernel reap the program and
// take its exit code along.
TEST(LaunchWait, ExitCodeSurvivesAnIgnoredChildSignal)
{
    auto r = lt::run({"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or exit 99",
                      lt::lanvo_binary(), "/wait", "/unix", "/bin/sh", "-c", "exit 7"});
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
}

class LaunchKilled : public ::testing::TestWithParam<int> {};

TEST_P(LaunchKilled, TheProgramDiesWithTheLauncherButWhatItStartedLivesOn)
{
    const int sig = GetParam();
    lt::TempDir dir;
    std::string program = dir.script("family", kFamilyScript);
    Background bg({lt::lanvo_binary(), "/wait", "/unix", program, dir.path()});
    Family f;
    ASSERT_TRUE(started(dir, bg, f));
    int keeper = lt::keeper_holding(f.child);

    // The keeper holds nothing of ours but its socket and the pidfds: not
    // even a standard descriptor that could keep a pipe of ours open.
    int sockets = 0;
    for (const auto& target : descriptor_targets(keeper)) {
        sockets += target.find(" socket:") != std::string::npos;
        EXPECT_TRUE(target.find(" socket:") != std::string::npos ||
                    target.find(" anon_inode:[pidfd]") != std::string::npos)
            << target;
    }
    EXPECT_EQ(sockets, 1);

    ASSERT_EQ(kill(f.launcher, sig), 0);
    const auto& r = bg.finish();
    EXPECT_EQ(r.signal, sig);
    EXPECT_TRUE(lt::eventually([&] { return !lt::process_alive(f.child); }))
        << "the program outlived the launcher";
    EXPECT_TRUE(lt::process_alive(f.grandchild)) << "a process the program started was killed";
    EXPECT_TRUE(lt::eventually([&] { return !lt::process_alive(keeper); })) << "the keeper stayed";
}

std::string signal_name(const ::testing::TestParamInfo<int>& info)
{
    switch (info.param) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGKILL: return "SIGKILL";
    default: return "signal" + std::to_string(info.param);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, LaunchKilled, ::testing::Values(SIGTERM, SIGHUP, SIGKILL),
                         signal_name);

// In a pid namespace of its own: the keeper is stopped while the program
// ends and the launcher reaps it and ends too; then a new process takes the
// program's pid (ns_last_pid), and only then does the keeper go on to its
// kill-on-close. It must not reach the newcomer. Exit 77: the pid could not
// be taken again.
const char *kPidReuseScript = R"sh(
lanvo=$1 dir=$2
mkfifo "$dir/go"
"$lanvo" /wait /unix /bin/sh -c 'echo $$ > "$0/p.tmp" && mv "$0/p.tmp" "$0/p.pid"; read x < "$0/go"' "$dir" &
launcher=$!
while [ ! -s "$dir/p.pid" ]; do sleep 0.01; done
program=$(cat "$dir/p.pid")
keeper=
while [ -z "$keeper" ]; do
    for p in /proc/[0-9]*; do
        [ "$(cat $p/comm 2>/dev/null)" = lanvo-job ] && grep -qs "^Pid:	$program\$" $p/fdinfo/* &&
            keeper=${p#/proc/}
    done
    [ -n "$keeper" ] || sleep 0.01
done
kill -STOP "$keeper"
echo go > "$dir/go"
wait "$launcher"
echo "launcher $?"
echo $((program - 1)) > /proc/sys/kernel/ns_last_pid
sleep 1000 &
newcomer=$!
[ "$newcomer" = "$program" ] || { kill "$newcomer"; exit 77; }
kill -CONT "$keeper"
while [ -d /proc/$keeper ] && ! grep -q '^State:	Z' /proc/$keeper/status; do sleep 0.01; done
if kill -0 "$newcomer" 2>/dev/null; then echo "newcomer lives"; kill "$newcomer"; else echo "newcomer killed"; fi
)sh";

TEST(LaunchJob, TheKillNeverReachesAProcessThatTookTheProgramsPid)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a pid namespace of its own needs root";
    if (lt::run({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"}).exit_code !=
        0)
        GTEST_SKIP() << "no pid namespace can be made here";
    lt::TempDir dir;
    auto r = lt::run({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c",
                      kPidReuseScript, "sh", lt::lanvo_binary(), dir.path()});
    if (r.exit_code == 77)
        GTEST_SKIP() << "the pid was not free again";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "launcher 0\nnewcomer lives\n") << r.err;
}

// Ctrl+C in a terminal reaches the whole foreground process group: the
// launcher ignores it, the program gets it and its end is handed on.
TEST(LaunchWait, CtrlCEndsTheProgramNotTheLauncher)
{
    lt::TempDir dir;
    std::string program = dir.script("family", kFamilyScript);
    Background bg({"/usr/bin/setsid", lt::lanvo_binary(), "/wait", "/unix", program, dir.path()});
    Family f;
    ASSERT_TRUE(started(dir, bg, f));

    ASSERT_EQ(kill(-f.launcher, SIGINT), 0);
    const auto& r = bg.finish();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 128 + SIGINT);
}

struct DispositionCase {
    const char *what;
    std::string ignored;  // signal names for perl's %SIG, comma-separated
    std::string blocked;
    std::string status;  // the program's SigBlk and SigIgn lines
};

// The program gets the dispositions and the mask that the launcher's caller
// gave the launcher: what the caller ignores stays ignored (as with nohup,
// env and nice), and what the platform changed in the launcher itself
// (SIGPIPE ignored at start-up, SIGCHLD no longer ignored) goes back to
// what the caller gave.
TEST(LaunchWait, TheProgramGetsTheDispositionsTheLauncherInherited)
{
    const DispositionCase cases[] = {
        {"nothing ignored or blocked", "", "",
         "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"},
        {"terminal and user signals ignored", "INT,QUIT,TERM,HUP,USR1", "",
         "SigBlk:\t0000000000000000\nSigIgn:\t0000000000004207\n"},
        {"SIGPIPE ignored", "PIPE", "", "SigBlk:\t0000000000000000\nSigIgn:\t0000000000001000\n"},
        {"SIGCHLD ignored", "CHLD", "", "SigBlk:\t0000000000000000\nSigIgn:\t0000000000010000\n"},
        {"SIGUSR1 blocked, SIGINT ignored", "INT", "USR1",
         "SigBlk:\t0000000000000200\nSigIgn:\t0000000000000002\n"},
    };
    const char *set_up =
        "my ($ignored, $blocked) = (shift, shift);"
        "$SIG{$_} = 'IGNORE' for grep length, split /,/, $ignored;"
        "sigprocmask(SIG_BLOCK, POSIX::SigSet->new("
        "    map { eval \"POSIX::SIG$_\" } grep length, split /,/, $blocked)) or exit 98;"
        "exec @ARGV or exit 99";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = lt::run({"/usr/bin/perl", "-MPOSIX", "-e", set_up, c.ignored, c.blocked,
                          lt::lanvo_binary(), "/wait", "/unix", "/bin/grep", "-E",
                          "^Sig(Ign|Blk):", "/proc/self/status"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.status);
    }
}

// nohup lanvo /wait job: the job survives a hang-up.
TEST(LaunchWait, UnderNohupTheProgramSurvivesAHangUp)
{
    lt::TempDir dir;
    lt::RunOptions o;
    o.cwd = dir.path();  // where nohup would put nohup.out
    auto r = lt::run({"/usr/bin/nohup", lt::lanvo_binary(), "/wait", "/unix", "/bin/sh", "-c",
                      "kill -HUP $$; echo survived; exit 4"},
                     o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_EQ(r.out, "survived\n");
}

}  // namespace
