// Support of the fault tests: lanvo started with descriptors and terminals
// set up by hand (not through lt::run's pipes), waiting with generous
// deadlines, and /proc, which shows when the launcher is waiting.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run.h"

extern char** environ;

namespace fault {

// Long enough for a loaded machine with two cores, or for valgrind.
constexpr double kDeadline = 30;

template <class Condition>
bool eventually(Condition condition, double seconds = kDeadline) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// lanvo's argument vector as lt::run_lanvo builds it: under the tool that
// LANVO_TEST_WRAPPER names, if any.
inline std::vector<std::string> lanvo_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (const char* wrapper = std::getenv("LANVO_TEST_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string w; words >> w;) argv.push_back(w);
    }
    argv.push_back(lt::lanvo_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The test's environment without what would change lanvo's messages or
// traces, as lt::run gives it.
inline std::vector<std::string> plain_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        bool drop = false;
        for (const char* name : {"VELKDEBUG=", "LANG=", "LC_ALL=", "LC_MESSAGES=", "PATHEXT="})
            drop |= kv.rfind(name, 0) == 0;
        if (!drop) env.push_back(kv);
    }
    return env;
}

inline std::vector<char*> c_vector(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

struct Exit {
    bool ended = false;
    int code = -1;   // exit status, -1 when killed by a signal
    int signal = 0;  // the signal that ended it
};

// Waits for pid with a deadline; kills it (and reaps it) when it passes.
inline Exit wait_exit(pid_t pid, double seconds = kDeadline) {
    Exit e;
    int status = 0;
    bool done = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return e;
    }
    e.ended = true;
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

// Starts argv with the given descriptors as 0, 1 and 2 (-1: closed) and
// nothing else open.
inline pid_t spawn(std::vector<std::string> argv, int in, int out, int err,
                   const std::string& cwd = "") {
    auto env = plain_environment();
    auto argv_c = c_vector(argv);
    auto env_c = c_vector(env);
    pid_t pid = fork();
    if (pid == 0) {
        // Whatever the test runner ignores, lanvo starts as from a shell.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
        int fds[3] = {in, out, err};
        // Out of the way first, so that no dup2 overwrites a source.
        for (int& fd : fds)
            if (fd >= 0) fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        for (int i = 0; i < 3; ++i) {
            if (fds[i] >= 0)
                dup2(fds[i], i);
            else
                close(i);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvpe(argv_c[0], argv_c.data(), env_c.data());
        _exit(127);
    }
    return pid;
}

inline std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Whether process pid is blocked waiting for a child (wait4 or waitid): a
// waiting launcher, which ignores Ctrl+C from before it waits. Read from
// /proc, so it holds under valgrind too, where no job keeper can hold a
// pidfd (valgrind 3.19 has no pidfd_open).
inline bool waiting_for_a_child(int pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& tid : entries(tasks)) {
        std::string call = lt::read_file(tasks + "/" + tid + "/syscall");
        std::string number = call.substr(0, call.find(' '));
        if (number == "61" || number == "247") return true;
    }
    return false;
}

// A pid that a program wrote (whole: it writes a temporary file and renames
// it), or 0 when none came within the deadline.
inline int reported_pid(const std::string& path) {
    if (!lt::wait_for_file(path, kDeadline)) return 0;
    return std::atoi(lt::read_file(path).c_str());
}

// The descriptor numbers in an "ls -l /proc/self/fd" listing, leaving out
// the one that ls itself holds on that folder.
inline std::vector<int> listed_descriptors(const std::string& listing) {
    std::vector<int> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        auto space = line.rfind(' ', arrow - 1);
        int fd = std::atoi(line.substr(space + 1, arrow - space - 1).c_str());
        std::string target = line.substr(arrow + 4);
        bool own_listing = target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                           target.compare(target.size() - 3, 3, "/fd") == 0;
        if (!own_listing) fds.push_back(fd);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

}  // namespace fault
