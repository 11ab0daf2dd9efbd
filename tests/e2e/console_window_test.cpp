// New consoles as terminal windows, end to end without a display server: a
// window system is a stand-in X server that accepts the connection set-up
// (or a listening socket that WAYLAND_DISPLAY names), and the
// terminal emulators are scripts under the names of the real ones that record
// the words they were started with and then run the command they were given
// (the console helper and its socket, always the last two words). So each
// test sees which terminal was chosen, with exactly which options, and that
// the program's exit status comes back through the helper.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_x11.h"
#include "process.h"
#include "run.h"

namespace {

using Args = std::vector<std::string>;

using lt::dos_path;

class ConsoleWindow : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_.mkdir("bin");
        dir_.mkdir("rec");
        wayland_ = std::make_unique<lt::Listener>(dir_.at("wl"));
        x_ = std::make_unique<lt::FakeXServer>(dir_.at("x0"), lt::FakeXServer::Answer::Accept);
    }

    // A terminal emulator under this name: it records its words, one a
    // line, then runs the helper with its socket, or does what body says.
    std::string terminal(const std::string& name, const std::string& body = "")
    {
        std::string rec = dir_.at("rec/terminal");
        return dir_.script("bin/" + name,
                           ": > '" + rec +
                               "'\n"
                               "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                               rec +
                               "'; done\n"
                               "eval \"helper=\\${$(($# - 1))} socket=\\${$#}\"\n" +
                               (body.empty() ? "exec \"$helper\" \"$socket\"\n" : body));
    }

    // x-terminal-emulator as Debian's alternatives make it: a link to the
    // program it names.
    void alternative(const std::string& target)
    {
        std::filesystem::remove(dir_.at("bin/x-terminal-emulator"));
        ASSERT_EQ(symlink(target.c_str(), dir_.at("bin/x-terminal-emulator").c_str()), 0);
    }

    // An xterm that is also the x-terminal-emulator found first along PATH,
    // before any of the machine's own.
    void xterm(const std::string& body = "") { alternative(terminal("xterm", body)); }

    // The program: records its pid and its parent's name, exits with code.
    std::string program(int code, const std::string& extra = "")
    {
        std::string rec = dir_.at("rec/program");
        return dos_path(dir_.script("prog.sh", "echo $$ > '" + rec +
                                                   ".pid'\nread -r parent < /proc/$PPID/comm\n"
                                                   "printf %s \"$parent\" > '" +
                                                   rec + ".parent'\n" + extra + "exit " +
                                                   std::to_string(code) + "\n"));
    }

    lt::RunOptions options(bool window_system = true, const std::string& path = "")
    {
        lt::RunOptions o;
        o.cwd = dir_.path();
        o.env["PATH"] = path.empty() ? dir_.at("bin") + ":/usr/bin:/bin" : path;
        o.env["VELKDEBUG"] = "+process";
        o.env["XDG_RUNTIME_DIR"] = dir_.path();
        o.env["WAYLAND_DISPLAY"] = std::nullopt;
        o.env["DISPLAY"] = std::nullopt;
        o.env["TERMINAL"] = std::nullopt;
        // No desktop entry of the machine's counts.
        o.env["XDG_DATA_HOME"] = dir_.at("dh");
        o.env["XDG_DATA_DIRS"] = dir_.at("ds");
        if (window_system)
            o.env["DISPLAY"] = x_display();
        o.timeout_seconds = 60;
        return o;
    }

    // The terminal's words after its own name.
    Args terminal_words()
    {
        Args words = lt::split(lt::read_file(dir_.at("rec/terminal")), '\n');
        if (!words.empty())
            words.erase(words.begin());
        return words;
    }

    bool terminal_ran() { return access(dir_.at("rec/terminal").c_str(), F_OK) == 0; }
    std::string parent_of_program() { return lt::read_file(dir_.at("rec/program.parent")); }

    lt::TempDir dir_;
    // The stand-in X server's display: its socket's path before the colon.
    std::string x_display() { return dir_.at("x0") + ":0"; }

    std::unique_ptr<lt::Listener> wayland_;
    std::unique_ptr<lt::FakeXServer> x_;
};

// How a known terminal is started: its title option (empty: the helper
// sets the title), its state options (empty: the helper asks the window
// manager), the words before the command, and whether the command is one
// sh-quoted string rather than separate words.
struct TerminalKind {
    const char *name;
    std::function<Args(const std::string&)> title;
    Args maximized, minimized, command;
    bool command_string = false;
    bool wayland_only = false;
};

Args attached(const char *option, const std::string& title)
{
    return {option + title};
}

const std::vector<TerminalKind>& terminal_kinds()
{
    auto dash_t = [](const std::string& t) { return Args{"-T", t}; };
    auto title_eq = [](const std::string& t) { return attached("--title=", t); };
    auto none = [](const std::string&) { return Args{}; };
    static const std::vector<TerminalKind> kinds = {
        {"xterm", dash_t, {"-maximized"}, {"-iconic"}, {"-e"}},
        {"lxterm", dash_t, {"-maximized"}, {"-iconic"}, {"-e"}},
        {"uxterm", dash_t, {"-maximized"}, {"-iconic"}, {"-e"}},
        {"koi8rxterm", dash_t, {"-maximized"}, {"-iconic"}, {"-e"}},
        {"gnome-terminal", title_eq, {"--maximize"}, {}, {"--"}},
        {"konsole",
         [](const std::string& t) {
             return Args{"-p", "tabtitle=" + t};
         },
         {},
         {},
         {"-e"}},
        {"xfce4-terminal", title_eq, {"--maximize"}, {"--minimize"}, {"-x"}},
        {"mate-terminal", title_eq, {"--maximize"}, {}, {"-x"}},
        {"lxterminal", title_eq, {}, {}, {"-e"}},
        {"qterminal", none, {}, {}, {"-e"}},
        // Its option parser drops a value of exactly "--".
        {"terminator",
         [](const std::string& t) { return t == "--" ? Args{} : attached("--title=", t); },
         {"--maximize"},
         {},
         {"-x"}},
        {"tilix", title_eq, {"--maximize"}, {"--minimize"}, {"-e"}, true},
        {"sakura", title_eq, {"--maximize"}, {}, {"-x"}, true},
        {"terminology", title_eq, {"--maximized"}, {"--iconic"}, {"-e"}},
        {"urxvt", dash_t, {}, {"-iconic"}, {"-e"}},
        {"rxvt-unicode", dash_t, {}, {"-iconic"}, {"-e"}},
        {"st",
         [](const std::string& t) {
             return Args{"-t", t};
         },
         {},
         {},
         {"-e"}},
        {"stterm",
         [](const std::string& t) {
             return Args{"-t", t};
         },
         {},
         {},
         {"-e"}},
        {"kitty", title_eq, {"--start-as=maximized"}, {"--start-as=minimized"}, {}},
        {"alacritty", title_eq, {"-o", "window.startup_mode=Maximized"}, {}, {"-e"}},
        {"foot", title_eq, {"--maximized"}, {}, {}, false, true},
        {"cool-retro-term", none, {}, {}, {"-e"}},
    };
    return kinds;
}

std::string sh_quoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Each known terminal, alone along PATH, gets the title as one word that it
// cannot read as an option (whatever the title looks like), its own state
// options, and the helper and its socket as the command; the status of the
// program comes back through the helper.
TEST_F(ConsoleWindow, EachKnownTerminalGetsItsOwnOptions)
{
    struct Launch {
        std::string title;
        const char *show;  // a lanvo option, or "" for a normal window
    };
    const Launch launches[] = {
        {"--", ""},
        {"-x", "/max"},
        {"-e", "/min"},
        {"-leading dash", ""},
        {std::string(10000, 't'), ""},
    };
    std::string prog = program(5);
    for (const auto& kind : terminal_kinds()) {
        for (const auto& launch : launches) {
            SCOPED_TRACE(std::string(kind.name) + " " + launch.title.substr(0, 20) + " " +
                         launch.show);
            std::filesystem::remove_all(dir_.at("bin"));
            std::filesystem::remove(dir_.at("rec/terminal"));
            dir_.mkdir("bin");
            std::string path =
                terminal(kind.name, kind.command_string ? "eval \"exec ${socket}\"\n" : "");
            Args args = {"/wait", "\"" + launch.title + "\""};
            if (*launch.show)
                args.push_back(launch.show);
            args.push_back(prog);
            // Only this terminal along PATH: found as the first known one.
            auto o = options(!kind.wayland_only, dir_.at("bin"));
            if (kind.wayland_only)
                o.env["WAYLAND_DISPLAY"] = dir_.at("wl");
            auto r = lt::run_lanvo(args, o);
            EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
            Args expected = kind.title(launch.title);
            Args state = std::string(launch.show) == "/max"   ? kind.maximized
                         : std::string(launch.show) == "/min" ? kind.minimized
                                                              : Args{};
            expected.insert(expected.end(), state.begin(), state.end());
            expected.insert(expected.end(), kind.command.begin(), kind.command.end());
            Args words = terminal_words();
            ASSERT_GE(words.size(), 1u) << r.err;
            std::string socket = kind.command_string ? "" : words.back();
            if (kind.command_string)
                expected.push_back(sh_quoted(lt::console_helper_path()) + " " +
                                   words.back().substr(words.back().rfind(' ') == std::string::npos
                                                           ? 0
                                                           : words.back().rfind(' ') + 1));
            else {
                expected.push_back(lt::console_helper_path());
                expected.push_back(socket);
            }
            EXPECT_EQ(words, expected) << r.err;
            EXPECT_NE(r.err.find("terminal \"" + path + "\" (" + kind.name + ")\n"),
                      std::string::npos)
                << r.err;
            bool by_helper = *launch.show && state.empty();
            EXPECT_EQ(r.err.find("asked of the window manager") != std::string::npos,
                      by_helper && !kind.wayland_only)
                << r.err;
            EXPECT_EQ(r.err.find("not applied") != std::string::npos, by_helper && kind.wayland_only)
                << r.err;
            EXPECT_EQ(r.err.find("the title set by the helper") != std::string::npos,
                      kind.title(launch.title).empty())
                << r.err;
            EXPECT_EQ(parent_of_program(), "lanvo-console");
        }
    }
}

// x-terminal-emulator comes first, resolved to the known terminal it names,
// which is run as itself with its own options (terminator takes a command
// after -e only when called as x-terminal-emulator); a Debian wrapper is
// passed by for the terminal beside it; one that is not known is run by the
// link's own name with the Debian policy's options, and a trace says that
// the state was asked of the window manager.
TEST_F(ConsoleWindow, TheAlternativeIsResolvedAndAnUnknownOneGetsThePolicyOptions)
{
    std::string prog = program(0);
    xterm();
    std::string terminator = terminal("terminator");
    alternative(terminator);
    auto r = lt::run_lanvo({"/wait", "\"T\"", "/max", prog}, options());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(terminal_words(), (Args{"--title=T", "--maximize", "-x", lt::console_helper_path(),
                                      terminal_words().back()}));
    EXPECT_NE(r.err.find("terminal \"" + terminator + "\" (terminator)\n"), std::string::npos)
        << r.err;

    // mate-terminal.wrapper, beside mate-terminal.
    std::string mate = terminal("mate-terminal");
    std::string wrapper = terminal("mate-terminal.wrapper", "exit 9\n");
    alternative(wrapper);
    r = lt::run_lanvo({"/wait", "\"--\"", prog}, options());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(terminal_words(),
              (Args{"--title=--", "-x", lt::console_helper_path(), terminal_words().back()}));
    EXPECT_NE(r.err.find("terminal \"" + mate + "\" (mate-terminal)\n"), std::string::npos)
        << r.err;

    std::string mine = terminal("myterm");
    alternative(mine);
    std::string link = dir_.at("bin/x-terminal-emulator");
    r = lt::run_lanvo({"/wait", "\"T\"", "/max", prog}, options());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    Args words = lt::split(lt::read_file(dir_.at("rec/terminal")), '\n');
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(Args(words.begin(), words.begin() + 4), (Args{link, "-T", "T", "-e"}));
    EXPECT_NE(r.err.find("terminal \"" + link +
                         "\" (unknown): show state 3 asked of the window "
                         "manager"),
              std::string::npos)
        << r.err;
    // Without a title the window is named after the program.
    r = lt::run_lanvo({"/wait", prog}, options());
    EXPECT_EQ(terminal_words()[1], dir_.at("prog.sh"));
}

// $TERMINAL, by name or path, comes before x-terminal-emulator; one that
// cannot be executed is passed over with a warning, as is an
// x-terminal-emulator that cannot.
TEST_F(ConsoleWindow, TerminalNamedByTheUserComesFirst)
{
    std::string prog = program(0);
    xterm();
    std::string kitty = terminal("kitty");
    std::string mine = terminal("myterm");
    auto o = options();
    o.env["VELKDEBUG"] = "warn+process";
    for (const std::string& chosen : {std::string("kitty"), kitty}) {
        SCOPED_TRACE(chosen);
        o.env["TERMINAL"] = chosen;
        auto r = lt::run_lanvo({"/wait", "\"T\"", prog}, o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(terminal_words(),
                  (Args{"--title=T", lt::console_helper_path(), terminal_words().back()}));
    }
    o.env["TERMINAL"] = "myterm";
    auto r = lt::run_lanvo({"/wait", "\"T\"", prog}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lt::read_file(dir_.at("rec/terminal")).substr(0, mine.size() + 1), mine + "\n");

    std::string broken = dir_.write("bin/notexec", "#!/bin/sh\nexit 0\n", 0644);
    o.env["TERMINAL"] = broken;
    r = lt::run_lanvo({"/wait", "\"T\"", prog}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("terminal \"" + broken + "\" (from \"" + broken +
                         "\") cannot be executed: passed over"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(terminal_words(),
              (Args{"-T", "T", "-e", lt::console_helper_path(), terminal_words().back()}));

    // Nothing executable at all: the program shares this terminal.
    alternative(broken);
    o.env["PATH"] = dir_.at("bin");
    std::filesystem::remove(dir_.at("bin/xterm"));
    std::filesystem::remove(dir_.at("bin/kitty"));
    std::filesystem::remove(dir_.at("bin/myterm"));
    std::filesystem::remove(dir_.at("rec/terminal"));
    r = lt::run_lanvo({"/wait", "\"T\"", prog}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(terminal_ran());
    EXPECT_NE(r.err.find("no terminal emulator found"), std::string::npos) << r.err;
}

// With only a Wayland display, the terminal is one that speaks Wayland: an
// X-only alternative and X-only terminals along PATH are passed over.
TEST_F(ConsoleWindow, OnWaylandATerminalThatSpeaksItIsChosen)
{
    std::string prog = program(0);
    xterm();
    terminal("urxvt");
    std::string foot = terminal("foot");
    auto o = options(false, dir_.at("bin"));
    o.env["WAYLAND_DISPLAY"] = dir_.at("wl");
    auto r = lt::run_lanvo({"/wait", "\"W\"", "/max", prog}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(terminal_words(), (Args{"--title=W", "--maximized", lt::console_helper_path(),
                                      terminal_words().back()}));
    EXPECT_NE(r.err.find("terminal \"" + foot + "\" (foot)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(xterm) passed over: it cannot open a window on this display"),
              std::string::npos)
        << r.err;
    // /min has no option in foot, and no window manager to ask.
    r = lt::run_lanvo({"/wait", "\"W\"", "/min", prog}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("(foot): show state 2 not applied"), std::string::npos) << r.err;
    // With X there too, the alternative is used.
    o.env["DISPLAY"] = x_display();
    r = lt::run_lanvo({"/wait", "\"W\"", prog}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(terminal_words()[0], "-T");
}

// The channel is an abstract socket: nothing of it stands in any folder, so
// nothing there can be moved or replaced by somebody else and nothing is
// left to remove. The helper takes no other kind of name.
TEST_F(ConsoleWindow, TheChannelHasNoNameInAnyFolder)
{
    std::string seen = dir_.at("rec/runtime");
    dir_.mkdir("tmp");
    xterm("ls -A '" + dir_.path() + "' '" + dir_.at("tmp") + "' > '" + seen +
          "'\nexec \"$helper\" \"$socket\"\n");
    auto o = options(true, dir_.at("bin") + ":/usr/bin:/bin");
    o.env["TMPDIR"] = dir_.at("tmp");
    for (bool runtime_dir : {true, false}) {
        SCOPED_TRACE(runtime_dir ? "XDG_RUNTIME_DIR set" : "no XDG_RUNTIME_DIR");
        if (!runtime_dir)
            o.env["XDG_RUNTIME_DIR"] = std::nullopt;
        auto r = lt::run_lanvo({"/wait", program(0)}, o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string channel = terminal_words().back();
        EXPECT_EQ(channel.rfind("@lanvo-console-", 0), 0u) << channel;
        EXPECT_EQ(channel.size(), 15u + 32u) << channel;
        EXPECT_EQ(lt::read_file(seen).find("lanvo-console"), std::string::npos)
            << lt::read_file(seen);
        EXPECT_EQ(lt::entries(dir_.at("tmp")), std::vector<std::string>{});
    }
    // The helper takes only a channel's name, never a path.
    auto h = lt::run({lt::console_helper_path(), dir_.at("s")});
    EXPECT_EQ(h.exit_code, 125);
    EXPECT_NE(h.err.find(dir_.at("s") + ": Invalid argument"), std::string::npos) << h.err;
}

// Exit codes through the window: the program's own, 128 + n for signal n.
TEST_F(ConsoleWindow, ExitCodesComeBackThroughTheHelper)
{
    xterm();
    std::string quits = dos_path(dir_.script("quits.sh", "exit 42\n"));
    std::string killed = dos_path(dir_.script("killed.sh", "kill -TERM $$\nsleep 5\n"));
    auto o = options(true, dir_.at("bin") + ":/usr/bin:/bin");
    EXPECT_EQ(lt::run_lanvo({"/wait", quits}, o).exit_code, 42);
    EXPECT_EQ(lt::run_lanvo({"/wait", killed}, o).exit_code, 128 + SIGTERM);
    // Without /wait the launcher ends at once with 0, the program started;
    // the window holds none of the launcher's streams, so a reader of its
    // output is not kept waiting for the window.
    std::string pid_file = dir_.at("rec/lingers.pid");
    std::string lingers = dos_path(dir_.script(
        "lingers.sh", "echo $$ > '" + pid_file + "'\necho in the window\nexec sleep 30\n"));
    auto quick = o;
    quick.timeout_seconds = 15;
    auto r = lt::run_lanvo({lingers}, quick);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(terminal_ran());
    if (lt::wait_for_file(pid_file, 10))
        kill(std::stoi(lt::read_file(pid_file)), SIGKILL);
}

// The program's pid is the one the process handle reports, and a program
// that cannot be started fails the creation as it would anywhere.
TEST_F(ConsoleWindow, FailuresToStartAreReportedAsAnywhere)
{
    xterm();
    auto o = options(true, dir_.at("bin") + ":/usr/bin:/bin");
    std::string bad_interpreter =
        dos_path(dir_.write("bad.sh", "#!/nonexistent/interpreter\n", 0755));
    auto r = lt::run_lanvo({"/wait", bad_interpreter}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind("Application could not be started", 0), 0u) << r.out;
    // Started by the helper, the script still reads as one that this system
    // cannot run, not as a missing file.
    EXPECT_NE(r.out.find(bad_interpreter + " is not a program that this system can run."),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(terminal_ran());
    // A bad working directory is the directory error.
    r = lt::run_lanvo({"/wait", "/d", dir_.at("missing"), program(0)}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("The directory name is not valid."), std::string::npos) << r.out;
}

// The working directory and the priority class reach the program in the
// window, not the terminal emulator.
TEST_F(ConsoleWindow, DirectoryAndPriorityReachTheProgramInTheWindow)
{
    std::string rec = dir_.at("rec/where");
    xterm("pwd > '" + dir_.at("rec/terminal.where") +
          "'\nset -- $(cat /proc/$$/stat)\n"
          "echo \"${19}\" >> '" +
          dir_.at("rec/terminal.where") +
          "'\n"
          "exec \"$helper\" \"$socket\"\n");
    dir_.mkdir("work dir");
    std::string prog = dos_path(dir_.script(
        "where.sh",
        "pwd > '" + rec + "'\nset -- $(cat /proc/$$/stat)\necho \"${19}\" >> '" + rec + "'\n"));
    auto r = lt::run_lanvo({"/wait", "/low", "/d", dir_.at("work dir"), prog},
                           options(true, dir_.at("bin") + ":/usr/bin:/bin"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lt::read_file(rec), dir_.at("work dir") + "\n19\n");
    // The terminal runs as we do.
    EXPECT_EQ(lt::read_file(dir_.at("rec/terminal.where")),
              dir_.path() + "\n" + std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n");
}

// A terminal that hands the window to a server of its own ends at once, and
// its command runs later, from elsewhere: the launcher waits for the helper
// all the same, and the exit status comes back.
TEST_F(ConsoleWindow, ATerminalThatHandsOverToAServerIsWaitedFor)
{
    xterm("( sleep 0.5; exec \"$helper\" \"$socket\" ) </dev/null >/dev/null 2>&1 &\nexit 0\n");
    auto r =
        lt::run_lanvo({"/wait", program(12)}, options(true, dir_.at("bin") + ":/usr/bin:/bin"));
    EXPECT_EQ(r.exit_code, 12) << r.err;
    EXPECT_EQ(parent_of_program(), "lanvo-console");
}

// A terminal that fails before it starts the helper is started once more,
// on the same channel: one that fails at its first start only (terminator
// dies when a process of the machine ends while it looks at them all) runs
// the program, and the launcher says what happened; one that fails every
// time is started twice, no more, and fails the launch.
TEST_F(ConsoleWindow, ATerminalThatFailsBeforeTheHelperIsStartedOnceMore)
{
    auto o = options(true, dir_.at("bin") + ":/usr/bin:/bin");
    std::string xterm_path = dir_.at("bin/xterm"), starts = dir_.at("rec/starts");
    const std::string crash = "FileNotFoundError: No such file or directory: '/proc/9/stat'";
    struct Case {
        const char *what;
        const char *fails;  // the shell test for a failing start; n counts the starts
        int exit_code;
        const char *starts;
    };
    const Case cases[] = {
        {"the first start fails", "[ $n -eq 1 ]", 9, "1\n2\n"},
        {"every start fails", "true", 1, "1\n2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(starts);
        std::filesystem::remove(dir_.at("rec/program.pid"));
        xterm("n=1; [ -e '" + starts + "' ] && n=$(($(wc -l < '" + starts +
              "') + 1))\necho $n >> '" + starts + "'\nif " + c.fails + "; then\n" + "  echo \"" +
              crash +
              "\" >&2\n  echo 'NoSuchProcess: process no longer exists' >&2\n"
              "  exit 1\nfi\nexec \"$helper\" \"$socket\"\n");
        auto r = lt::run_lanvo({"/wait", program(9)}, o);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(lt::read_file(starts), c.starts);
        const std::string said =
            "the terminal ended with status 1 before it started the program: \"" + xterm_path +
            "\" said \"" + crash + "\"";
        EXPECT_NE(r.err.find(said + "; it is started once more\n"), std::string::npos) << r.err;
        bool program_ran = c.exit_code == 9;
        EXPECT_EQ(r.err.find(said + "\n") == std::string::npos, program_ran) << r.err;
        EXPECT_EQ(std::filesystem::exists(dir_.at("rec/program.pid")), program_ran);
    }
}

// A terminal that fails, or a helper that is gone before it reports, ends
// the wait with a failure: never a hang, never 0.
TEST_F(ConsoleWindow, AHelperThatCannotReportIsAFailure)
{
    auto o = options(true, dir_.at("bin") + ":/usr/bin:/bin");
    // Which terminal failed, and its last words, are in the report's trace.
    std::string xterm_path = dir_.at("bin/xterm");
    xterm("echo 'starting' >&2\necho \"xterm: Xt error: Can't open display: :9\" >&2\n"
          "echo 'goodbye' >&2\necho >&2\nexit 3\n");
    auto r = lt::run_lanvo({"/wait", program(0)}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out.rfind("Application could not be started", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("the terminal ended with status 3 before it started the program: \"" +
                         xterm_path + "\" said \"xterm: Xt error: Can't open display: :9\"\n"),
              std::string::npos)
        << r.err;
    // Without a line that speaks of a failure, the last one.
    xterm("echo 'starting' >&2\necho 'goodbye' >&2\nexit 4\n");
    r = lt::run_lanvo({"/wait", program(0)}, o);
    EXPECT_NE(r.err.find("status 4 before it started the program: \"" + xterm_path +
                         "\" said \"goodbye\"\n"),
              std::string::npos)
        << r.err;
    // One that dies of a signal says so by its status, with nothing said.
    xterm("kill -KILL $$\n");
    r = lt::run_lanvo({"/wait", program(0)}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("the terminal ended with status 137 before it started the program: \"" +
                         xterm_path + "\" said \"\"\n"),
              std::string::npos)
        << r.err;

    // The helper killed while the program runs: the window closed. It has
    // reported the start once it watches the program and the channel (poll
    // or ppoll); the program can write its pid before that report is sent.
    std::string pid_file = dir_.at("rec/program.pid");
    xterm("\"$helper\" \"$socket\" & h=$!\n"
          "while [ ! -s '" +
          pid_file +
          "' ]; do sleep 0.05; done\n"
          "until read -r call rest < /proc/$h/syscall &&\n"
          "      { [ \"$call\" = 7 ] || [ \"$call\" = 271 ]; }; do sleep 0.05; done\n"
          "kill -KILL $h\n");
    r = lt::run_lanvo({"/wait", program(0, "sleep 2\n")}, o);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find("closed before the program's exit status was reported"), std::string::npos)
        << r.err;
    // Reported as any failure, so that it cannot pass for the program's own 1.
    EXPECT_EQ(r.out, "Application could not be started, or no application associated with the "
                     "specified file.\nShellExecuteEx failed: The process ended unexpectedly.\n\n");
}

// What the launcher's caller ignores stays ignored in the program in a window
// (as with nohup), exactly as in a program started in the launcher's own
// terminal; what the helper changes for itself (the terminal's keys ignored,
// an ignored SIGCHLD made the default) goes back to what it was given.
TEST_F(ConsoleWindow, TheProgramInAWindowGetsTheDispositionsTheLauncherInherited)
{
    struct Case {
        const char *what;
        std::string ignored;  // signal names for perl's %SIG, comma-separated
        std::string status;   // the program's SigIgn line
    };
    const Case cases[] = {
        {"nothing ignored", "", "SigIgn:\t0000000000000000\n"},
        {"hang-up ignored, as under nohup", "HUP", "SigIgn:\t0000000000000001\n"},
        {"the terminal's keys and the user signals ignored", "INT,QUIT,TSTP,TTIN,TTOU,HUP,USR1",
         "SigIgn:\t0000000000380207\n"},
        {"SIGCHLD ignored", "CHLD", "SigIgn:\t0000000000010000\n"},
        {"SIGPIPE and SIGTERM ignored", "PIPE,TERM", "SigIgn:\t0000000000005000\n"},
    };
    // Every other signal as the default, whatever the test runner ignores.
    const char *set_up = "$SIG{$_} = 'DEFAULT' for keys %SIG;"
                         "$SIG{$_} = 'IGNORE' for grep length, split /,/, shift;"
                         "exec @ARGV or exit 99";
    // The terminal and the program are bash scripts: dash sets an ignored
    // SIGCHLD back to the default, bash leaves every disposition as it is.
    std::string rec = dir_.at("rec/terminal");
    alternative(dir_.write("bin/xterm",
                           "#!/bin/bash\necho \"$0\" > '" + rec +
                               "'\n"
                               "exec \"${@: -2:1}\" \"${@: -1}\"\n",
                           0755));
    std::string seen = dir_.at("rec/ignored");
    std::string prog = dos_path(
        dir_.write("ignored.sh",
                   "#!/bin/bash\nexec grep '^SigIgn:' /proc/self/status > '" + seen + "'\n", 0755));
    for (const auto& c : cases) {
        for (bool window : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (window ? ", in a window" : ", in this terminal"));
            std::filesystem::remove(seen);
            std::filesystem::remove(dir_.at("rec/terminal"));
            // lanvo itself, never under a memory checker: valgrind keeps
            // dispositions of its own and hands on no ignored SIGCHLD.
            auto r = lt::run(
                {"/usr/bin/perl", "-e", set_up, c.ignored, lt::lanvo_binary(), "/wait", prog},
                options(window, dir_.at("bin") + ":/usr/bin:/bin"));
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(terminal_ran(), window) << r.err;
            EXPECT_EQ(lt::read_file(seen), c.status);
        }
    }
}

// A terminal that ends before the helper reports is a process that ended
// unexpectedly, and the report says so in the user's language.
TEST_F(ConsoleWindow, ATerminalThatFailsIsReportedInTheUsersLanguage)
{
    struct Case {
        const char *lang;
        std::string line;  // the report's second line
    };
    const Case cases[] = {
        {"C", "ShellExecuteEx failed: The process ended unexpectedly.\n"},
        {"de_DE.UTF-8",
         "ShellExecuteEx ist fehlgeschlagen: Der Prozess wurde unerwartet beendet.\n"},
        {"ja_JP.UTF-8", "ShellExecuteEx が失敗しました: プロセスが予期せず終了しました。\n"},
        {"ru_RU.UTF-8", "Ошибка ShellExecuteEx: Процесс неожиданно завершился.\n"},
        {"pt_BR.UTF-8", "ShellExecuteEx falhou: O processo foi encerrado inesperadamente.\n"},
        {"zh_TW.UTF-8", "ShellExecuteEx 失敗: 處理程序意外結束。\n"},
        // Hebrew reports read in English, the system text too.
        {"he_IL.UTF-8", "ShellExecuteEx failed: The process ended unexpectedly.\n"},
    };
    xterm("exit 3\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        auto o = options(true, dir_.at("bin") + ":/usr/bin:/bin");
        o.env["LANG"] = c.lang;
        auto r = lt::run_lanvo({"/wait", program(0)}, o);
        EXPECT_EQ(r.exit_code, 1);
        auto lines = lt::split(r.out, '\n');
        ASSERT_GE(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[1] + "\n", c.line) << r.out;
    }
}

// Killing the waiting launcher, SIGKILL too, ends the program in the window.
TEST_F(ConsoleWindow, KillingTheLauncherEndsTheProgram)
{
    xterm();
    std::string rec = dir_.at("rec/launcher.pid");
    // The launcher is the first "lanvo" above the program.
    std::string prog = program(0, lt::launcher_pid_script(rec) + "exec sleep 60\n");
    auto o = options(true, dir_.at("bin") + ":/usr/bin:/bin");
    lt::RunResult result;
    std::thread launcher([&] { result = lt::run_lanvo({"/wait", prog}, o); });
    bool started = lt::wait_for_file(rec, 20) && lt::wait_for_file(dir_.at("rec/program.pid"), 20);
    int launcher_pid = started ? std::stoi(lt::read_file(rec)) : 0;
    int program_pid = started ? std::stoi(lt::read_file(dir_.at("rec/program.pid"))) : 0;
    // Killed once it has handed the program to its job: a launcher killed
    // before that leaves its program running, here as anywhere.
    bool joined = started && lt::eventually([&] { return lt::keeper_holding(program_pid) != 0; });
    if (launcher_pid > 1)
        kill(launcher_pid, SIGKILL);
    launcher.join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(joined) << "the program never joined a job";
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_TRUE(lt::eventually([&] { return !lt::process_alive(program_pid); }, 20));
    if (lt::process_alive(program_pid))
        kill(program_pid, SIGKILL);
}

// Without a reachable window system, with /b, or through /exec (no console
// of its own), the program shares the launcher's terminal as always.
TEST_F(ConsoleWindow, WithoutAWindowSystemOrWithBTheProgramSharesTheTerminal)
{
    xterm();
    std::string prog = dos_path(dir_.script("say.sh", "echo \"said $1\"\nexit 6\n"));
    struct Case {
        const char *what;
        Args args;
        std::map<std::string, std::optional<std::string>> env;
    };
    const Case cases[] = {
        {"no window system", {"/wait", prog, "x"}, {{"DISPLAY", std::nullopt}}},
        {"a Wayland socket nobody listens on",
         {"/wait", prog, "x"},
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", dir_.at("nobody")}}},
        {"an X display nobody serves",
         {"/wait", prog, "x"},
         {{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", ":59999"}}},
        {"an empty DISPLAY",
         {"/wait", prog, "x"},
         {{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", ""}}},
        {"/b", {"/b", "/wait", prog, "x"}, {}},
        {"/exec", {"/exec", prog, "x"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir_.at("rec/terminal"));
        auto o = options();
        for (const auto& [name, value] : c.env)
            o.env[name] = value;
        auto r = lt::run_lanvo(c.args, o);
        EXPECT_EQ(r.exit_code, 6) << r.err;
        EXPECT_EQ(r.out, "said x\n");
        EXPECT_FALSE(terminal_ran());
    }
}

// A window system without any terminal emulator along PATH: the program
// shares the launcher's terminal, and a warning says why.
TEST_F(ConsoleWindow, WithoutATerminalEmulatorTheProgramSharesTheTerminal)
{
    std::string prog = dos_path(dir_.script("say.sh", "echo said\nexit 6\n"));
    auto o = options(true, dir_.at("bin"));
    o.env["VELKDEBUG"] = "warn+process";
    auto r = lt::run_lanvo({"/wait", prog}, o);
    EXPECT_EQ(r.exit_code, 6) << r.err;
    EXPECT_EQ(r.out, "said\n");
    EXPECT_NE(r.err.find("no terminal emulator found: new consoles share this terminal"),
              std::string::npos)
        << r.err;
}

// A console program started through the shell gets a window unless
// SEE_MASK_NO_CONSOLE is set; a program with a window of its own never does.
TEST_F(ConsoleWindow, ShellExecutionOpensAWindowForAConsoleProgram)
{
    xterm();
    dir_.script("bin/tool", "echo $$ > '" + dir_.at("rec/tool.pid") + "'\nexit 4\n");
    // A bare name that the launcher's search does not find (a PATH too long
    // for its buffer leaves it the current folder) but the shell does, by the
    // same rules along the whole PATH. The title is for direct creation
    // only: the window is named after the program.
    auto o = options();
    o.env["PATH"] = *o.env["PATH"] + ":/" + std::string(8200, 'p');
    o.env["PATHEXT"] = ".COM;.EXE;";
    o.env["VELKDEBUG"] = "+process,+shell";
    auto r = lt::run_lanvo({"/wait", "\"Tool\"", "tool"}, o);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    ASSERT_TRUE(terminal_ran()) << r.err;
    Args words = terminal_words();
    EXPECT_EQ(words[0], "-T");
    EXPECT_EQ(words[1], dir_.at("bin/tool"));
    EXPECT_NE(r.err.find(" program \"" + dir_.at("bin/tool") + "\"\n"), std::string::npos) << r.err;
}

// A desktop entry with Terminal=true runs in a terminal window named after
// the entry when there is a window system. Without one it could only use
// lanvo's own terminal, and here lanvo has none: the entry is passed over
// (shell_choice_test has it running in lanvo's terminal).
TEST_F(ConsoleWindow, ATerminalEntryOpensInAWindow)
{
    xterm();
    for (const char *d : {"dh/applications", "ch", "ds/mime"})
        dir_.mkdir(d);
    dir_.write("ds/mime/globs2", "50:application/x-lanvo-test:*.lvt\n");
    std::string rec = dir_.at("rec/app.args");
    dir_.script("bin/term-app",
                "printf '%s\\n' \"$@\" > '" + rec + "'\necho from the app\nexit 3\n");
    dir_.write("dh/applications/term.desktop",
               "[Desktop Entry]\nType=Application\nName=Term App\nExec=term-app %f\n"
               "MimeType=application/x-lanvo-test;\nTerminal=true\n");
    std::string doc = dir_.write("a.lvt", "x");
    auto o = options();
    lt::private_desktop(o, dir_.path());
    o.env["VELKDEBUG"] = "+process,+shell";
    auto r = lt::run_lanvo({"/wait", "a.lvt"}, o);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    ASSERT_TRUE(terminal_ran()) << r.err;
    Args words = terminal_words();
    EXPECT_EQ(Args(words.begin(), words.begin() + 3), (Args{"-T", "Term App", "-e"}));
    EXPECT_EQ(lt::read_file(rec), doc + "\n");
    EXPECT_NE(r.err.find(", in a terminal window"), std::string::npos) << r.err;

    std::filesystem::remove(dir_.at("rec/terminal"));
    std::filesystem::remove(rec);
    o.env["DISPLAY"] = std::nullopt;
    o.env["PATHEXT"] = "";
    r = lt::run_lanvo({"/wait", "a.lvt"}, o);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("No application is associated with"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("\"term.desktop\" passed over: Terminal=true without a terminal"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(rec));
    EXPECT_FALSE(terminal_ran());
}

// "cmd.exe", the program lanvo starts when it is given none, is the user's
// shell: $SHELL, else /bin/sh, found in the shell's own folder along PATH.
TEST_F(ConsoleWindow, CmdExeIsTheUsersShell)
{
    dir_.mkdir("shells");
    std::string shell = dir_.script("shells/myshell", "echo \"my shell $#\"\nread -r line\n"
                                                      "echo \"read $line\"\nexit 9\n");
    auto o = options(false, dir_.at("bin") + ":" + dir_.at("shells") + ":/usr/bin:/bin");
    o.env["SHELL"] = shell;
    o.stdin_data = "hello\n";
    auto r = lt::run_lanvo({"/wait"}, o);
    EXPECT_EQ(r.exit_code, 9) << r.out << r.err;
    EXPECT_EQ(r.out, "my shell 0\nread hello\n");
    // Named as the launcher would name it, in any case.
    r = lt::run_lanvo({"/wait", "CMD.EXE"}, o);
    EXPECT_EQ(r.exit_code, 9) << r.out << r.err;
    // Only the shell's folder holds it.
    r = lt::run_lanvo({"/wait", dos_path(dir_.at("bin/cmd.exe"))}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind("Application could not be started", 0), 0u) << r.out;
    // A file of that name in the shell's folder is itself.
    dir_.script("shells/cmd.exe", "echo real cmd.exe\nexit 2\n");
    r = lt::run_lanvo({"/wait"}, o);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "real cmd.exe\n");
    std::filesystem::remove(dir_.at("shells/cmd.exe"));

    // Without $SHELL it is /bin/sh.
    o.env["SHELL"] = std::nullopt;
    o.stdin_data = "echo from sh; exit 4\n";
    r = lt::run_lanvo({"/wait"}, o);
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_EQ(r.out, "from sh\n");

    // With a window system a bare lanvo opens a window with the shell, and
    // the launcher's own streams stay out of it.
    xterm();
    o.env["SHELL"] = shell;
    o.env["DISPLAY"] = x_display();
    o.stdin_data = "hello\n";
    r = lt::run_lanvo({"/wait"}, o);
    EXPECT_EQ(r.exit_code, 9) << r.out << r.err;
    ASSERT_TRUE(terminal_ran());
    EXPECT_EQ(r.out, "");
}

// A program that an installed desktop entry starts with Terminal=false
// opens windows of its own, whatever it links (a script that starts a
// window program, as Debian's mupdf is, or a program that loads its window
// library at run time): it gets no terminal. An entry that runs it through
// an interpreter or a wrapper, or in a terminal, says nothing of it.
TEST_F(ConsoleWindow, AProgramTheDesktopStartsWithoutATerminalGetsNone)
{
    xterm();
    std::string tool = dir_.script("bin/viewer", "echo viewed\nexit 4\n");
    struct Case {
        const char *what;
        std::string entry;  // the [Desktop Entry] keys after Type
        bool windowed;
    };
    const Case cases[] = {
        {"Exec names it", "Exec=viewer %f\nTerminal=false\n", true},
        {"Exec names it by its path, with a long option", "Exec=" + tool + " --new-window %U\n",
         true},
        {"TryExec names it", "TryExec=viewer\nExec=viewer --x %f\nTerminal=false\n", true},
        {"Terminal=true", "Exec=viewer %f\nTerminal=true\n", false},
        {"through sh -c", "Exec=sh -c viewer\nTerminal=false\n", false},
        {"through env", "Exec=env A=1 viewer\nTerminal=false\n", false},
        {"with a word of its own", "Exec=viewer file.txt\nTerminal=false\n", false},
        {"Hidden", "Exec=viewer %f\nHidden=true\n", false},
        {"another program", "Exec=viewer2 %f\n", false},
    };
    dir_.script("bin/viewer2", "exit 0\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir_.mkdir("ds/applications/sub");
        dir_.write("ds/applications/sub/viewer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Viewer\n" + c.entry);
        std::filesystem::remove(dir_.at("rec/terminal"));
        auto r =
            lt::run_lanvo({"/wait", "viewer"}, options(true, dir_.at("bin") + ":/usr/bin:/bin"));
        EXPECT_EQ(r.exit_code, 4) << r.err;
        EXPECT_EQ(terminal_ran(), !c.windowed) << r.err;
        EXPECT_EQ(r.out, c.windowed ? "viewed\n" : "");
    }
}

// An Xauthority entry for a TCP display: family Internet, its address.
std::string internet_cookie(const std::string& number, const std::string& cookie)
{
    std::string data;
    auto counted = [&](const std::string& field) {
        data += static_cast<char>(field.size() >> 8);
        data += static_cast<char>(field.size() & 0xff);
        data += field;
    };
    data += std::string("\0\0", 2);
    counted(std::string("\x7f\0\0\x01", 4));
    counted(number);
    counted("MIT-MAGIC-COOKIE-1");
    counted(cookie);
    return data;
}

// A display over TCP that accepts the connection and then refuses us, or
// never answers the set-up, is no window system: the program shares the
// launcher's terminal. One that accepts gets a window; each was sent the
// cookie of the display's address from $XAUTHORITY.
TEST_F(ConsoleWindow, ATcpDisplayThatRefusesIsNoWindowSystem)
{
    xterm();
    std::string prog = dos_path(dir_.script("say.sh", "echo said\nexit 6\n"));
    struct Case {
        lt::FakeXServer::Answer answer;
        const char *said;  // the warning's reason, or null for a window
    };
    const Case cases[] = {
        {lt::FakeXServer::Answer::Refuse, "(refused: No protocol specified)"},
        {lt::FakeXServer::Answer::Silent, "(no set-up reply)"},
        {lt::FakeXServer::Answer::Accept, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said ? c.said : "accepted");
        lt::FakeXServer server(c.answer);
        ASSERT_TRUE(server.listening());
        if (server.display_number() < 0)
            GTEST_SKIP() << "the free port " << server.port() << " is below 6000";
        std::string number = std::to_string(server.display_number());
        std::filesystem::remove(dir_.at("rec/terminal"));
        auto o = options(false);
        o.env["DISPLAY"] = "127.0.0.1:" + number;
        o.env["XAUTHORITY"] =
            dir_.write("tcp.auth", internet_cookie(number, "0123456789abcdef"), 0600);
        o.env["VELKDEBUG"] = "warn+process";
        auto r = lt::run_lanvo({"/wait", prog}, o);
        EXPECT_EQ(r.exit_code, 6) << r.err;
        EXPECT_EQ(terminal_ran(), c.said == nullptr) << r.err;
        EXPECT_EQ(r.out, c.said ? "said\n" : "");
        if (c.said) {
            EXPECT_NE(r.err.find("the X server of DISPLAY \"127.0.0.1:" + number +
                                 "\" does not accept us " + c.said + ": no window"),
                      std::string::npos)
                << r.err;
        }
        auto auths = server.authorizations();
        ASSERT_FALSE(auths.empty());
        EXPECT_EQ(auths[0], "MIT-MAGIC-COOKIE-1:30313233343536373839616263646566");
    }
}

// A terminal that the host cannot execute (here: its interpreter is
// missing) is a failure of the terminal, named on the process channel, not
// a program that "could not be found".
TEST_F(ConsoleWindow, ATerminalThatCannotBeExecutedIsNamed)
{
    std::string prog = program(0);
    std::string broken = dir_.write("bin/xterm", "#!/nonexistent/sh\n", 0755);
    alternative(broken);
    auto r = lt::run_lanvo({"/wait", prog}, options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find("could not be found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The process ended unexpectedly."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the terminal \"" + broken + "\" could not be started (error "),
              std::string::npos)
        << r.err;
}

}  // namespace
