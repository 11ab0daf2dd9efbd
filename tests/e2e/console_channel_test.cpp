// The channel between lanvo and its console helper, end to end with fake
// terminal emulators (scripts that record what they were given and run the
// helper, or hand it to a "server" of their own) and a stand-in X server as
// the window system: what the program in a window gets of the launcher and
// nothing of whoever started the helper, that no other user can reach the
// channel, that nothing is left behind however the launcher ends, and that
// no waited program outlives a launcher killed at any moment.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_x11.h"
#include "process.h"
#include "run.h"

namespace {

using Args = std::vector<std::string>;

using lt::dos_path;

// Whether an abstract name (without its '@') is bound by anyone.
bool abstract_name_bound(const std::string& name)
{
    return lt::read_file("/proc/net/unix").find(" @" + name + "\n") != std::string::npos;
}

// The words to run a command as another user (nobody), or empty when this
// process may not change its user.
Args as_another_user()
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        return {};
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

class ConsoleChannel : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_.mkdir("bin");
        dir_.mkdir("rec");
        display_ =
            std::make_unique<lt::FakeXServer>(dir_.at("x0"), lt::FakeXServer::Answer::Accept);
    }

    // x-terminal-emulator, a link to a terminal of this name whose script
    // records its words, one a line, sets helper and socket (its last two
    // words) and then does what body says.
    void terminal(const std::string& name, const std::string& body)
    {
        std::string rec = dir_.at("rec/terminal");
        std::string path =
            dir_.script("bin/" + name,
                        ": > '" + rec + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + rec +
                            "'; done\neval \"helper=\\${$(($# - 1))} socket=\\${$#}\"\n" + body);
        std::filesystem::remove(dir_.at("bin/x-terminal-emulator"));
        ASSERT_EQ(symlink(path.c_str(), dir_.at("bin/x-terminal-emulator").c_str()), 0);
    }

    std::string channel_word()
    {
        return lt::split(lt::read_file(dir_.at("rec/terminal")), '\n').back();
    }

    lt::RunOptions options()
    {
        lt::RunOptions o;
        o.cwd = dir_.path();
        o.env["PATH"] = dir_.at("bin") + ":/usr/bin:/bin";
        o.env["XDG_RUNTIME_DIR"] = dir_.path();
        o.env["WAYLAND_DISPLAY"] = std::nullopt;
        o.env["DISPLAY"] = dir_.at("x0") + ":0";
        o.env["TERMINAL"] = std::nullopt;
        o.env["VELKDEBUG"] = "warn+process";
        o.timeout_seconds = 60;
        return o;
    }

    // The same as words for env(1), to start lanvo by hand.
    Args env_words(const lt::RunOptions& o)
    {
        Args words = {"/usr/bin/env", "-i"};
        for (const auto& v : lt::environment(o))
            words.push_back(v);
        return words;
    }

    lt::TempDir dir_;
    std::unique_ptr<lt::FakeXServer> display_;
};

// A single-instance terminal: its client hands the command to a server that
// was started long before, with an environment, a folder, a umask, a nice
// value, ignored signals and limits of its own, and the server starts the
// helper from its own process. Each launch's program gets exactly what its
// own launcher had, and nothing of the server's or of another launch.
TEST_F(ConsoleChannel, AProgramStartedByATerminalsServerGetsItsLaunchersState)
{
    // Requests come as files in a spool folder, each written whole.
    std::string spool = dir_.mkdir("spool");
    std::string server = dir_.script(
        "server.sh", "trap '' USR1 TERM\nulimit -S -n 200\numask 077\ncd /\nwhile :; do\n"
                     "  for f in '" +
                         spool +
                         "'/request.*; do\n"
                         "    [ -e \"$f\" ] || continue\n"
                         "    { read -r helper && read -r socket; } < \"$f\"\n"
                         "    rm -f \"$f\"\n"
                         "    [ \"$helper\" = quit ] && exit 0\n"
                         "    \"$helper\" \"$socket\" </dev/null >/dev/null 2>&1 &\n"
                         "  done\n"
                         "  sleep 0.02\n"
                         "done\n");
    pid_t server_pid = lt::spawn(
        {"/usr/bin/env", "FIRST=1", "/usr/bin/nice", "-n", "1", "/bin/sh", server}, -1, -1, -1);
    ASSERT_GT(server_pid, 0);
    // The request is written under a name that the server's pattern does not
    // match, and then renamed: the server never reads one half written.
    terminal("xfce4-terminal", "r='" + spool + "'/request.$$ t='" + spool +
                                   "'/partial.$$\nprintf '%s\\n%s\\n' \"$helper\" \"$socket\" > "
                                   "\"$t\" && mv \"$t\" \"$r\"\nexit 0\n");
    std::string rec = dir_.at("rec/state");
    std::string prog = dos_path(dir_.write(
        "state.pl",
        "#!/usr/bin/perl\nuse Cwd;\nopen my $f, '>', $ARGV[0] or die;\n"
        "print $f map { \"$_=$ENV{$_}\\n\" } sort keys %ENV;\n"
        "printf $f \"cwd %s\\numask %04o\\nnice %d\\n\", getcwd(), umask, getpriority(0, 0);\n"
        "open my $s, '<', '/proc/self/status';\n"
        "print $f grep { /^Sig(Ign|Blk):/ } <$s>;\n"
        "open my $l, '<', '/proc/self/limits';\n"
        "print $f grep { /^Max open files/ } <$l>;\n",
        0755));

    const mode_t mask = umask(022);
    umask(mask);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    std::string limits_line;
    for (const auto& line : lt::split(lt::read_file("/proc/self/limits"), '\n'))
        if (line.rfind("Max open files", 0) == 0)
            limits_line = line + "\n";
    // Perl ignores SIGFPE for itself: what it adds to the defaults.
    std::string perl_ignores =
        lt::run({"/usr/bin/perl", "-e",
                 "open my $s, '<', '/proc/self/status'; print grep { /^SigIgn:/ } <$s>"})
            .out;
    bool wrapped = getenv("LANVO_TEST_WRAPPER") && *getenv("LANVO_TEST_WRAPPER");
    for (const char *foo : {"1", "2"}) {
        SCOPED_TRACE(std::string("FOO=") + foo);
        std::filesystem::remove(rec);
        auto o = options();
        o.env["FOO"] = foo;
        Args argv = {"/usr/bin/nice", "-n", "3"};
        for (const auto& word : lt::lanvo_argv({"/wait", prog, rec}))
            argv.push_back(word);
        auto r = lt::run(argv, o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        std::string expected;
        auto env = lt::environment(o);
        std::sort(env.begin(), env.end());
        for (const auto& v : env)
            expected += v + "\n";
        char octal[16];
        snprintf(octal, sizeof(octal), "%04o", static_cast<unsigned>(mask));
        expected += "cwd " + dir_.path() + "\numask " + octal + "\nnice " +
                    std::to_string(std::min(nice + 3, 19)) + "\nSigBlk:\t0000000000000000\n" +
                    perl_ignores + limits_line;
        if (!wrapped)
            EXPECT_EQ(lt::read_file(rec), expected);
        else {
            // The wrapper adds variables of its own and keeps descriptors
            // for itself, below the limit that the launcher then has.
            size_t from = expected.find("cwd "), to = expected.find("Max open files");
            EXPECT_NE(lt::read_file(rec).find(expected.substr(from, to - from)), std::string::npos)
                << lt::read_file(rec);
        }
        EXPECT_EQ(lt::read_file(rec).find("FIRST="), std::string::npos);
    }
    dir_.write("spool/quit.tmp", "quit\nquit\n");
    std::filesystem::rename(dir_.at("spool/quit.tmp"), dir_.at("spool/request.quit"));
    EXPECT_TRUE(lt::wait_exit(server_pid).ended);
}

// The socket-folder attack: another user who may write the base folder
// (XDG_RUNTIME_DIR unset, TMPDIR shared) has put a link to a folder of the
// victim's, holding a file "s", where a channel's folder could go. The
// channel has no name in any folder, so nothing there is made, followed or
// removed. A connection from another user is refused and does not stop the
// launch, and the helper run by another user refuses a listener that is not
// its own.
TEST_F(ConsoleChannel, AnotherUserCanNeitherReachNorBreakTheChannel)
{
    Args other = as_another_user();
    if (other.empty())
        GTEST_SKIP() << "needs root and setpriv to act as a second user";
    dir_.mkdir("shared");
    chmod(dir_.at("shared").c_str(), 01777);
    dir_.mkdir("victim");
    dir_.write("victim/s", "keep");
    for (const char *name : {"lanvo-console.AAAAAA", "lanvo-console"})
        ASSERT_EQ(
            symlink(dir_.at("victim").c_str(), dir_.at("shared/" + std::string(name)).c_str()), 0);
    auto listing = lt::entries(dir_.at("shared"));
    std::string words;
    for (const auto& w : other)
        words += "'" + w + "' ";
    terminal("xterm", words + "\"$helper\" \"$socket\" 2> '" + dir_.at("rec/other.err") +
                          "'\necho $? > '" + dir_.at("rec/other.code") +
                          "'\nexec \"$helper\" \"$socket\"\n");
    auto o = options();
    o.env["XDG_RUNTIME_DIR"] = std::nullopt;
    o.env["TMPDIR"] = dir_.at("shared");
    auto r = lt::run_lanvo({"/wait", dos_path(dir_.script("seven.sh", "exit 7\n"))}, o);
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_NE(r.err.find("a connection from another user refused"), std::string::npos) << r.err;
    EXPECT_EQ(lt::read_file(dir_.at("rec/other.code")), "125\n");
    EXPECT_EQ(lt::read_file(dir_.at("victim/s")), "keep");
    EXPECT_EQ(lt::entries(dir_.at("shared")), listing);

    std::string name = "@lanvo-console-test-" + std::to_string(getpid());
    lt::Listener mine(name);
    Args helper = other;
    helper.push_back(lt::console_helper_path());
    helper.push_back(name);
    auto h = lt::run(helper);
    EXPECT_EQ(h.exit_code, 125);
    EXPECT_NE(h.err.find(name + ": Operation not permitted"), std::string::npos) << h.err;
}

// A launcher that ends by any signal while its terminal starts leaves
// nothing behind: the name of its channel is gone with it, and no folder
// holds anything of it.
TEST_F(ConsoleChannel, NothingIsLeftBehindWhenTheStartIsInterrupted)
{
    dir_.mkdir("tmp");
    std::string terminal_pid = dir_.at("rec/terminal.pid");
    terminal("xterm", "echo $$ > '" + terminal_pid + ".tmp' && mv '" + terminal_pid + ".tmp' '" +
                          terminal_pid + "'\nexec sleep 60\n");
    auto o = options();
    o.env["TMPDIR"] = dir_.at("tmp");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        std::filesystem::remove(terminal_pid);
        Args argv = env_words(o);
        for (const auto& word :
             lt::lanvo_argv({"/wait", dos_path(dir_.script("p.sh", "exit 0\n"))}))
            argv.push_back(word);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_t launcher = lt::spawn(argv, null, null, null, dir_.path());
        close(null);
        int terminal = lt::reported_pid(terminal_pid);
        ASSERT_GT(terminal, 0);
        std::string channel = channel_word();
        ASSERT_EQ(channel.rfind("@lanvo-console-", 0), 0u) << channel;
        EXPECT_TRUE(abstract_name_bound(channel.substr(1)));
        kill(launcher, sig);
        lt::Exit e = lt::wait_exit(launcher);
        EXPECT_EQ(e.signal, sig);
        kill(terminal, SIGKILL);
        EXPECT_TRUE(lt::eventually([&] { return !abstract_name_bound(channel.substr(1)); }));
        auto left = lt::entries(dir_.path());
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [](const std::string& n) { return n.find("lanvo") != n.npos; }),
                  0);
        // (A memory checker leaves its own pipes there when it is killed.)
        left = lt::entries(dir_.at("tmp"));
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [](const std::string& n) { return n.rfind("vgdb-", 0) != 0; }),
                  0);
    }
}

// A program that kills its waiting launcher with SIGKILL as soon as it runs,
// before the launcher has handed it to its job, is killed with it: in the
// launcher's terminal (/b) and in a window, every time. The launcher's
// standard error is a full pipe and its job calls are traced, so that it
// stops at its first job call, after the start: the program always runs in
// the gap.
TEST_F(ConsoleChannel, AProgramIsNeverLeftBehindByALauncherKilledAtItsStart)
{
    terminal("xterm", "exec \"$helper\" \"$socket\"\n");
    std::string pid_file = dir_.at("rec/program.pid");
    // $1: how many parents up the launcher is (1: its child; 2: the helper's).
    std::string prog = dos_path(dir_.script(
        "kills.sh", "echo $$ > '" + pid_file + ".tmp' && mv '" + pid_file + ".tmp' '" + pid_file +
                        "'\np=$PPID\n[ \"$1\" = 2 ] && p=$(sed -n 's/^PPid:[[:space:]]*//p' "
                        "/proc/$p/status)\nkill -KILL $p\nexec sleep 60\n"));
    struct Mode {
        const char *what;
        Args args;
    };
    const Mode modes[] = {
        {"in the launcher's terminal", {"/b", "/wait", prog, "1"}},
        {"in a window", {"/wait", prog, "2"}},
    };
    auto o = options();
    o.env["VELKDEBUG"] = "-all,+job";
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.what);
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::filesystem::remove(pid_file);
            int err[2];
            ASSERT_EQ(pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
            std::string fill(4096, 'x');
            while (write(err[1], fill.data(), fill.size()) > 0) {
            }
            fcntl(err[1], F_SETFL, 0);
            Args argv = env_words(o);
            for (const auto& word : lt::lanvo_argv(mode.args))
                argv.push_back(word);
            pid_t launcher = lt::spawn(argv, -1, -1, err[1], dir_.path());
            close(err[1]);
            lt::Exit e = lt::wait_exit(launcher);
            close(err[0]);
            EXPECT_EQ(e.signal, SIGKILL);
            int program = lt::reported_pid(pid_file);
            ASSERT_GT(program, 0);
            EXPECT_TRUE(lt::eventually([&] { return !lt::process_alive(program); }))
                << "the program outlived its launcher";
            if (lt::process_alive(program))
                kill(program, SIGKILL);
        }
    }
}

}  // namespace
