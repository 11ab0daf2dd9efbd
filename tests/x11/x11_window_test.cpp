// New consoles as terminal windows under a real X server. Each test starts
// its own Xvfb on a free display number (-displayfd) with openbox as the
// window manager, makes xterm the x-terminal-emulator of its runs, and looks
// at the windows as a user's desktop would: the title (_NET_WM_NAME or
// WM_NAME), the state (_NET_WM_STATE maximized, WM_STATE iconic), the exit
// code through /wait, the program ended with a killed launcher, and what
// stays in the launcher's own terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "run.h"

namespace {

using Args = std::vector<std::string>;

std::string find_program(const std::string& name)
{
    const char *path = getenv("PATH");
    std::string search = path ? path : "/usr/bin:/bin";
    for (const auto& dir : lt::split(search + ":/usr/bin:/bin", ':')) {
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

using lt::dos_path;

pid_t start(const Args& argv, const std::string& display, const std::string& log, int keep_fd,
            const std::string& xauthority = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keep_fd)
                close(fd);
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        if (!xauthority.empty())
            setenv("XAUTHORITY", xauthority.c_str(), 1);
        std::vector<char *> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// An X server of the test's own with a window manager on it.
class XServer {
  public:
    ~XServer()
    {
        stop(wm_);
        stop(server_);
    }

    // Empty on success, else why the server could not run. With xauthority,
    // the server admits only the clients that hold a cookie of that file.
    std::string start_in(const lt::TempDir& dir, const std::string& xauthority = "")
    {
        xauthority_ = xauthority;
        std::string xvfb = find_program("Xvfb"), openbox = find_program("openbox");
        if (xvfb.empty())
            return "Xvfb is not installed (tools/install-deps.sh installs it)";
        if (openbox.empty())
            return "openbox is not installed (tools/install-deps.sh installs it)";
        for (const char *tool : {"xterm", "xprop", "xwininfo", "xdotool"})
            if (find_program(tool).empty())
                return std::string(tool) + " is not installed";
        int fds[2];
        if (pipe(fds) != 0)
            return "no pipe";
        Args server = {xvfb,        "-displayfd", std::to_string(fds[1]),
                       "-screen",   "0",          "1280x1024x24",
                       "-nolisten", "tcp",        "-noreset"};
        if (!xauthority.empty()) {
            server.push_back("-auth");
            server.push_back(xauthority);
        }
        server_ = start(server, "", dir.at("xvfb.log"), fds[1]);
        close(fds[1]);
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return "Xvfb did not start: " + lt::read_file(dir.at("xvfb.log"));
        display = ":" + number.substr(0, number.find('\n'));
        wm_log_ = dir.at("openbox.log");
        wm_ = start({openbox, "--sm-disable"}, display, wm_log_, -1, xauthority);
        // openbox names itself (_NET_SUPPORTING_WM_CHECK) early in its start
        // and publishes its list of clients only once it takes windows in; a
        // window mapped in between has been seen to stay unmapped, and st,
        // which starts its command once its window is mapped, never did.
        bool managed = lt::eventually([&] {
            std::string props = xprop({"-root", "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST"});
            return props.find("_NET_SUPPORTING_WM_CHECK(WINDOW): window id") != std::string::npos &&
                   props.find("_NET_CLIENT_LIST(WINDOW): window id") != std::string::npos;
        });
        if (!managed)
            return "openbox did not start: " + lt::read_file(dir.at("openbox.log"));
        return "";
    }

    std::string xprop(const Args& args) const { return tool("xprop", args); }

    std::string tool(const std::string& name, const Args& args) const
    {
        Args argv = {find_program(name)};
        argv.insert(argv.end(), args.begin(), args.end());
        lt::RunOptions o;
        o.env["DISPLAY"] = display;
        if (!xauthority_.empty())
            o.env["XAUTHORITY"] = xauthority_;
        o.timeout_seconds = 10;
        return lt::run(argv, o).out;
    }

    // Maximized as the window manager marks it (_NET_WM_STATE), or as
    // xterm maximizes itself: its window as large as the screen, less the
    // frame that the window manager draws around it.
    bool maximized(const std::string& id) const
    {
        std::string state = xprop({"-id", id, "_NET_WM_STATE"});
        if (state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
            state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos)
            return true;
        auto size = [&](const Args& args) {
            std::string info = tool("xwininfo", args);
            auto field = [&](const std::string& name) {
                auto at = info.find(name);
                return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + name.size());
            };
            return std::pair<int, int>(field("Width: "), field("Height: "));
        };
        auto screen = size({"-root"}), window = size({"-id", id});
        return screen.first > 0 && window.first >= screen.first - 32 &&
               window.second >= screen.second - 96;
    }

    // The window's WM_STATE and _NET_WM_STATE, as xprop prints them.
    std::string states(const std::string& id) const
    {
        return xprop({"-id", id, "WM_STATE", "_NET_WM_STATE"});
    }

    // Whether the window's WM_STATE comes to read state ("Iconic",
    // "Normal"); props: its states as last read.
    bool reaches_state(const std::string& id, const std::string& state, std::string& props) const
    {
        return lt::eventually([&] {
            props = states(id);
            return props.find("window state: " + state) != std::string::npos;
        });
    }

    // The client windows whose name is exactly title.
    Args windows_named(const std::string& title) const
    {
        return lt::split(tool("xdotool", {"search", "--name", "^" + title + "$"}), '\n');
    }

    // What the server and the window manager are up to, for a failure's
    // report: a terminal that waits for its window to be mapped (st) starts
    // its command only once the window manager has taken the window in.
    std::string report() const
    {
        auto state = [](pid_t pid) {
            siginfo_t info = {};
            if (pid <= 0 || waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
                return std::string("not started");
            return info.si_pid == pid ? "ended with status " + std::to_string(info.si_status)
                                      : std::string("running");
        };
        return "\nX server: " + state(server_) + "\nwindow manager: " + state(wm_) +
               ", it said: " + lt::read_file(wm_log_) +
               "\nwindows shown: " + tool("xdotool", {"search", "--onlyvisible", "--name", "."}) +
               "\nwindows of any state: " + tool("xdotool", {"search", "--name", "."});
    }

    std::string display;

  private:
    pid_t server_ = -1, wm_ = -1;
    std::string xauthority_, wm_log_;
};

class X11Window : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string why = x_.start_in(dir_, auth_);
        if (!why.empty())
            GTEST_SKIP() << "no X server for these tests: " << why;
        dir_.mkdir("bin");
        dir_.mkdir("rec");
        std::string xterm = find_program("xterm");
        ASSERT_EQ(symlink(xterm.c_str(), dir_.at("bin/x-terminal-emulator").c_str()), 0);
    }

    // A program that tells whether it runs in a terminal, records its pid,
    // then waits for the test to let it go and exits with code.
    std::string program(int code, const std::string& before_wait = "")
    {
        std::string rec = dir_.at("rec/");
        return dos_path(dir_.script("prog.sh", "tty > '" + rec + "tty.tmp' 2>&1; mv '" + rec +
                                                   "tty.tmp' '" + rec + "tty'\n" + before_wait +
                                                   "echo $$ > '" + rec + "pid.tmp' && mv '" + rec +
                                                   "pid.tmp' '" + rec +
                                                   "pid'\n"
                                                   "i=0; while [ ! -e '" +
                                                   rec +
                                                   "release' ] && [ $i -lt 1200 ]; do\n"
                                                   "  sleep 0.05; i=$((i + 1)); done\n"
                                                   "exit " +
                                                   std::to_string(code) + "\n"));
    }

    lt::RunOptions options(bool with_display = true)
    {
        lt::RunOptions o;
        o.cwd = dir_.path();
        o.env["PATH"] = dir_.at("bin") + ":/usr/bin:/bin";
        o.env["XDG_RUNTIME_DIR"] = dir_.path();
        o.env["VELKDEBUG"] = "+process";
        if (with_display)
            o.env["DISPLAY"] = x_.display;
        o.timeout_seconds = 60;
        return o;
    }

    void release() { dir_.write("rec/release", "go"); }
    bool started() { return lt::wait_for_file(dir_.at("rec/pid"), 30); }
    std::string tty() { return lt::read_file(dir_.at("rec/tty")); }

    // The one window of that title, once it is there.
    std::string window(const std::string& title)
    {
        Args ids;
        lt::eventually([&] { return !(ids = x_.windows_named(title)).empty(); });
        return ids.size() == 1 ? ids[0] : "";
    }

    lt::TempDir dir_;
    std::string auth_;  // the server's cookie file, or none
    XServer x_;
};

// A launch running in the background, joined at the end of the test.
class Launch {
  public:
    Launch(const Args& args, const lt::RunOptions& o)
        : thread_([this, args, o] { result_ = lt::run_lanvo(args, o); })
    {
    }
    ~Launch()
    {
        if (thread_.joinable())
            thread_.join();
    }
    const lt::RunResult& result()
    {
        if (thread_.joinable())
            thread_.join();
        return result_;
    }

  private:
    lt::RunResult result_;
    std::thread thread_;
};

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(X11Window, AMaximizedWindowWithTheTitleRunsTheProgramAndHandsOnItsCode)
{
    Launch launch({"/wait", "\"Build Window\"", "/max", program(7)}, options());
    ASSERT_TRUE(started()) << launch.result().err;
    EXPECT_EQ(tty().rfind("/dev/pts/", 0), 0u) << tty();
    std::string id = window("Build Window");
    ASSERT_FALSE(id.empty());
    std::string props;
    EXPECT_TRUE(lt::eventually([&] {
        props = x_.xprop({"-id", id});
        return x_.maximized(id);
    })) << props
        << x_.tool("xwininfo", {"-id", id});
    EXPECT_TRUE(has(props, "_NET_WM_NAME(UTF8_STRING) = \"Build Window\"") ||
                has(props, "WM_NAME(STRING) = \"Build Window\""))
        << props;
    release();
    EXPECT_EQ(launch.result().exit_code, 7) << launch.result().err;
    EXPECT_TRUE(lt::eventually([&] { return x_.windows_named("Build Window").empty(); }));
}

TEST_F(X11Window, AMinimizedWindowIsIconic)
{
    Launch launch({"/wait", "\"Small\"", "/min", program(0)}, options());
    ASSERT_TRUE(started()) << launch.result().err;
    std::string id = window("Small");
    ASSERT_FALSE(id.empty());
    std::string props;
    EXPECT_TRUE(x_.reaches_state(id, "Iconic", props)) << props;
    EXPECT_FALSE(has(props, "_NET_WM_STATE_MAXIMIZED")) << props;
    release();
    EXPECT_EQ(launch.result().exit_code, 0);
}

TEST_F(X11Window, ANormalWindowIsNeitherMaximizedNorIconic)
{
    Launch launch({"/wait", "\"Plain\"", program(0)}, options());
    ASSERT_TRUE(started()) << launch.result().err;
    std::string id = window("Plain");
    ASSERT_FALSE(id.empty());
    std::string props;
    EXPECT_TRUE(x_.reaches_state(id, "Normal", props)) << props;
    EXPECT_FALSE(x_.maximized(id)) << props << x_.tool("xwininfo", {"-id", id});
    release();
    EXPECT_EQ(launch.result().exit_code, 0);
}

TEST_F(X11Window, AProgramEndedBySignalGivesItsNumberPlus128)
{
    auto r = lt::run_lanvo({"/wait", "\"Sig\"", program(0, "kill -TERM $$\n")}, options());
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.err;
    EXPECT_EQ(tty().rfind("/dev/pts/", 0), 0u) << tty();
}

// The forms of DISPLAY that name the local server all reach it.
TEST_F(X11Window, EachFormOfALocalDisplayIsReached)
{
    std::string number = x_.display.substr(1);
    for (const std::string& display : {":" + number + ".0", "unix:" + number}) {
        SCOPED_TRACE(display);
        std::filesystem::remove(dir_.at("rec/tty"));
        release();
        auto o = options();
        o.env["DISPLAY"] = display;
        auto r = lt::run_lanvo({"/wait", program(0)}, o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(has(r.err, ": reachable\n")) << r.err;
        EXPECT_EQ(tty().rfind("/dev/pts/", 0), 0u) << tty();
    }
}

TEST_F(X11Window, KillingTheWaitingLauncherEndsTheProgramInTheWindow)
{
    std::string rec = dir_.at("rec/launcher");
    std::string prog = program(0, lt::launcher_pid_script(rec));
    Launch launch({"/wait", "\"Killed\"", prog}, options());
    ASSERT_TRUE(started()) << launch.result().err;
    ASSERT_FALSE(window("Killed").empty());
    int launcher = std::stoi(lt::read_file(rec));
    int program_pid = std::stoi(lt::read_file(dir_.at("rec/pid")));
    ASSERT_GT(launcher, 1);
    kill(launcher, SIGKILL);
    EXPECT_EQ(launch.result().signal, SIGKILL);
    EXPECT_TRUE(lt::eventually([&] { return !lt::process_alive(program_pid); })) << program_pid;
    EXPECT_TRUE(lt::eventually([&] { return x_.windows_named("Killed").empty(); }));
    if (lt::process_alive(program_pid))
        kill(program_pid, SIGKILL);
}

TEST_F(X11Window, AClosedWindowEndsTheWaitWithAFailure)
{
    Launch launch({"/wait", "\"Closed\"", program(0)}, options());
    ASSERT_TRUE(started()) << launch.result().err;
    std::string id = window("Closed");
    ASSERT_FALSE(id.empty());
    x_.tool("xdotool", {"windowkill", id});
    const auto& r = launch.result();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "closed before the program's exit status was reported")) << r.err;
    EXPECT_TRUE(has(r.out, "failed: The process ended unexpectedly.\n")) << r.out;
}

// /b, and no DISPLAY at all, keep the program in the launcher's terminal
// with the X server right there.
TEST_F(X11Window, WithBOrWithoutDisplayTheProgramStaysInTheLaunchersTerminal)
{
    for (bool with_display : {true, false}) {
        SCOPED_TRACE(with_display ? "/b" : "no DISPLAY");
        std::filesystem::remove(dir_.at("rec/tty"));
        Args args = {"/wait", "\"Here\""};
        if (with_display)
            args.push_back("/b");
        args.push_back(program(5));
        release();
        auto r = lt::run_lanvo(args, options(with_display));
        EXPECT_EQ(r.exit_code, 5) << r.err;
        EXPECT_EQ(tty(), "not a tty\n");
        EXPECT_FALSE(has(r.err, "terminal argv")) << r.err;
        EXPECT_TRUE(x_.windows_named("Here").empty());
    }
}

TEST_F(X11Window, AWindowedProgramGetsNoTerminal)
{
#ifndef LANVO_WINDOWED_PROBE
    GTEST_SKIP() << "the windowed probe needs libX11's development files (libx11-dev)";
#else
    auto r = lt::run_lanvo({"/wait", "/unix", LANVO_WINDOWED_PROBE}, options());
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out, "windowed probe: display open, output not a terminal\n");
    EXPECT_FALSE(has(r.err, "terminal argv")) << r.err;
#endif
}

TEST_F(X11Window, ATerminalDesktopEntryOpensInAWindowNamedAfterIt)
{
    for (const char *d : {"dh/applications", "ch", "ds/mime"})
        dir_.mkdir(d);
    dir_.write("ds/mime/globs2", "50:application/x-lanvo-test:*.lvt\n");
    std::string prog = dir_.at("prog.sh");
    program(4);
    dir_.write("dh/applications/term.desktop",
               "[Desktop Entry]\nType=Application\nName=Entry Window\nExec=" + prog +
                   " %f\nMimeType=application/x-lanvo-test;\nTerminal=true\n");
    dir_.write("a.lvt", "x");
    auto o = options();
    lt::private_desktop(o, dir_.path());
    Launch launch({"/wait", "a.lvt"}, o);
    ASSERT_TRUE(started()) << launch.result().err;
    EXPECT_FALSE(window("Entry Window").empty());
    EXPECT_EQ(tty().rfind("/dev/pts/", 0), 0u) << tty();
    release();
    EXPECT_EQ(launch.result().exit_code, 4) << launch.result().err;
}

// A bare lanvo starts "cmd.exe", the user's shell, in a window of its own.
TEST_F(X11Window, ABareLanvoOpensAWindowWithTheShell)
{
    dir_.mkdir("shells");
    std::string rec = dir_.at("rec/");
    std::string shell =
        dir_.script("shells/myshell", "tty > '" + rec + "tty'\necho $$ > '" + rec +
                                          "pid'\n"
                                          "i=0; while [ ! -e '" +
                                          rec +
                                          "release' ] && [ $i -lt 1200 ]; do\n"
                                          "  sleep 0.05; i=$((i + 1)); done\nexit 6\n");
    auto o = options();
    o.env["SHELL"] = shell;
    o.env["PATH"] = dir_.at("bin") + ":" + dir_.at("shells") + ":/usr/bin:/bin";
    Launch launch({"/wait", "\"Shell\""}, o);
    ASSERT_TRUE(started()) << launch.result().err;
    EXPECT_FALSE(window("Shell").empty());
    EXPECT_EQ(tty().rfind("/dev/pts/", 0), 0u) << tty();
    release();
    EXPECT_EQ(launch.result().exit_code, 6) << launch.result().err;
}

// An Xauthority file of one MIT-MAGIC-COOKIE-1 entry: for every display
// (family wild), as a server reads it, or for display number of this host
// (family local, the host name), as xauth writes a client's.
std::string cookie_entry(unsigned family, const std::string& address, const std::string& number,
                         const std::string& cookie)
{
    std::string data;
    auto counted = [&](const std::string& field) {
        data += static_cast<char>(field.size() >> 8);
        data += static_cast<char>(field.size() & 0xff);
        data += field;
    };
    data += static_cast<char>(family >> 8);
    data += static_cast<char>(family & 0xff);
    counted(address);
    counted(number);
    counted("MIT-MAGIC-COOKIE-1");
    counted(cookie);
    return data;
}

const std::string test_cookie = "0123456789abcdef";

// A server that admits only the holders of its cookie.
class X11Refusing : public X11Window {
  protected:
    X11Refusing() { auth_ = dir_.write("server.auth", cookie_entry(65535, "", "", test_cookie)); }
};

// A server that refuses us is no window system: the program runs in the
// launcher's terminal and a warning says why. The cookie of the display,
// from $XAUTHORITY or else ~/.Xauthority, is what admits us, as it admits
// any X client.
TEST_F(X11Refusing, AServerThatRefusesUsIsNoWindowSystem)
{
    char host[256] = "";
    gethostname(host, sizeof(host) - 1);
    std::string number = x_.display.substr(1);
    std::string mine = cookie_entry(256, host, number, test_cookie);
    struct Case {
        const char *what;
        std::string xauthority;  // the file, "" for none; HOME holds the rest
        std::string home_file;   // ~/.Xauthority, "" for none
        bool admitted;
    };
    const Case cases[] = {
        {"no cookie", dir_.write("empty.auth", ""), "", false},
        {"a cookie of another display",
         dir_.write("other.auth", cookie_entry(256, host, number + "1", test_cookie)), "", false},
        {"a wrong cookie",
         dir_.write("wrong.auth", cookie_entry(256, host, number, "fedcba9876543210")), "", false},
        {"the display's cookie", dir_.write("mine.auth", mine), "", true},
        {"the display's cookie in ~/.Xauthority", "", mine, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir_.at("rec/tty"));
        std::filesystem::remove(dir_.at("rec/pid"));
        dir_.mkdir("home");
        std::filesystem::remove(dir_.at("home/.Xauthority"));
        if (!c.home_file.empty())
            dir_.write("home/.Xauthority", c.home_file, 0600);
        auto o = options();
        o.env["HOME"] = dir_.at("home");
        o.env["XAUTHORITY"] = c.xauthority.empty() ? std::optional<std::string>() : c.xauthority;
        release();
        auto r = lt::run_lanvo({"/wait", "\"Cookie\"", program(5)}, o);
        EXPECT_EQ(r.exit_code, 5) << r.err;
        EXPECT_EQ(tty().rfind("/dev/pts/", 0) == 0, c.admitted) << tty() << r.err;
        EXPECT_EQ(has(r.err, "does not accept us (refused: "), !c.admitted) << r.err;
        EXPECT_EQ(has(r.err, "terminal argv"), c.admitted) << r.err;
    }
}

// Real terminal emulators, each as x-terminal-emulator: the window bears
// the title however it begins, is maximized or iconic as asked (by the
// terminal's own option or by the helper through the window manager), and
// the program's exit code comes back.
class X11Terminal : public X11Window, public ::testing::WithParamInterface<const char *> {};

TEST_P(X11Terminal, ShowsTheTitleAndTheStateAndHandsOnTheCode)
{
    std::string path = find_program(GetParam());
    if (path.empty())
        GTEST_SKIP() << GetParam() << " is not installed (tools/install-deps.sh installs it)";
    std::filesystem::remove(dir_.at("bin/x-terminal-emulator"));
    ASSERT_EQ(symlink(path.c_str(), dir_.at("bin/x-terminal-emulator").c_str()), 0);
    // Single-instance terminals stay by themselves: no session bus.
    auto o = options();
    o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    o.env["VELKDEBUG"] = "warn+process";
    struct Case {
        std::string title;
        const char *show;
        int code;
    };
    const Case cases[] = {{"-e " + std::string(GetParam()), "/max", 7}, {"--", "/min", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " " + c.show);
        for (const char *f : {"rec/pid", "rec/release", "rec/tty"})
            std::filesystem::remove(dir_.at(f));
        // Each case gets a terminal of its own: a single-instance one
        // (lxterminal's server listens in the runtime folder) would hand the
        // next window to the server of the last, which may be closing then
        // and drop it.
        std::string runtime = dir_.mkdir("run" + std::string(c.show + 1));
        chmod(runtime.c_str(), 0700);
        o.env["XDG_RUNTIME_DIR"] = runtime;
        Launch launch({"/wait", "\"" + c.title + "\"", c.show, program(c.code)}, o);
        ASSERT_TRUE(started()) << launch.result().err << x_.report();
        EXPECT_EQ(tty().rfind("/dev/pts/", 0), 0u) << tty();
        std::string id = window(c.title);
        EXPECT_FALSE(id.empty()) << x_.tool("xdotool", {"search", "--name", "."})
                                 << launch.result().err;
        std::string props;
        bool in_state = !id.empty() && lt::eventually([&] {
            props = x_.states(id);
            return std::string(c.show) == "/max" ? x_.maximized(id)
                                                 : has(props, "window state: Iconic");
        });
        EXPECT_TRUE(in_state) << props;
        release();
        EXPECT_EQ(launch.result().exit_code, c.code) << launch.result().err;
        // When the terminal closes its window is its own affair: kitty, on a
        // loaded machine, takes its time.
    }
}

INSTANTIATE_TEST_SUITE_P(Each, X11Terminal,
                         ::testing::Values("xterm", "uxterm", "xfce4-terminal", "kitty",
                                           "alacritty", "terminator", "urxvt", "st", "lxterminal",
                                           "sakura", "qterminal"),
                         [](const ::testing::TestParamInfo<const char *>& param) {
                             std::string name = param.param;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

}  // namespace
