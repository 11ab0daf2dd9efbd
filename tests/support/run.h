// Running programs from the tests: the built lanvo and small helper scripts,
// with real argument vectors, environments, working directories, exit codes
// and captured standard output and standard error.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lt {

// How long a test waits for something that should happen: long enough for a
// loaded machine with two cores, or for valgrind.
constexpr double kDeadline = 30;

// Whether condition() holds within the given seconds, asked every 10 ms.
template <class Condition> bool eventually(Condition condition, double seconds = kDeadline)
{
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

struct RunOptions {
    // Variables to set (name -> value) or, with std::nullopt, to remove,
    // applied to a copy of the test's own environment. VELKDEBUG, LANG,
    // LC_ALL, LC_MESSAGES, LANGUAGE, PATHEXT, DISPLAY, WAYLAND_DISPLAY and
    // BROWSER are removed unless set here.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;              // empty: the test's own
    std::string stdin_data;       // written to standard input, then closed
    bool merge_stderr = false;    // standard error into the same pipe as standard output
    double timeout_seconds = 30;  // the program is killed after this
};

struct RunResult {
    int exit_code = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;  // standard output (with merge_stderr: both)
    std::string err;  // standard error
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// In the child of a fork, before its exec: every signal at its default and
// none blocked, as a shell starts a command, whatever the test runner was
// given (a shell script's background job ignores SIGINT and SIGQUIT).
void start_as_from_a_shell();

// Runs the hosted lanvo with the given arguments (argv[0] is added), under
// the tool that LANVO_TEST_WRAPPER names, if any.
RunResult run_lanvo(const std::vector<std::string>& args, const RunOptions& options = {});

std::string lanvo_binary();
// lanvo's argument vector as run_lanvo builds it: the binary and args, under
// the tool that LANVO_TEST_WRAPPER names (e.g. "valgrind -q
// --error-exitcode=99"), if any.
std::vector<std::string> lanvo_argv(const std::vector<std::string>& args);
// The environment that run gives a program with these options, as
// name=value strings.
std::vector<std::string> environment(const RunOptions& options = {});

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string at(const std::string& name) const;
    // path() with every link in it resolved, as the platform reports the
    // folder; empty when it cannot be resolved.
    std::string real_path() const;
    // Writes a file (creating parent folders) and returns its path.
    std::string write(const std::string& name, const std::string& content, int mode = 0644);
    // Writes a shell script that starts with "#!/bin/sh" and is executable.
    std::string script(const std::string& name, const std::string& body);
    std::string mkdir(const std::string& name);

  private:
    std::string path_;
};

// Sets or removes a variable of the test's own environment and puts it back
// when the object goes.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A run's desktop in the test's folder root, so that nothing of the host's
// reaches it: HOME is root, the configuration folders (XDG_CONFIG_HOME and
// XDG_CONFIG_DIRS) root/ch, the user's data folder root/dh and the
// system's (XDG_DATA_DIRS) root/ds.
void private_desktop(RunOptions& o, const std::string& root);

// The DOS path of a host path, "Z:" and the path with '\' for '/', as
// bytes for a command line; for a path whose names a DOS name can hold as
// they are, as the temporary folders' are.
std::string dos_path(const std::string& host);
// The same in UTF-16, each byte widened: for ASCII host paths.
std::u16string dos_path_u16(const std::string& host);

// UTF-16 text for a failure message: ASCII as it is, the rest as \uXXXX.
std::string printable(const std::u16string& text);

std::string read_file(const std::string& path);
// The pieces of text between separators; a separator at the very end ends
// the last piece and does not start an empty one.
std::vector<std::string> split(const std::string& text, char separator);
// One debug line, "[timestamp:][pid:]tid:class:channel:function message",
// split into its fields.
struct TraceLine {
    std::string ids;  // what stands before the class: the thread id, after the
                      // timestamp and the pid when those are on
    std::string cls;  // trace, warn, err or fixme
    std::string channel, function;
    std::string message;  // without the line end
};
// The debug lines of text (a program's standard error), in order; lines of
// any other shape are passed over.
std::vector<TraceLine> trace_lines(const std::string& text);
// The messages of the debug lines of one channel and function, in order.
std::vector<std::string> traced(const std::string& text, const std::string& channel,
                                const std::string& function);

// Waits up to timeout_seconds for the file to exist and be non-empty.
bool wait_for_file(const std::string& path, double timeout_seconds = 10);
// Whether a process with this pid is alive (not a zombie).
bool process_alive(int pid);

}  // namespace lt
