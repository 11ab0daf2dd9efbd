/*
 * Starts a program from a test, feeds it input, and collects what it prints and how it ended. A
 * run builds the child's environment from the test process's own, forks, then polls both output
 * pipes and asks after the child until it ends or its deadline passes. Runs of lanvo take the same
 * path, with the binary and an optional wrapper put before the arguments. Temporary folders and
 * environment changes are undone by destructors, so they last as long as their objects. The other
 * helpers turn paths and captured text into forms a test can compare, and look at files and
 * processes from outside.
 */
#include "run.h"

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace lt {

namespace {

// Every test process keeps lanvo's folder listings in a cache of its own,
// never in the user's: the test and every lanvo it runs inherit it.
struct OwnCache {
    TempDir dir;
    // The member dir is built before this body runs, so its path already exists here. The variable
    // is set in the test process itself, which is how environment() comes to copy it for each run.
    OwnCache() { setenv("XDG_CACHE_HOME", dir.path().c_str(), 1); }
};
OwnCache own_cache;

}  // namespace

std::vector<std::string> environment(const RunOptions& options)
{
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        // Splits at the first '=', so a value may hold more of them: "A=b=c" gives the name A and
        // the value "b=c".
        auto eq = kv.find('=');
        if (eq == std::string::npos)
            continue;
        vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // No window system or browser unless a test asks for one: a developer's
    // desktop must not change what a run does.
    for (const char *name : {"VELKDEBUG", "LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE", "PATHEXT",
                             "DISPLAY", "WAYLAND_DISPLAY", "BROWSER"})
        vars.erase(name);
    // Applied after the removals above, so a test that sets DISPLAY or LANG itself keeps its
    // value.
    for (const auto& [name, value] : options.env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

void start_as_from_a_shell()
{
    // Ignored signals stay ignored across an exec, so they have to be reset before it. SIGKILL and
    // SIGSTOP cannot be changed; a failure for a number that the C library reserves is passed
    // over.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            signal(sig, SIG_DFL);
    // The signal mask survives an exec too: a signal blocked in the test runner would stay blocked
    // in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options)
{
    RunResult result;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Close-on-exec keeps the spare pipe ends out of the program; dup2 clears the flag on 0, 1 and
    // 2. If the program inherited the write end of its own input, it would never see the end of
    // that input.
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) {
        result.err = "pipe failed";
        return result;
    }
    std::vector<std::string> env = environment(options);
    // These hold bare pointers into argv and env, so both must stay unchanged until the exec.
    std::vector<char *> argv_c, env_c;
    for (const auto& a : argv)
        argv_c.push_back(const_cast<char *>(a.c_str()));
    argv_c.push_back(nullptr);
    for (const auto& e : env)
        env_c.push_back(const_cast<char *>(e.c_str()));
    env_c.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        start_as_from_a_shell();
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // When merged, nothing writes to the error pipe, so result.err stays empty and the order
        // of the two streams is kept in result.out.
        dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // The search for argv[0] uses the PATH of the test process, not one set in options.env. It
        // comes after the chdir, so a relative path with a slash is resolved against options.cwd.
        // A failed exec shows up as exit code 127, a failed chdir as 126.
        execvpe(argv_c[0], argv_c.data(), env_c.data());
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or its reads would never report the end
    // of output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!options.stdin_data.empty()) {
        // A program may end without reading its input (one started in a
        // window of its own does): that is no reason for the test to die of
        // SIGPIPE. The signal is this thread's, so it is taken back here.
        sigset_t pipe_only, old;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
        ssize_t written = write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size());
        if (written < 0 && errno == EPIPE) {
            // The failed write left SIGPIPE pending while blocked. A zero timeout takes it off
            // without waiting; otherwise restoring the mask below would deliver it.
            const timespec now = {0, 0};
            sigtimedwait(&pipe_only, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    // Also done when there is no input, so that a program reading its input meets the end at once
    // instead of waiting.
    close(in_pipe[1]);

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    char buf[65536];
    // Empties one pipe without blocking. At the end of output or on a real error the descriptor is
    // closed and set to -1, which poll ignores and which makes later calls do nothing.
    auto drain = [&](int i) {
        while (fds[i].fd >= 0) {
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, got);
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            close(fds[i].fd);
            fds[i].fd = -1;
        }
    };
    int status = 0;
    bool exited = false;
    // Read until the program has ended. A program that it started may keep
    // the pipes open much longer: what is in them when the program ends is
    // its output.
    while (!exited) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        // The 20 ms limit bounds how late an exit is noticed when the program prints nothing. Once
        // both descriptors are -1, this is a plain pause.
        poll(fds, 2, 20);
        drain(0);
        drain(1);
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            exited = true;
    }
    // What the program wrote just before it ended may still be on its way
    // through the pipe only if a child of it holds the write end; a short
    // grace period collects it without waiting for that child.
    for (int round = 0; round < 3; ++round) {
        // Three rounds of at most 5 ms of waiting each. They also pick up output written between
        // the last drain and the waitpid that saw the exit.
        poll(fds, 2, 5);
        drain(0);
        drain(1);
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::string lanvo_binary()
{
    if (const char *override_path = std::getenv("LANVO_UNDER_TEST"))
        return override_path;
    return LANVO_BINARY;
}

std::vector<std::string> lanvo_argv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv;
    if (const char *wrapper = std::getenv("LANVO_TEST_WRAPPER")) {
        // Splits on blanks alone, with no quoting: "valgrind -q" gives two words, and a wrapper
        // argument cannot contain a space.
        std::istringstream words(wrapper);
        for (std::string w; words >> w;)
            argv.push_back(w);
    }
    argv.push_back(lanvo_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

RunResult run_lanvo(const std::vector<std::string>& args, const RunOptions& options)
{
    // A wrapper such as memcheck runs lanvo tens of times slower, and a
    // loaded machine slower still: its time limit is for a hung run, not a
    // slow one.
    if (std::getenv("LANVO_TEST_WRAPPER")) {
        RunOptions slow = options;
        // The default of 30 seconds becomes 150.
        slow.timeout_seconds *= 5;
        return run(lanvo_argv(args), slow);
    }
    return run(lanvo_argv(args), options);
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "lanvo-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer ended by a null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // Errors go into ec because a destructor must not throw. Each folder is visited before its
    // contents, so its mode is changed before the iterator descends into it.
    std::error_code ec;
    // A test may leave a folder without write permission behind.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            chmod(it->path().c_str(), 0755);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::at(const std::string& name) const
{
    return path_ + "/" + name;
}

std::string TempDir::real_path() const
{
    char buf[PATH_MAX];
    return realpath(path_.c_str(), buf) ? buf : "";
}

std::string TempDir::write(const std::string& name, const std::string& content, int mode)
{
    std::string p = at(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    {
        // The inner scope closes the file before the chmod and the return: the content is flushed,
        // and a script is no longer open for writing when it is executed.
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << content;
    }
    // Sets the mode exactly, whatever the umask made of it at creation.
    chmod(p.c_str(), mode);
    return p;
}

std::string TempDir::script(const std::string& name, const std::string& body)
{
    return write(name, "#!/bin/sh\n" + body, 0755);
}

std::string TempDir::mkdir(const std::string& name)
{
    std::string p = at(name);
    std::filesystem::create_directories(p);
    return p;
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

ScopedEnv::ScopedEnv(const char *name, const std::optional<std::string>& value) : name_(name)
{
    // Copied before the change below, which may invalidate the pointer. An empty old_ means the
    // variable was unset, which differs from set to an empty string.
    if (const char *old = getenv(name))
        old_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void private_desktop(RunOptions& o, const std::string& root)
{
    o.env["HOME"] = root;
    o.env["XDG_CONFIG_HOME"] = root + "/ch";
    o.env["XDG_CONFIG_DIRS"] = root + "/ch";
    o.env["XDG_DATA_HOME"] = root + "/dh";
    o.env["XDG_DATA_DIRS"] = root + "/ds";
}

std::string dos_path(const std::string& host)
{
    std::string dos = "Z:" + host;
    for (char& c : dos)
        if (c == '/')
            c = '\\';
    return dos;
}

std::u16string dos_path_u16(const std::string& host)
{
    std::u16string dos;
    // Going through unsigned char prevents sign extension: where char is signed, byte 0xE9 would
    // otherwise become 0xFFE9 instead of 0x00E9.
    for (char c : dos_path(host))
        dos += (char16_t)(unsigned char)c;
    return dos;
}

std::string printable(const std::u16string& text)
{
    std::string out;
    char buf[8];
    for (char16_t c : text) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            // Six characters and the null fit in buf. A surrogate pair comes out as two escapes.
            snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        // With end at the size, start moves past it and the loop stops. Splitting "a,,b," at
        // commas gives "a", "" and "b"; empty text gives no pieces.
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<TraceLine> trace_lines(const std::string& text)
{
    // The groups are in the order of TraceLine's fields: "0024:trace:file:open done" gives "0024",
    // "trace", "file", "open" and "done". Static, so the pattern is compiled once.
    static const std::regex line(
        R"(^((?: *[0-9]+\.[0-9]{3}:)?(?:[0-9a-f]+:)?[0-9a-f]+):(trace|warn|err|fixme):([^: ]+):([^ ]*) (.*)$)");
    std::vector<TraceLine> out;
    std::smatch m;
    for (const std::string& l : split(text, '\n'))
        if (std::regex_match(l, m, line))
            out.push_back({m[1], m[2], m[3], m[4], m[5]});
    return out;
}

std::vector<std::string> traced(const std::string& text, const std::string& channel,
                                const std::string& function)
{
    std::vector<std::string> out;
    for (const TraceLine& t : trace_lines(text))
        if (t.channel == channel && t.function == function)
            out.push_back(t.message);
    return out;
}

bool wait_for_file(const std::string& path, double timeout_seconds)
{
    return eventually(
        [&] {
            struct stat st;
            return stat(path.c_str(), &st) == 0 && st.st_size > 0;
        },
        timeout_seconds);
}

bool process_alive(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    if (!f)
        return false;
    std::string line;
    std::getline(f, line);
    // The process name stands in parentheses and may itself hold blanks or ')', so the last one is
    // sought. In "42 (a) b) S 1" the state S is two places after it.
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= line.size())
        return false;
    char state = line[close_paren + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace lt
