/*
 * Starts programs for tests and looks at them from outside, mostly through /proc. spawn() forks a
 * child with chosen standard descriptors, and wait_exit() later reaps it or kills it at the
 * deadline. The text of launcher_pid_script() runs in a shell below the launcher and leaves a pid
 * in a file, which reported_pid() then waits for. ScopedCwd and Listener hold a directory and a
 * socket for as long as they live.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace lt {

// The pointers lead into v's own strings, so v must stay alive and unchanged while they are used.
// The closing null is what exec needs to find the end.
std::vector<char *> c_vector(std::vector<std::string>& v)
{
    std::vector<char *> out;
    for (auto& s : v)
        out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

Exit wait_exit(pid_t pid, double seconds)
{
    Exit e;
    int status = 0;
    bool done = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!done) {
        // After SIGKILL the wait may block, since the child is sure to end; it leaves no zombie.
        // The Exit returned keeps its defaults, which tells a timeout from an end.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return e;
    }
    e.ended = true;
    if (WIFEXITED(status))
        e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        e.signal = WTERMSIG(status);
    return e;
}

pid_t spawn(std::vector<std::string> argv, int in, int out, int err, const std::string& cwd)
{
    auto env = environment();
    auto argv_c = c_vector(argv);
    auto env_c = c_vector(env);
    pid_t pid = fork();
    if (pid == 0) {
        start_as_from_a_shell();
        int fds[3] = {in, out, err};
        // Out of the way first, so that no dup2 overwrites a source.
        for (int& fd : fds)
            if (fd >= 0)
                fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        // A negative descriptor means that the child starts with that one closed. dup2() copies
        // survive the exec, while the moved sources at 10 and above close by themselves.
        for (int i = 0; i < 3; ++i) {
            if (fds[i] >= 0)
                dup2(fds[i], i);
            else
                close(i);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execvpe(argv_c[0], argv_c.data(), env_c.data());
        _exit(127);
    }
    return pid;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool waiting_for_a_child(int pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& tid : entries(tasks)) {
        // The file starts with the number of the system call the thread is blocked in, or with
        // "running", which matches neither number. These numbers differ between architectures.
        std::string call = read_file(tasks + "/" + tid + "/syscall");
        std::string number = call.substr(0, call.find(' '));
        if (number == "61" || number == "247")
            return true;
    }
    return false;
}

int keeper_holding(int pid)
{
    // The line in fdinfo that names a pidfd's process. The newlines at both ends make the match
    // exact, so that 12 is not found in 123.
    const std::string wanted = "\nPid:\t" + std::to_string(pid) + "\n";
    for (const auto& name : entries("/proc")) {
        if (!std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::string dir = "/proc/" + name;
        if (read_file(dir + "/comm") != "lanvo-job\n")
            continue;
        for (const auto& fd : entries(dir + "/fdinfo"))
            if (read_file(dir + "/fdinfo/" + fd).find(wanted) != std::string::npos)
                return std::stoi(name);
    }
    return 0;
}

bool sleeping(int pid)
{
    std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
    std::string number = call.substr(0, call.find(' '));
    return number == "35" || number == "230";
}

int reported_pid(const std::string& path)
{
    // A pid of 0 stands for a report that did not come.
    if (!wait_for_file(path, kDeadline))
        return 0;
    return std::atoi(read_file(path).c_str());
}

ScopedCwd::ScopedCwd()
{
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf))
        saved_ = buf;
    else
        ADD_FAILURE() << "no current directory: " << strerror(errno);
}

ScopedCwd::~ScopedCwd()
{
    // saved_ is empty when getcwd() failed, and then there is nowhere to return to.
    if (!saved_.empty() && chdir(saved_.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << saved_ << ": " << strerror(errno);
}

std::string launcher_pid_script(const std::string& path)
{
    // Climbs from parent to parent until the process is named lanvo, or stops at pid 1. The pid
    // goes to a temporary file first and mv puts it in place, so a reader never finds the file
    // half written. The path stands in single quotes and so must not contain one.
    return "p=$PPID\n"
           "while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != lanvo ]; do\n"
           "  p=$(sed -n 's/^PPid:[[:space:]]*//p' /proc/$p/status)\n"
           "done\n"
           "echo $p > '" +
           path + ".tmp' && mv '" + path + ".tmp' '" + path + "'\n";
}

std::vector<int> listed_descriptors(const std::string& listing)
{
    std::vector<int> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        auto space = line.rfind(' ', arrow - 1);
        int fd = std::atoi(line.substr(space + 1, arrow - space - 1).c_str());
        std::string target = line.substr(arrow + 4);
        // The program that lists a descriptor directory has that directory open itself; its entry,
        // such as "3 -> /proc/42/fd", is left out.
        bool own_listing = target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                           target.compare(target.size() - 3, 3, "/fd") == 0;
        if (!own_listing)
            fds.push_back(fd);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string console_helper_path()
{
    std::string lanvo = lanvo_binary();
    return lanvo.substr(0, lanvo.rfind('/')) + "/lanvo-console";
}

Listener::Listener(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof(address.sun_path)) {
        ADD_FAILURE() << "no socket can be named " << name;
        return;
    }
    std::memcpy(address.sun_path, name.c_str(), name.size());
    // A leading @ asks for an abstract name, which starts with a zero byte and has no file. Its
    // length comes from size, so the exact count is passed and not the whole structure.
    if (name[0] == '@')
        address.sun_path[0] = 0;
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        listen(fd_, 64) != 0)
        ADD_FAILURE() << "cannot listen on " << name;
}

Listener::~Listener()
{
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace lt
