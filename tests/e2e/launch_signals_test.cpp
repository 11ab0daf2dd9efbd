// Signals around a waiting launcher: Ctrl+C typed in the terminal it shares
// with the program, and a program that dies of a real memory fault. (The
// launcher killed by SIGKILL, SIGTERM and SIGHUP is in launch_wait_test.)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>

#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "run.h"

namespace {

// Reads whatever the terminal has for us, so that nothing in it blocks.
void drain(int master)
{
    char buf[4096];
    pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN))
        if (read(master, buf, sizeof buf) <= 0)
            break;
}

// Whether pid, or a child of it, runs sleep: the program has reached the
// command that the ^C is meant for. (A shell that gets SIGINT between two
// commands may hold it back and still start the next one.)
bool runs_sleep(int pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    if (lt::read_file(proc + "/comm") == "sleep\n")
        return true;
    std::istringstream children(lt::read_file(proc + "/task/" + std::to_string(pid) + "/children"));
    for (int c; children >> c;)
        if (lt::read_file("/proc/" + std::to_string(c) + "/comm") == "sleep\n")
            return true;
    return false;
}

struct CtrlCCase {
    const char *what;
    std::string setup;  // the program's script before it reports its pid, which
                        // the ^C can follow at once
    std::string body;   // the rest of it
    int code;           // the launcher's exit code
};

// The launcher in a session of its own on a pseudo-terminal, so that its
// process group is the terminal's foreground group, as in a shell; the
// program it waits for is in the same group. ^C on the terminal reaches
// both: the launcher ignores it and ends with what became of the program.
TEST(LaunchCtrlC, TypedInTheTerminalReachesTheProgramAndTheLauncherHandsOnItsEnd)
{
    const CtrlCCase cases[] = {
        {"a shell killed by SIGINT", "", "sleep 1000\necho not reached\n", 128 + SIGINT},
        {"a program killed by SIGINT", "", "exec sleep 1000\n", 128 + SIGINT},
        {"a program that traps SIGINT", "trap 'exit 3' INT\n", "while :; do sleep 0.05; done\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lt::TempDir dir;
        std::string program = dir.script(
            "program", c.setup + "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n" + c.body);
        auto argv = lt::lanvo_argv({"/wait", "/unix", program, dir.at("pid")});
        auto env = lt::environment();
        auto argv_c = lt::c_vector(argv);
        auto env_c = lt::c_vector(env);

        int master = -1;
        pid_t launcher = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(launcher, 0);
        if (launcher == 0) {
            lt::start_as_from_a_shell();
            execvpe(argv_c[0], argv_c.data(), env_c.data());
            _exit(127);
        }
        fcntl(master, F_SETFL, O_NONBLOCK);

        int child = lt::reported_pid(dir.at("pid"));
        EXPECT_GT(child, 0) << "the program did not start";
        bool waiting = child > 0 && lt::eventually([&] {
                           drain(master);
                           return lt::waiting_for_a_child(launcher);
                       });
        EXPECT_TRUE(waiting) << "the launcher never began to wait";
        bool steady = child > 0 && lt::eventually([&] {
                          drain(master);
                          return runs_sleep(child);
                      });
        EXPECT_TRUE(steady) << "the program never ran sleep";
        EXPECT_EQ(tcgetpgrp(master), launcher) << "the launcher's group is not the foreground one";

        if (waiting && steady) {
            char ctrl_c = 3;
            EXPECT_EQ(write(master, &ctrl_c, 1), 1);
        }
        lt::Exit e;
        bool ended = lt::eventually([&] {
            drain(master);
            int status;
            if (waitpid(launcher, &status, WNOHANG) != launcher)
                return false;
            e.ended = true;
            if (WIFEXITED(status))
                e.code = WEXITSTATUS(status);
            if (WIFSIGNALED(status))
                e.signal = WTERMSIG(status);
            return true;
        });
        if (!ended) {
            kill(launcher, SIGKILL);
            waitpid(launcher, nullptr, 0);
        }
        if (child > 0 && lt::process_alive(child))
            kill(child, SIGKILL);
        close(master);

        EXPECT_TRUE(ended) << "the launcher did not end after ^C";
        EXPECT_EQ(e.signal, 0) << "the launcher died of signal " << e.signal;
        EXPECT_EQ(e.code, c.code);
        EXPECT_TRUE(child > 0 && lt::eventually([&] { return !lt::process_alive(child); }))
            << "the program outlived ^C";
    }
}

// A real fault, not a signal sent by kill: the exit code is 128 + 11 and
// the launcher itself is unharmed.
TEST(LaunchExitCode, AProgramThatDiesOfSigsegvGives139)
{
    auto r = lt::run_lanvo({"/wait", "/unix", LANVO_SEGV_PROGRAM});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 128 + SIGSEGV) << r.out << r.err;
    EXPECT_EQ(r.out, "");

    // The same through a name that the launcher finds along PATH itself.
    std::string path = LANVO_SEGV_PROGRAM;
    std::string dir = path.substr(0, path.rfind('/'));
    lt::RunOptions o;
    o.env["PATH"] = dir + ":/usr/bin:/bin";
    auto found = lt::run_lanvo({"/wait", path.substr(path.rfind('/') + 1)}, o);
    EXPECT_EQ(found.exit_code, 128 + SIGSEGV) << found.out << found.err;
}

}  // namespace
