// How the benchmark runs a command and what it measures of it: wall and
// processor time in interleaved rounds, the peak resident memory of the
// command's own process, instructions retired (perf stat, else callgrind),
// system calls (strace -c) and the reads of a directory.

#include "runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

void Command::freeze()
{
    cargv.clear();
    cenv.clear();
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
}

std::string which(const std::string& name)
{
    const char *path = getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::stringstream ss(list);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty())
            continue;
        std::string f = dir + "/" + name;
        if (access(f.c_str(), X_OK) == 0)
            return f;
    }
    return "";
}

std::string read_file(const std::string& name)
{
    std::ifstream in(name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

double now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double cpu_of_children_us()
{
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 + ru.ru_utime.tv_usec +
           ru.ru_stime.tv_usec;
}

// Reaps what the last command left running: the runner is a subreaper, so
// the processes a launcher leaves behind (a job keeper, a program gio open
// does not wait for) end as its children, and their processor time is
// counted with the command that started them. Gives up after a second.
void drain_orphans()
{
    double deadline = now_us() + 1e6;
    for (;;) {
        int status;
        pid_t r = waitpid(-1, &status, WNOHANG);
        if (r > 0)
            continue;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || now_us() > deadline)
            return;
        usleep(100);
    }
}

}  // namespace

// Runs ARGV (an absolute name) with the standard streams on /dev/null and
// returns its wait status, or -1 when it could not start. ELAPSED is its
// wall time, up to its own exit; CPU the processor time of it and of
// everything it started.
int run_quiet(const Command& c, const std::vector<char *>& argv, double *elapsed, double *cpu,
              pid_t *started)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!c.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, c.cwd.c_str());
    pid_t pid;
    double cpu0 = cpu_of_children_us();
    double t0 = now_us();
    int err =
        posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), const_cast<char **>(c.cenv.data()));
    posix_spawn_file_actions_destroy(&fa);
    if (err)
        return -1;
    if (started)
        *started = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (elapsed)
        *elapsed = now_us() - t0;
    drain_orphans();
    if (cpu)
        *cpu = cpu_of_children_us() - cpu0;
    return status;
}

bool ok_status(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// The command with a measuring tool in front of it.
std::vector<char *> wrapped(const Strings& tool, const Command& c, Strings& storage)
{
    storage = tool;
    storage.insert(storage.end(), c.argv.begin(), c.argv.end());
    std::vector<char *> v;
    for (auto& s : storage)
        v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

// Peak resident memory of the command's own process after its exec, read
// from /proc at its exit stop under ptrace: the runner's pages (copied into
// a forked child before the exec) and the programs it starts are not in it.
long peak_kib(Command& c)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (!c.cwd.empty() && chdir(c.cwd.c_str()) != 0)
            _exit(126);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(125);
        raise(SIGSTOP);
        execve(c.cargv[0], c.cargv.data(), c.cenv.data());
        _exit(127);
    }
    int status;
    if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status))
        return -1;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           (void *)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    long hwm = -1;
    for (;;) {
        if (waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (!WIFSTOPPED(status))
            continue;
        int event = status >> 16;
        int sig = WSTOPSIG(status);
        if (event == PTRACE_EVENT_EXIT) {
            std::string st = read_file("/proc/" + std::to_string(pid) + "/status");
            size_t at = st.find("VmHWM:");
            if (at != std::string::npos)
                hwm = strtol(st.c_str() + at + 6, nullptr, 10);
            sig = 0;
        } else if (event != 0 || sig == SIGTRAP) {
            sig = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, (void *)(long)sig);
    }
    drain_orphans();
    return hwm;
}

long long parse_count(const std::string& field)
{
    if (field.empty() || !isdigit((unsigned char)field[0]))
        return -1;
    return strtoll(field.c_str(), nullptr, 10);
}

long long median_ll(std::vector<long long> v)
{
    v.erase(std::remove(v.begin(), v.end(), -1), v.end());
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Instructions retired in user and kernel mode by the command and every
// process it starts: perf stat where the counters can be read, else
// callgrind (user mode only; it loses what a process ran before an exec).
void count_instructions(Command& c, const Bench& b)
{
    std::string out = b.workdir + "/perf.out";
    std::vector<long long> user, kernel;
    if (b.have_perf) {
        for (int i = 0; i < 3; ++i) {
            Strings storage;
            auto argv = wrapped({which("perf"), "stat", "-x,", "-o", out, "-e", "instructions:u",
                                 "-e", "instructions:k", "--"},
                                c, storage);
            int status = run_quiet(c, argv);
            if (status == -1)
                continue;
            std::stringstream ss(read_file(out));
            std::string line;
            while (std::getline(ss, line)) {
                std::stringstream ls(line);
                std::string value, unit, event;
                std::getline(ls, value, ',');
                std::getline(ls, unit, ',');
                std::getline(ls, event, ',');
                if (event.rfind("instructions:u", 0) == 0)
                    user.push_back(parse_count(value));
                if (event.rfind("instructions:k", 0) == 0)
                    kernel.push_back(parse_count(value));
            }
        }
        c.ins_user = median_ll(user);
        c.ins_kernel = median_ll(kernel);
        return;
    }
    if (!b.have_valgrind)
        return;
    std::string logs = b.workdir + "/callgrind";
    mkdir(logs.c_str(), 0700);
    Strings storage;
    auto argv = wrapped({which("valgrind"), "-q", "--tool=callgrind", "--trace-children=yes",
                         "--callgrind-out-file=" + logs + "/out.%p.%n", "--"},
                        c, storage);
    pid_t self = -1;
    run_quiet(c, argv, nullptr, nullptr, &self);
    // A copy of lanvo that forked without an exec (its job keeper) is not
    // the launcher: count the command's own process and every program
    // executed, but no other process that still runs lanvo.
    long long total = 0;
    bool any = false;
    std::string ls = "ls -1 " + logs;
    FILE *p = popen(ls.c_str(), "r");
    char name[256];
    while (p && fgets(name, sizeof name, p)) {
        name[strcspn(name, "\n")] = 0;
        std::string log = logs + "/" + name;
        std::string text = read_file(log);
        unlink(log.c_str());
        size_t at = text.find("\nsummary: ");
        if (at == std::string::npos)
            continue;
        long pid = -1;
        size_t pat = text.find("\npid: ");
        if (pat != std::string::npos)
            pid = strtol(text.c_str() + pat + 6, nullptr, 10);
        std::string command;
        size_t cat = text.find("\ncmd: ");
        if (cat != std::string::npos)
            command = text.substr(cat + 6, text.find('\n', cat + 6) - cat - 6);
        command.erase(0, command.find_first_not_of(' '));
        if (pid != self && command.rfind(b.lanvo + " ", 0) == 0)
            continue;
        total += strtoll(text.c_str() + at + 10, nullptr, 10);
        any = true;
    }
    if (p)
        pclose(p);
    c.ins_user = any ? total : -1;
}

namespace {

// System calls made by the command and every process it starts.
void count_syscalls(Command& c, const Bench& b)
{
    if (!b.have_strace)
        return;
    std::string out = b.workdir + "/strace.out";
    Strings storage;
    auto argv = wrapped({which("strace"), "-f", "-c", "-o", out, "--"}, c, storage);
    if (run_quiet(c, argv) == -1)
        return;
    std::stringstream ss(read_file(out));
    std::string line;
    while (std::getline(ss, line)) {
        if (line.find(" total") == std::string::npos)
            continue;
        // % time, seconds, usecs/call, calls, [errors,] total
        std::stringstream ls(line);
        Strings f;
        std::string w;
        while (ls >> w)
            f.push_back(w);
        if (f.size() >= 4)
            c.syscalls = strtol(f[3].c_str(), nullptr, 10);
    }
}

}  // namespace

Dents directory_reads(const Command& c, const std::string& dir, const Bench& b)
{
    Dents d;
    if (!b.have_strace)
        return d;
    std::string out = b.workdir + "/dents.out";
    Strings storage;
    auto argv =
        wrapped({which("strace"), "-f", "-y", "-qq", "-e", "trace=getdents64", "-o", out, "--"}, c,
                storage);
    if (run_quiet(c, argv) == -1)
        return d;
    std::stringstream ss(read_file(out));
    std::string line, tag = "<" + dir + ">";
    while (std::getline(ss, line)) {
        size_t at = line.find("getdents64(");
        if (at == std::string::npos || line.find(tag, at) == std::string::npos)
            continue;
        size_t eq = line.rfind(" = ");
        if (eq == std::string::npos)
            continue;
        d.calls++;
        long long n = strtoll(line.c_str() + eq + 3, nullptr, 10);
        if (n > 0)
            d.bytes += n;
    }
    return d;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

namespace {

void time_group(Group& g)
{
    const int warmup = 3;
    size_t n = g.cmds.size();
    for (auto& c : g.cmds)
        c.freeze();
    for (int r = 0; r < warmup + g.rounds; ++r) {
        std::vector<double> t(n, -1), cpu_t(n, -1);
        for (size_t k = 0; k < n; ++k) {
            size_t i = (r + k) % n;
            Command& c = g.cmds[i];
            double us = 0, cpu = 0;
            int status = run_quiet(c, c.cargv, &us, &cpu);
            if (!ok_status(status)) {
                c.failures++;
                c.last_status = status;
                continue;
            }
            t[i] = us;
            cpu_t[i] = cpu;
        }
        if (r < warmup)
            continue;
        for (size_t i = 0; i < n; ++i) {
            if (t[i] < 0)
                continue;
            g.cmds[i].us.push_back(t[i]);
            g.cmds[i].cpu.push_back(cpu_t[i]);
            if (t[0] > 0)
                g.cmds[i].ratios.push_back(t[i] / t[0]);
        }
    }
}

}  // namespace

void measure_group(Group& g, const Bench& b)
{
    fprintf(stderr, "bench: %s (%d rounds)\n", g.title.c_str(), g.rounds);
    time_group(g);
    for (auto& c : g.cmds) {
        std::vector<double> peaks;
        for (int i = 0; i < 3; ++i)
            peaks.push_back((double)peak_kib(c));
        c.peak_kib = (long)median(peaks);
        count_instructions(c, b);
        count_syscalls(c, b);
    }
}

double med_us(const Command& c)
{
    return median(c.us);
}
double med_cpu(const Command& c)
{
    return median(c.cpu);
}
double ratio(const Command& c)
{
    return median(c.ratios);
}

}  // namespace bench
