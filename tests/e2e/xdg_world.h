// A private desktop for the tests that open documents: configuration and
// data folders of their own (ch, cs: XDG_CONFIG_HOME and _DIRS; dh, ds:
// XDG_DATA_HOME and _DIRS), a MIME database built by the desktop's own
// update-mime-database from a package the test writes, and applications
// that are scripts recording the arguments they got.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "run.h"

namespace xw {

using Args = std::vector<std::string>;

const int kAppExit = 7;

// The private desktop's folders as a test runs lanvo in it: dir holds ch,
// cs, dh and ds, its applications are in dir/bin, and a failure reports the
// shell's own error (no suffix retries).
inline lt::RunOptions xdg_options(const lt::TempDir& dir)
{
    lt::RunOptions o;
    o.cwd = dir.path();
    o.env["HOME"] = dir.path();
    o.env["XDG_CONFIG_HOME"] = dir.at("ch");
    o.env["XDG_CONFIG_DIRS"] = dir.at("cs");
    o.env["XDG_DATA_HOME"] = dir.at("dh");
    o.env["XDG_DATA_DIRS"] = dir.at("ds");
    o.env["PATH"] = dir.at("bin") + ":/usr/bin:/bin";
    o.env["PATHEXT"] = "";
    return o;
}

// The MIME package of the tests: a small database in the desktop's own XML.
inline std::string package(const std::string& types)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
           types + "</mime-info>\n";
}

class World {
  public:
    World()
    {
        for (const char *d : {"ch", "cs", "dh/applications", "ds/applications", "bin", "rec"})
            dir.mkdir(d);
    }

    // An application that records what it got and its working directory,
    // and exits with kAppExit.
    void program(const std::string& name, const std::string& extra = "")
    {
        std::string rec = dir.at("rec/" + name);
        dir.script("bin/" + name, "printf '%s\\0' \"$@\" > '" + rec + ".args'\npwd > '" + rec +
                                      ".cwd'\n" + extra + "exit " + std::to_string(kAppExit) +
                                      "\n");
    }

    // A desktop entry where/applications/ID running program NAME (the id
    // without ".desktop", '/' as '-') with "--open %f", unless exec says
    // otherwise.
    void entry(const std::string& where, const std::string& id, const std::string& mime,
               const std::string& extra = "", std::string exec = "")
    {
        std::string name = id.substr(0, id.rfind(".desktop"));
        std::replace(name.begin(), name.end(), '/', '-');
        if (exec.empty())
            exec = name + " --open %f";
        program(name);
        dir.write(where + "/applications/" + id, "[Desktop Entry]\nType=Application\nName=" + name +
                                                     "\nExec=" + exec + "\nMimeType=" + mime +
                                                     "\n" + extra);
    }

    // Writes where/mime/packages/test.xml and builds the database from it.
    void mime_package(const std::string& where, const std::string& types)
    {
        dir.write(where + "/mime/packages/test.xml", package(types));
        auto r = lt::run({"update-mime-database", dir.at(where + "/mime")}, options());
        ASSERT_EQ(r.exit_code, 0) << "update-mime-database (Debian's shared-mime-info): " << r.err;
        ASSERT_TRUE(std::filesystem::exists(dir.at(where + "/mime/mime.cache")));
        ASSERT_TRUE(std::filesystem::exists(dir.at(where + "/mime/magic")));
    }

    // No desktop session and no window system, unless desktop names the
    // session's desktops.
    lt::RunOptions options(const std::string& desktop = "") const
    {
        lt::RunOptions o = xdg_options(dir);
        if (desktop.empty())
            o.env["XDG_CURRENT_DESKTOP"] = std::nullopt;
        else
            o.env["XDG_CURRENT_DESKTOP"] = desktop;
        for (const char *v :
             {"KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION",
              "XDG_SESSION_DESKTOP", "MATE_DESKTOP_SESSION_ID", "DISPLAY", "WAYLAND_DISPLAY"})
            o.env[v] = std::nullopt;
        o.timeout_seconds = 20;
        return o;
    }

    // The applications that ran, by name.
    std::vector<std::string> ran() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.at("rec"))) {
            std::string f = e.path().filename().string();
            if (f.size() > 5 && f.compare(f.size() - 5, 5, ".args") == 0)
                names.push_back(f.substr(0, f.size() - 5));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void forget_runs()
    {
        std::filesystem::remove_all(dir.at("rec"));
        dir.mkdir("rec");
    }
    Args args_of(const std::string& name) const
    {
        return lt::split(lt::read_file(dir.at("rec/" + name + ".args")), '\0');
    }
    std::string cwd_of(const std::string& name) const
    {
        std::string cwd = lt::read_file(dir.at("rec/" + name + ".cwd"));
        if (!cwd.empty() && cwd.back() == '\n')
            cwd.pop_back();
        return cwd;
    }

    lt::TempDir dir;
};

// The type that the shell channel's trace gives a document ("document
// \"path\" type \"T\" (how)"), or "" when there is none.
inline std::string traced_type(const std::string& err)
{
    const std::string mark = " type \"";
    for (const std::string& line : lt::split(err, '\n')) {
        size_t shell = line.find("trace:shell:");
        if (shell == std::string::npos || line.find(" document \"", shell) == std::string::npos)
            continue;
        size_t at = line.rfind(mark);
        if (at == std::string::npos)
            continue;
        size_t end = line.find('"', at + mark.size());
        return line.substr(at + mark.size(), end - at - mark.size());
    }
    return "";
}

struct PtyResult {
    int exit_code = -1;
    bool timed_out = false;
    std::string out;  // what the terminal showed
};

// Runs the hosted lanvo in a session of its own on a new pseudo-terminal,
// which is its standard input, output and error and its controlling
// terminal, with the environment of options (as lt::run builds it). With
// linger, a shell leads the session, runs lanvo and keeps the terminal that
// long after lanvo ended, so that what lanvo left running is not hung up at
// once.
inline PtyResult run_lanvo_in_pty(const std::vector<std::string>& args,
                                  const lt::RunOptions& options, double linger = 0)
{
    std::vector<std::string> env = lt::environment(options), argv = {lt::lanvo_binary()};
    if (linger > 0)
        argv = {"/bin/sh", "-c", "\"$@\"; c=$?; sleep " + std::to_string(linger) + "; exit $c",
                "sh", lt::lanvo_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> argv_c = lt::c_vector(argv), env_c = lt::c_vector(env);

    PtyResult result;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return result;
    if (pid == 0) {
        lt::start_as_from_a_shell();
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        execve(argv_c[0], argv_c.data(), env_c.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds((long)(options.timeout_seconds * 1000));
    int status = 0;
    bool ended = false, eof = false;
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        if (!eof && poll(&p, 1, 20) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                result.out.append(buf, (size_t)n);
                continue;
            }
            eof = true;  // EIO: no one has the terminal open any more
        } else if (eof) {
            usleep(20000);
        }
        if (!ended && waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        // Once it has ended, what is left in the terminal is read to its end.
        if (ended && (eof || !(poll(&p, 1, 0) > 0 && (p.revents & POLLIN))))
            break;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    close(master);
    if (!result.timed_out && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    // The terminal writes line ends as CR LF.
    std::string plain;
    for (char c : result.out)
        if (c != '\r')
            plain += c;
    result.out = plain;
    return result;
}

// Runs the hosted lanvo without any terminal: a session of its own
// (setsid) with no controlling terminal, standard input from /dev/null.
inline lt::RunResult run_lanvo_without_terminal(const std::vector<std::string>& args,
                                                const lt::RunOptions& options)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec setsid -w \"$0\" \"$@\" </dev/null",
                                     lt::lanvo_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return lt::run(argv, options);
}

}  // namespace xw
