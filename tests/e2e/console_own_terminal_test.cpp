// A new console without a window system: the launcher's own terminal, on a
// pseudo-terminal whose session lanvo leads, as under a shell. The program
// runs in the launcher's process group, which holds the terminal's
// foreground; the launcher stays until the program ends, waiting or not, and
// ignores the Ctrl+C that reaches the program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "run.h"

namespace {

using Args = std::vector<std::string>;

// lanvo in a session of its own on a pseudo-terminal, with the environment
// that lt::run gives (no window system), read as it writes.
class OnATerminal {
  public:
    // prefix: words that run lanvo (env(1) with its options, say).
    OnATerminal(const Args& args, const lt::RunOptions& options, const Args& prefix = {})
    {
        Args argv = prefix, env = lt::environment(options);
        for (const auto& word : lt::lanvo_argv(args))
            argv.push_back(word);
        auto argv_c = lt::c_vector(argv), env_c = lt::c_vector(env);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            lt::start_as_from_a_shell();
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
                _exit(126);
            execvpe(argv_c[0], argv_c.data(), env_c.data());
            _exit(127);
        }
        if (master_ >= 0)
            fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~OnATerminal()
    {
        if (pid_ > 0 && !exit_.ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    pid_t pid() const { return pid_; }
    int master() const { return master_; }

    // What the terminal shows so far (carriage returns left out).
    const std::string& shown()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != '\r')
                    shown_ += buf[i];
        return shown_;
    }
    bool shows(const std::string& text)
    {
        return lt::eventually([&] { return shown().find(text) != std::string::npos; });
    }
    void type(const std::string& keys)
    {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size());
    }

    bool running()
    {
        int status;
        if (exit_.ended || waitpid(pid_, &status, WNOHANG) != pid_)
            return !exit_.ended;
        record(status);
        return false;
    }
    lt::Exit end()
    {
        lt::eventually([&] {
            shown();
            return !running();
        });
        return exit_;
    }

  private:
    void record(int status)
    {
        exit_.ended = true;
        if (WIFEXITED(status))
            exit_.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            exit_.signal = WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string shown_;
    lt::Exit exit_;
};

lt::RunOptions options(const lt::TempDir& dir)
{
    lt::RunOptions o;
    o.cwd = dir.path();
    o.env["HOME"] = dir.path();
    o.env["PATH"] = dir.at("bin") + ":/usr/bin:/bin";
    return o;
}

// A program that reads the terminal, as an editor does: it asks, reads a
// line from /dev/tty and ends with 5. It has the terminal's foreground, in
// the launcher's group, and the launcher is still there while it reads.
TEST(OwnTerminal, AProgramThatReadsTheTerminalHasItsForegroundAndTheLauncherStays)
{
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "with /wait" : "without /wait");
        lt::TempDir dir;
        dir.mkdir("bin");
        std::string pid_file = dir.at("pid");
        std::string prog = dir.script("reader", "echo $$ > '" + pid_file + ".tmp' && mv '" +
                                                    pid_file + ".tmp' '" + pid_file +
                                                    "'\nprintf 'name? '\nread -r line < /dev/tty\n"
                                                    "echo \"read $line\" > '" +
                                                    dir.at("got") + "'\nexit 5\n");
        Args args = {"/unix", prog};
        if (wait)
            args.insert(args.begin(), "/wait");
        OnATerminal t(args, options(dir));
        ASSERT_GT(t.pid(), 0);
        ASSERT_TRUE(t.shows("name? ")) << t.shown();
        int program = lt::reported_pid(pid_file);
        ASSERT_GT(program, 0);
        EXPECT_TRUE(t.running()) << "the launcher left while the program reads";
        EXPECT_EQ(getpgid(program), t.pid()) << "not in the launcher's group";
        EXPECT_EQ(tcgetpgrp(t.master()), t.pid()) << "the group is not the foreground one";
        t.type("hello\n");
        lt::Exit e = t.end();
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.signal, 0);
        EXPECT_EQ(e.code, wait ? 5 : 0);
        EXPECT_EQ(lt::read_file(dir.at("got")), "read hello\n");
    }
}

// Ctrl+C reaches the program; the launcher ignores it, stays until the
// program has ended, and exits with 0, or with /wait with what became of
// the program.
TEST(OwnTerminal, CtrlCReachesTheProgramAndTheLauncherStaysForItsEnd)
{
    struct Case {
        const char *what;
        std::string setup;  // before the program reports its pid
        std::string body;
        bool wait;
        int code;
    };
    const std::string trap = "trap 'echo trapped > \"$1.trap\"; exit 3' INT\n";
    const Case cases[] = {
        {"killed by SIGINT", "", "exec sleep 1000\n", false, 0},
        {"killed by SIGINT, with /wait", "", "exec sleep 1000\n", true, 128 + SIGINT},
        {"trapping SIGINT", trap, "while :; do sleep 1; done\n", false, 0},
        {"trapping SIGINT, with /wait", trap, "while :; do sleep 1; done\n", true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lt::TempDir dir;
        dir.mkdir("bin");
        std::string prog = dir.script(
            "program", c.setup + "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n" + c.body);
        Args args = {"/unix", prog, dir.at("pid")};
        if (c.wait)
            args.insert(args.begin(), "/wait");
        OnATerminal t(args, options(dir));
        int program = lt::reported_pid(dir.at("pid"));
        ASSERT_GT(program, 0);
        // The launcher waits (and so ignores Ctrl+C) and the program sleeps.
        ASSERT_TRUE(lt::eventually([&] {
            t.shown();
            return lt::waiting_for_a_child(t.pid());
        }));
        ASSERT_TRUE(lt::eventually([&] {
            std::string proc = "/proc/" + std::to_string(program);
            if (lt::read_file(proc + "/comm") == "sleep\n")
                return true;
            int child = std::atoi(
                lt::read_file(proc + "/task/" + std::to_string(program) + "/children").c_str());
            return child > 0 &&
                   lt::read_file("/proc/" + std::to_string(child) + "/comm") == "sleep\n";
        }));
        t.type("\x03");
        lt::Exit e = t.end();
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.signal, 0) << "the launcher died of signal " << e.signal;
        EXPECT_EQ(e.code, c.code);
        EXPECT_TRUE(lt::eventually([&] { return !lt::process_alive(program); }));
        if (!c.setup.empty()) {
            EXPECT_EQ(lt::read_file(dir.at("pid.trap")), "trapped\n");
        }
    }
}

// The README's shell in a new, maximized window with a title: without a
// window system it is an interactive shell on this terminal, which gets the
// foreground (no "no job control"), works, and the launcher ends when the
// shell does.
TEST(OwnTerminal, AShellGivenANewConsoleWorksInThisTerminal)
{
    for (const char *shell : {"/bin/sh", "/bin/bash"}) {
        SCOPED_TRACE(shell);
        if (access(shell, X_OK) != 0)
            continue;
        lt::TempDir dir;
        dir.mkdir("bin");
        auto o = options(dir);
        o.env["SHELL"] = shell;
        o.env["ENV"] = std::nullopt;
        OnATerminal t({"\"Build shell\"", "/max"}, o);
        // Typed ahead, as a user may: the terminal keeps it for the shell.
        t.type("echo $((6 * 7)) > answer; exit 4\n");
        lt::Exit e = t.end();
        EXPECT_TRUE(e.ended) << t.shown();
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(lt::read_file(dir.at("answer")), "42\n") << t.shown();
        EXPECT_EQ(t.shown().find("job control"), std::string::npos) << t.shown();
    }
}

// Ctrl+Z stops the launcher and the program as one job, which the shell
// sees stopped and continues as one with fg; the program then reads on.
TEST(OwnTerminal, CtrlZStopsOneJobThatTheShellContinues)
{
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "needs bash for a shell with job control";
    lt::TempDir dir;
    dir.mkdir("bin");
    std::string prog = dir.script("reader", "printf 'name? '\nread -r line < /dev/tty\n"
                                            "echo \"read $line\" > '" +
                                                dir.at("got") + "'\nexit 5\n");
    std::string lanvo;
    for (const auto& word : lt::lanvo_argv({"/unix", prog}))
        lanvo += "'" + word + "' ";
    OnATerminal t({}, options(dir),
                  {"/bin/bash", "-c",
                   "set -m; " + lanvo + "; echo \"stopped $?\"; fg >/dev/null; echo \"ended $?\"",
                   "--"});
    ASSERT_TRUE(t.shows("name? ")) << t.shown();
    t.type("\x1a");
    ASSERT_TRUE(t.shows("stopped " + std::to_string(128 + SIGTSTP) + "\n")) << t.shown();
    t.type("hello\n");
    EXPECT_TRUE(t.shows("ended 0\n")) << t.shown();
    EXPECT_EQ(lt::read_file(dir.at("got")), "read hello\n");
    EXPECT_TRUE(t.end().ended);
}

// /b keeps the program in the launcher's terminal without a console of its
// own: the launcher does not wait for it unless asked. (Started as under
// nohup, so that the program outlives the end of the session.)
TEST(OwnTerminal, WithBTheLauncherDoesNotStay)
{
    lt::TempDir dir;
    dir.mkdir("bin");
    std::string pid_file = dir.at("pid");
    std::string prog = dir.script("lingers", "echo $$ > '" + pid_file + "'\nexec sleep 30\n");
    OnATerminal t({"/b", "/unix", prog}, options(dir), {"/usr/bin/env", "--ignore-signal=HUP"});
    int program = lt::reported_pid(pid_file);
    lt::Exit e = t.end();
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(program > 0 && lt::process_alive(program));
    if (program > 0)
        kill(program, SIGKILL);
}

}  // namespace
