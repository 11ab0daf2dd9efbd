// The launch benchmark behind bench/run: lanvo against the minimal
// spawn-and-wait program and against the desktop's own tools doing the same
// work, in one run on one machine.
//
// Each group of commands is timed in interleaved rounds (every command once
// per round, the order rotated from round to round), so that a change in the
// machine's load falls on all of them alike. A row reports the median wall
// time of its command and the median of its per-round ratios to the group's
// first row. Instruction counts (perf stat, else callgrind), system call
// counts (strace -c) and the peak resident memory of the command's own
// process repeat on a shared machine where seconds do not.
//
//   bench_runner LANVO SPAWN_WAIT WORKDIR [ROUNDS_PERCENT]
//
// BENCH_CALLGRIND in the environment counts with callgrind even where perf
// works.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Strings = std::vector<std::string>;

struct Command {
    std::string label;
    Strings argv;  // argv[0] is an absolute file name
    std::string cwd;
    Strings env;  // the whole environment, NAME=value

    // Results.
    std::vector<double> us;      // wall time of each timed run
    std::vector<double> cpu;     // processor time of each timed run
    std::vector<double> ratios;  // to the group's first command, per round
    int failures = 0;
    int last_status = 0;
    long peak_kib = -1;
    long long ins_user = -1, ins_kernel = -1;
    long syscalls = -1;

    // The row's target against the group's first row, where it has one:
    // wall and processor time ratios, peak resident memory (0: none).
    double want_wall = 0, want_cpu = 0, want_peak_mib = 0;

    std::vector<char *> cargv, cenv;
    void freeze()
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
};

struct Target {
    std::string text;
    std::function<bool()> met;                // on wall time; empty: nothing to judge
    std::function<bool()> met_cpu = nullptr;  // the same on processor time, where it applies
};

struct Group {
    std::string title;
    int rounds;
    std::vector<Command> cmds;  // cmds[0] the minimal program
    std::vector<Target> targets;
    Strings notes;
};

std::string lanvo, spawn_wait, workdir;
bool have_perf, have_valgrind, have_strace;

double now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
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

// The caller's environment without what would change what lanvo or the
// peers do (tracing, the search, the desktop), with PATH set.
Strings base_env(const std::string& path)
{
    static const char *const drop[] = {"VELKDEBUG=",
                                       "PATH=",
                                       "PATHEXT=",
                                       "XDG_",
                                       "DBUS_SESSION_BUS_ADDRESS=",
                                       "DISPLAY=",
                                       "WAYLAND_DISPLAY=",
                                       "DESKTOP_SESSION=",
                                       "KDE_",
                                       "GNOME_DESKTOP_SESSION_ID=",
                                       "MATE_DESKTOP_SESSION_ID=",
                                       "BROWSER="};
    Strings env;
    for (char **e = environ; *e; ++e) {
        bool keep = true;
        for (const char *d : drop)
            if (strncmp(*e, d, strlen(d)) == 0)
                keep = false;
        if (keep)
            env.push_back(*e);
    }
    env.push_back("PATH=" + path);
    // lanvo keeps its folder listings here between runs.
    env.push_back("XDG_CACHE_HOME=" + workdir + "/cache");
    return env;
}

void wants(Command& c, double wall, double cpu, double peak_mib = 0)
{
    c.want_wall = wall;
    c.want_cpu = cpu;
    c.want_peak_mib = peak_mib;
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

// Runs ARGV (an absolute name) with the standard streams on /dev/null and
// returns its wait status, or -1 when it could not start. ELAPSED is its
// wall time, up to its own exit; CPU the processor time of it and of
// everything it started.
int run_quiet(const Command& c, const std::vector<char *>& argv, double *elapsed = nullptr,
              double *cpu = nullptr, pid_t *started = nullptr)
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

// Instructions retired in user and kernel mode by the command and every
// process it starts: perf stat where the counters can be read, else
// callgrind (user mode only; it loses what a process ran before an exec).
void count_instructions(Command& c)
{
    std::string out = workdir + "/perf.out";
    std::vector<long long> user, kernel;
    if (have_perf) {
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
    if (!have_valgrind)
        return;
    std::string logs = workdir + "/callgrind";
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
        if (pid != self && command.rfind(lanvo + " ", 0) == 0)
            continue;
        total += strtoll(text.c_str() + at + 10, nullptr, 10);
        any = true;
    }
    if (p)
        pclose(p);
    c.ins_user = any ? total : -1;
}

// System calls made by the command and every process it starts.
void count_syscalls(Command& c)
{
    if (!have_strace)
        return;
    std::string out = workdir + "/strace.out";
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

struct Dents {
    long calls = 0;
    long long bytes = 0;
};

// The getdents64 calls the command and its children make on DIR.
Dents directory_reads(Command& c, const std::string& dir)
{
    Dents d;
    if (!have_strace)
        return d;
    std::string out = workdir + "/dents.out";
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

void measure_group(Group& g)
{
    fprintf(stderr, "bench: %s (%d rounds)\n", g.title.c_str(), g.rounds);
    time_group(g);
    for (auto& c : g.cmds) {
        std::vector<double> peaks;
        for (int i = 0; i < 3; ++i)
            peaks.push_back((double)peak_kib(c));
        c.peak_kib = (long)median(peaks);
        count_instructions(c);
        count_syscalls(c);
    }
}

std::string fmt_count(long long v)
{
    if (v < 0)
        return "-";
    char buf[32];
    if (v >= 10000000)
        snprintf(buf, sizeof buf, "%.1fM", v / 1e6);
    else if (v >= 10000)
        snprintf(buf, sizeof buf, "%.0fk", v / 1e3);
    else
        snprintf(buf, sizeof buf, "%lld", v);
    return buf;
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

// The row's target beside its figures: "<=1.10/1.15 met" (wall/cpu ratio),
// "peak<=8 NOT MET"; a target figure is judged where it was measured.
std::string row_target(const Group& g, const Command& c)
{
    std::string out;
    auto verdict = [](bool ok) { return ok ? std::string(" met") : std::string(" NOT MET"); };
    char buf[96];
    if (c.want_wall > 0 || c.want_cpu > 0) {
        std::string w = c.want_wall > 0 ? std::to_string(c.want_wall).substr(0, 4) : "-";
        std::string u = c.want_cpu > 0 ? std::to_string(c.want_cpu).substr(0, 4) : "-";
        snprintf(buf, sizeof buf, "<=%s/%s", w.c_str(), u.c_str());
        out += buf;
        bool ok = true, judged = false;
        if (c.want_wall > 0 && !c.ratios.empty()) {
            ok &= ratio(c) <= c.want_wall;
            judged = true;
        }
        double base = g.cmds[0].cpu.empty() ? -1 : median(g.cmds[0].cpu);
        if (c.want_cpu > 0 && !c.cpu.empty() && base > 0) {
            ok &= median(c.cpu) <= c.want_cpu * base;
            judged = true;
        }
        if (judged)
            out += verdict(ok);
    }
    if (c.want_peak_mib > 0) {
        snprintf(buf, sizeof buf, "%speak<=%g", out.empty() ? "" : ", ", c.want_peak_mib);
        out += buf;
        if (c.peak_kib >= 0)
            out += verdict(c.peak_kib / 1024.0 <= c.want_peak_mib);
    }
    return out;
}

void print_group(const Group& g)
{
    printf("\n%s  [%d rounds]\n", g.title.c_str(), g.rounds);
    for (const auto& c : g.cmds) {
        char time[32] = "-", rat[32] = "-", peak[32] = "-", cpu[32] = "-";
        if (!c.us.empty())
            snprintf(time, sizeof time, "%.0f", med_us(c));
        if (!c.cpu.empty())
            snprintf(cpu, sizeof cpu, "%.0f", median(c.cpu));
        char cpu_ratio[32] = "-";
        if (!c.cpu.empty() && !g.cmds[0].cpu.empty() && median(g.cmds[0].cpu) > 0)
            snprintf(cpu_ratio, sizeof cpu_ratio, "%.2f", median(c.cpu) / median(g.cmds[0].cpu));
        if (!c.ratios.empty())
            snprintf(rat, sizeof rat, "%.2f", ratio(c));
        if (c.peak_kib >= 0)
            snprintf(peak, sizeof peak, "%.2f", c.peak_kib / 1024.0);
        printf("  %-46s %9s %6s %9s %6s %9s %9s %8s %8s", c.label.c_str(), time, rat, cpu,
               cpu_ratio, fmt_count(c.ins_user).c_str(), fmt_count(c.ins_kernel).c_str(),
               fmt_count(c.syscalls).c_str(), peak);
        printf("  %s", row_target(g, c).c_str());
        if (c.failures) {
            int s = c.last_status;
            if (s == -1)
                printf("  FAILED to start");
            else if (WIFEXITED(s))
                printf("  FAILED %d times (exit %d)", c.failures, WEXITSTATUS(s));
            else
                printf("  FAILED %d times (signal %d)", c.failures, WTERMSIG(s));
        }
        printf("\n");
    }
    for (const auto& n : g.notes)
        printf("  %s\n", n.c_str());
    for (const auto& t : g.targets) {
        if (t.met && t.met_cpu)
            printf("  target: %-70s %s (wall), %s (cpu)\n", t.text.c_str(),
                   t.met() ? "met" : "NOT MET", t.met_cpu() ? "met" : "NOT MET");
        else if (t.met)
            printf("  target: %-70s %s\n", t.text.c_str(), t.met() ? "met" : "NOT MET");
        else
            printf("  target: %s\n", t.text.c_str());
    }
}

// Makes DIR and COUNT empty files in it.
bool make_files(const std::string& dir, int count)
{
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    char name[64];
    for (int i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "document-%06d.txt", i);
        int f = openat(fd, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (f < 0) {
            close(fd);
            return false;
        }
        close(f);
    }
    close(fd);
    return true;
}

bool write_file(const std::string& name, const std::string& text)
{
    std::ofstream out(name);
    out << text;
    return bool(out);
}

// DATA/applications with COUNT desktop entries, each declaring a type of
// its own and running a program that is not there.
bool make_entries(const std::string& data, int count)
{
    std::string apps = data + "/applications";
    mkdir(data.c_str(), 0755);
    if (mkdir(apps.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    for (int i = 0; i < count; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/generated-%05d.desktop", i);
        if (!write_file(apps + name, "[Desktop Entry]\nType=Application\nName=Generated " +
                                         std::to_string(i) +
                                         "\nExec=no-such-program %f\nMimeType=application/"
                                         "x-generated-" +
                                         std::to_string(i) + ";\n"))
            return false;
    }
    return true;
}

Command cmd(const std::string& label, Strings argv, const Strings& env, const std::string& cwd = "")
{
    Command c;
    c.label = label;
    c.argv = std::move(argv);
    c.env = env;
    c.cwd = cwd;
    return c;
}

// The peers that start a program and wait for it, as GROUP's rows.
void add_peers(std::vector<Command>& cmds, const std::string& prog, const Strings& env,
               const std::string& cwd = "")
{
    std::string env_ = which("env"), nice = which("nice"), setsid = which("setsid"),
                timeout = which("timeout");
    if (!env_.empty())
        cmds.push_back(cmd("env " + prog, {env_, prog}, env, cwd));
    if (!nice.empty())
        cmds.push_back(cmd("nice -n 0 " + prog, {nice, "-n", "0", prog}, env, cwd));
    if (!setsid.empty())
        cmds.push_back(cmd("setsid -w " + prog, {setsid, "-w", prog}, env, cwd));
    if (!timeout.empty())
        cmds.push_back(cmd("timeout 10 " + prog, {timeout, "10", prog}, env, cwd));
}

const Command *find(const Group& g, const std::string& prefix)
{
    for (const auto& c : g.cmds)
        if (c.label.rfind(prefix, 0) == 0)
            return &c;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: bench_runner LANVO SPAWN_WAIT WORKDIR [ROUNDS_PERCENT]\n");
        return 2;
    }
    // Absolute names: some groups run in a directory of their own.
    char resolved[PATH_MAX];
    lanvo = realpath(argv[1], resolved) ? resolved : argv[1];
    spawn_wait = realpath(argv[2], resolved) ? resolved : argv[2];
    workdir = argv[3];
    int percent = argc > 4 ? atoi(argv[4]) : 100;
    if (percent <= 0)
        percent = 100;
    auto rounds = [&](int n) { return std::max(5, n * percent / 100); };

    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string load_start = read_file("/proc/loadavg");
    have_strace = !which("strace").empty();
    have_valgrind = !which("valgrind").empty();
    if (!which("perf").empty()) {
        // perf is of use only where the counters can be read here.
        have_perf = true;
        Command probe = cmd("probe", {"/bin/true"}, base_env("/usr/bin:/bin"));
        probe.freeze();
        count_instructions(probe);
        have_perf = probe.ins_user > 0 && !getenv("BENCH_CALLGRIND");
    }

    const std::string path6 = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    Strings env6 = base_env(path6);

    std::vector<Group> groups;

    // A program given by its full name.
    {
        Group g{"/wait /unix /bin/true", rounds(400), {}, {}, {}};
        g.cmds.push_back(cmd("minimal: posix_spawn /bin/true", {spawn_wait, "/bin/true"}, env6));
        g.cmds.push_back(
            cmd("lanvo /wait /unix /bin/true", {lanvo, "/wait", "/unix", "/bin/true"}, env6));
        wants(g.cmds.back(), 1.10, 1.15, 2);
        add_peers(g.cmds, "/bin/true", env6);
        groups.push_back(std::move(g));
    }

    // A name found along PATH: 6 directories, 200 and 1,000, the empty ones
    // before /usr/bin.
    std::string many = workdir + "/path";
    mkdir(many.c_str(), 0755);
    std::string path200, path1000;
    for (int i = 0; i < 999; ++i) {
        std::string d = many + "/d" + std::to_string(i);
        mkdir(d.c_str(), 0755);
        if (i < 199)
            path200 += d + ":";
        path1000 += d + ":";
    }
    path200 += "/usr/bin";
    path1000 += "/usr/bin";
    struct {
        const char *title;
        const std::string& path;
        int rounds;
        double wall, cpu;
        bool peers;
    } along[] = {
        {"/wait true, PATH of 6 directories (true in the 4th, /usr/bin)", path6, 400, 1.30, 1.35,
         true},
        {"/wait true, PATH of 200 directories (true in the last, /usr/bin)", path200, 300, 1.50,
         1.50, true},
        {"/wait true, PATH of 1,000 directories (true in the last, /usr/bin)", path1000, 100, 2.0,
         2.0, false},
    };
    for (const auto& a : along) {
        Strings env = base_env(a.path);
        Group g{a.title, rounds(a.rounds), {}, {}, {}};
        g.cmds.push_back(cmd("minimal: posix_spawnp true", {spawn_wait, "-p", "true"}, env));
        g.cmds.push_back(cmd("lanvo /wait true", {lanvo, "/wait", "true"}, env));
        wants(g.cmds.back(), a.wall, a.cpu);
        if (a.peers)
            add_peers(g.cmds, "true", env);
        groups.push_back(std::move(g));
    }

    // The program's own folder holds 10,000 or 100,000 other entries.
    for (int count : {10000, 100000}) {
        std::string dir = workdir + "/prog" + std::to_string(count);
        if (!make_files(dir, count) || symlink(which("true").c_str(), (dir + "/true").c_str()))
            continue;
        Strings env = base_env(dir + ":/usr/bin");
        char title[120];
        snprintf(title, sizeof title, "/wait true, found in a folder of %d entries (PATH of 2)",
                 count + 1);
        Group g{title, rounds(count > 10000 ? 40 : 100), {}, {}, {}};
        g.cmds.push_back(cmd("minimal: posix_spawnp true", {spawn_wait, "-p", "true"}, env));
        g.cmds.push_back(cmd("lanvo /wait true", {lanvo, "/wait", "true"}, env));
        wants(g.cmds.back(), 1.3, 1.3, 4);
        groups.push_back(std::move(g));
    }

    // A name searched from a current directory of 100,000 files.
    std::string big = workdir + "/big";
    fprintf(stderr, "bench: making 100,000 files in %s\n", big.c_str());
    bool big_ok = make_files(big, 100000);
    size_t big_at = 0, doc_at = 0;
    if (big_ok) {
        big_at = groups.size();
        Group g{"/wait true in a current directory of 100,000 files (PATH of 6)",
                rounds(40),
                {},
                {},
                {}};
        g.cmds.push_back(cmd("minimal: posix_spawnp true", {spawn_wait, "-p", "true"}, env6, big));
        g.cmds.push_back(cmd("lanvo /wait true", {lanvo, "/wait", "true"}, env6, big));
        wants(g.cmds.back(), 1.3, 1.3, 4);
        g.cmds.push_back(cmd("ls -f (of that directory)", {which("ls"), "-f"}, env6, big));
        groups.push_back(std::move(g));
    }

    // A document of a private type, opened in an application that does
    // nothing (/bin/true) by lanvo, gio open and xdg-open.
    std::string data = workdir + "/data", config = workdir + "/config",
                doc = workdir + "/report.lanvobench";
    std::string mimedir = data + "/mime";
    bool doc_ok = true;
    for (const std::string& d :
         {data, config, data + "/applications", mimedir, mimedir + "/packages"})
        mkdir(d.c_str(), 0755);
    doc_ok &=
        write_file(mimedir + "/packages/lanvo-bench.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                   "  <mime-type type=\"application/x-lanvo-bench\">\n"
                   "    <comment>lanvo benchmark document</comment>\n"
                   "    <glob pattern=\"*.lanvobench\"/>\n"
                   "  </mime-type>\n"
                   "</mime-info>\n");
    doc_ok &= write_file(data + "/applications/lanvo-bench.desktop",
                         "[Desktop Entry]\nType=Application\nName=Bench\nExec=/bin/true %f\n"
                         "MimeType=application/x-lanvo-bench;\nNoDisplay=true\n");
    doc_ok &= write_file(config + "/mimeapps.list",
                         "[Default Applications]\napplication/x-lanvo-bench=lanvo-bench.desktop\n");
    doc_ok &= write_file(doc, "a document\n");
    std::string umd = which("update-mime-database");
    std::string mime_note = "MIME database: the system's and a private one";
    if (!umd.empty()) {
        Command u = cmd("update-mime-database", {umd, mimedir}, env6);
        u.freeze();
        if (!ok_status(run_quiet(u, u.cargv)))
            doc_ok = false;
        mime_note += " (update-mime-database: globs2 and mime.cache)";
    } else {
        doc_ok &= write_file(mimedir + "/globs2", "50:application/x-lanvo-bench:*.lanvobench\n");
        mime_note += " (globs2 only: update-mime-database is not installed)";
    }
    if (doc_ok) {
        Strings env = env6;
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [](const std::string& e) { return e.rfind("HOME=", 0) == 0; }),
                  env.end());
        env.push_back("HOME=" + workdir);
        env.push_back("XDG_DATA_HOME=" + data);
        env.push_back("XDG_CONFIG_HOME=" + config);
        doc_at = groups.size();
        Group g{"a document opened in /bin/true", rounds(60), {}, {}, {}};
        g.cmds.push_back(
            cmd("minimal: posix_spawn /bin/true DOC", {spawn_wait, "/bin/true", doc}, env));
        g.cmds.push_back(cmd("lanvo /wait /unix DOC", {lanvo, "/wait", "/unix", doc}, env));
        std::string gio = which("gio"), xdg = which("xdg-open");
        if (!gio.empty())
            g.cmds.push_back(cmd("gio open DOC (does not wait)", {gio, "open", doc}, env));
        // Without a desktop xdg-open asks xdg-mime, which asks mimetype(1)
        // for the type (file(1), its fallback, does not know the private
        // type) and looks for the default application itself; it opens
        // nothing without a display. On a GNOME desktop it runs gio open.
        if (!xdg.empty() && !which("mimetype").empty()) {
            Strings plain = env;
            plain.push_back("DISPLAY=:9999");
            g.cmds.push_back(cmd("xdg-open DOC (no desktop: xdg-mime)", {xdg, doc}, plain));
        }
        if (!xdg.empty()) {
            Strings gnome = env;
            gnome.push_back("XDG_CURRENT_DESKTOP=GNOME");
            g.cmds.push_back(cmd("xdg-open DOC (GNOME: runs gio open)", {xdg, doc}, gnome));
        }
        g.notes.push_back(mime_note + ",");
        g.notes.push_back(
            "a mimeapps.list default and a desktop entry with Exec=/bin/true %f; no session bus,");
        g.notes.push_back(
            "no desktop and no display but where a row says so (DISPLAY=:9999 names no server)");
        if (!xdg.empty() && which("mimetype").empty())
            g.notes.push_back("xdg-open without a desktop not run: mimetype "
                              "(libfile-mimeinfo-perl) is not installed");
        groups.push_back(std::move(g));
    }

    // Memory with many arguments: 10,000 of 15 bytes, and 100,000 of 7 (the
    // most that fit beside their pointers in the quarter of the stack limit
    // that the host gives the argument strings).
    for (int count : {10000, 100000}) {
        Strings args;
        for (int i = 0; i < count; ++i) {
            char a[32];
            snprintf(a, sizeof a, count > 10000 ? "%06d" : "argument-%05d", i);
            args.push_back(a);
        }
        char title[80];
        snprintf(title, sizeof title, "/wait /unix /bin/true with %s arguments",
                 count > 10000 ? "100,000" : "10,000");
        Group g{title, rounds(count > 10000 ? 20 : 100), {}, {}, {}};
        Strings m = {spawn_wait, "/bin/true"}, l = {lanvo, "/wait", "/unix", "/bin/true"};
        m.insert(m.end(), args.begin(), args.end());
        l.insert(l.end(), args.begin(), args.end());
        g.cmds.push_back(cmd("minimal: posix_spawn /bin/true ARGS", m, env6));
        g.cmds.push_back(cmd("lanvo /wait /unix /bin/true ARGS", l, env6));
        wants(g.cmds.back(), 0, 0, count > 10000 ? 8 : 4);
        groups.push_back(std::move(g));
    }

    // A document among 1,000 and 10,000 desktop entries, each of a type of
    // its own, in the user's applications folder; the document's own entry
    // is in the private data folder after it. The application is found by a
    // mimeapps.list default, by reading every entry, and by a fresh
    // mimeinfo.cache of the folder.
    if (doc_ok) {
        std::string udd = which("update-desktop-database"), none = workdir + "/no-config";
        mkdir(none.c_str(), 0755);
        for (int count : {1000, 10000}) {
            std::string home = workdir + "/entries-" + std::to_string(count);
            std::string cached = home + "-cached";
            if (!make_entries(home, count))
                continue;
            bool have_cache = !udd.empty() && make_entries(cached, count);
            if (have_cache) {
                Command u = cmd("update-desktop-database", {udd, cached + "/applications"}, env6);
                u.freeze();
                have_cache = ok_status(run_quiet(u, u.cargv));
            }
            auto env_of = [&](const std::string& data_home, const std::string& config_home) {
                Strings env = env6;
                env.push_back("XDG_DATA_HOME=" + data_home);
                env.push_back("XDG_DATA_DIRS=" + data);
                env.push_back("XDG_CONFIG_HOME=" + config_home);
                env.push_back("XDG_CONFIG_DIRS=" + none);
                return env;
            };
            char title[96];
            snprintf(title, sizeof title, "a document among %s desktop entries",
                     count > 1000 ? "10,000" : "1,000");
            Group g{title, rounds(count > 1000 ? 20 : 40), {}, {}, {}};
            Strings lanvo_doc = {lanvo, "/wait", "/unix", doc};
            g.cmds.push_back(cmd("minimal: posix_spawn /bin/true DOC",
                                 {spawn_wait, "/bin/true", doc}, env_of(home, config)));
            g.cmds.push_back(cmd("lanvo DOC, a default", lanvo_doc, env_of(home, config)));
            g.cmds.push_back(cmd("lanvo DOC, no default", lanvo_doc, env_of(home, none)));
            if (have_cache)
                g.cmds.push_back(
                    cmd("lanvo DOC, no default, mimeinfo.cache", lanvo_doc, env_of(cached, none)));
            else
                g.notes.push_back("no mimeinfo.cache row: update-desktop-database "
                                  "(desktop-file-utils) is not installed");
            g.notes.push_back("the private MIME database only; no system data or configuration");
            groups.push_back(std::move(g));
        }
    }

    for (auto& g : groups)
        measure_group(g);

    // The targets, judged on this run.
    auto lanvo_row = [](const Group& g) { return find(g, "lanvo"); };
    {
        Group& g = groups[0];
        const Command *l = lanvo_row(g);
        const Command *t = find(g, "timeout");
        if (t)
            g.targets.push_back({"lanvo no slower than timeout 10 /bin/true",
                                 [l, t] { return med_us(*l) <= med_us(*t); },
                                 [l, t] { return med_cpu(*l) <= med_cpu(*t); }});
    }
    if (big_ok) {
        Group& g = groups[big_at];
        Command& l = g.cmds[1];
        Command& ls = g.cmds[2];
        if (have_strace) {
            Dents dl = directory_reads(l, big), dls = directory_reads(ls, big);
            double passes = dls.bytes > 0 ? (double)dl.bytes / dls.bytes : -1;
            char buf[200];
            snprintf(buf, sizeof buf,
                     "getdents64 of the directory: lanvo %ld calls, %lld bytes = %.2f reads of it; "
                     "ls -f %ld "
                     "calls, %lld bytes",
                     dl.calls, dl.bytes, passes, dls.calls, dls.bytes);
            g.notes.push_back(buf);
            g.targets.push_back(
                {"lanvo reads the directory once at most", [passes] { return passes <= 1.0; }});
        } else {
            g.notes.push_back("getdents64 reads not counted: strace is not installed");
        }
        const Command *lp = &l;
        const Command *lsp = &ls;
        g.targets.push_back({"lanvo time <= 1.2 x ls -f of the directory",
                             [lp, lsp] { return med_us(*lp) <= 1.2 * med_us(*lsp); },
                             [lp, lsp] { return med_cpu(*lp) <= 1.2 * med_cpu(*lsp); }});
    }
    if (doc_ok) {
        Group& g = groups[doc_at];
        const Command *l = lanvo_row(g);
        const Command *gio = find(g, "gio");
        char buf[160];
        if (gio) {
            snprintf(buf, sizeof buf, "gio open / lanvo: %.1f times", med_us(*gio) / med_us(*l));
            g.notes.push_back(buf);
            g.targets.push_back({"lanvo >= 5 times faster than gio open",
                                 [l, gio] { return med_us(*gio) >= 5 * med_us(*l); },
                                 [l, gio] { return med_cpu(*gio) >= 5 * med_cpu(*l); }});
        }
        // The target is judged on the first xdg-open row: without a
        // desktop where mimetype(1) is there to run it.
        bool judged = false;
        for (const auto& c : g.cmds) {
            if (c.label.rfind("xdg-open", 0) != 0)
                continue;
            const Command *xdg = &c;
            snprintf(buf, sizeof buf, "%s / lanvo: %.1f times", c.label.c_str(),
                     med_us(c) / med_us(*l));
            g.notes.push_back(buf);
            if (!judged)
                g.targets.push_back({"lanvo >= 50 times faster than " + c.label,
                                     [l, xdg] { return med_us(*xdg) >= 50 * med_us(*l); },
                                     [l, xdg] { return med_cpu(*xdg) >= 50 * med_cpu(*l); }});
            judged = true;
        }
    }

    utsname u;
    uname(&u);
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string load_end = read_file("/proc/loadavg");
    load_start.erase(load_start.find_last_not_of("\n") + 1);
    printf("lanvo launch benchmark: %s, Linux %s, %ld CPUs online, load %s at the start, %s", host,
           u.release, sysconf(_SC_NPROCESSORS_ONLN), load_start.c_str(), load_end.c_str());
    printf("lanvo: %s\n", lanvo.c_str());
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (strtod(load_start.c_str(), nullptr) > cpus || strtod(load_end.c_str(), nullptr) > cpus)
        printf("WARNING: more runnable tasks than processors: waiting for a processor stretches "
               "every\n"
               "command's wall time alike and pulls the wall ratios towards 1; judge by the cpu "
               "ratios.\n");
    printf("time: median wall time of a run in microseconds, commands interleaved round by round;\n"
           "ratio: median of the per-round ratios to the group's first row (the minimal program);\n"
           "cpu: median processor time (user and system) of the command and everything it starts,\n"
           "and its ratio to the first row's (less disturbed by a loaded machine than wall time);\n"
           "instructions (%s) and system calls (strace -f -c) of the command and all it starts;\n"
           "peak RSS: VmHWM of the command's own process after its exec, in MiB.\n",
           have_perf       ? "perf stat, user and kernel"
           : have_valgrind ? "callgrind, user only, without what a process ran before an exec"
                           : "not counted");
    printf("\n  %-46s %9s %6s %9s %6s %9s %9s %8s %8s  %s\n", "run", "time us", "ratio", "cpu us",
           "ratio", "instr u", "instr k", "syscalls", "peak MiB", "target (wall/cpu ratio)");
    for (const auto& g : groups)
        print_group(g);
    return 0;
}
