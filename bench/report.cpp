// The report of one run: the machine and its load, what each column means,
// then each group's rows with their figures, notes and targets.

#include "runner.h"

#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace bench {

namespace {

// Turns finished measurements into text on standard output and runs none of the benchmarked
// commands. print_report is the entry: it prints the machine, then the legend, then the groups in
// order. The figures come from the Command fields, with cmds[0] of the group as the base for
// processor time, so the groups must be measured beforehand. Row targets are judged in row_target
// while the row is printed, group targets by calling their met functions.
std::string fmt_count(long long v)
{
    // Counts start at -1 in Command, so a negative value means not counted, while a real zero
    // prints as 0.
    if (v < 0)
        return "-";
    char buf[32];
    // 9999 prints in full, 10000 as "10k" and 10000000 as "10.0M".
    if (v >= 10000000)
        snprintf(buf, sizeof buf, "%.1fM", v / 1e6);
    else if (v >= 10000)
        snprintf(buf, sizeof buf, "%.0fk", v / 1e3);
    else
        snprintf(buf, sizeof buf, "%lld", v);
    return buf;
}

// The row's target beside its figures: "<=1.10/1.15 met" (wall/cpu ratio),
// "peak<=8 NOT MET"; a target figure is judged where it was measured.
std::string row_target(const Group& g, const Command& c)
{
    std::string out;
    auto verdict = [](bool ok) { return ok ? std::string(" met") : std::string(" NOT MET"); };
    char buf[96];
    if (c.want_wall > 0 || c.want_cpu > 0) {
        // to_string gives six decimals and the cut keeps four characters: 1.1 becomes "1.10", and
        // 1.125 becomes "1.12", not rounded. The comparison below uses the full value.
        std::string w = c.want_wall > 0 ? std::to_string(c.want_wall).substr(0, 4) : "-";
        std::string u = c.want_cpu > 0 ? std::to_string(c.want_cpu).substr(0, 4) : "-";
        snprintf(buf, sizeof buf, "<=%s/%s", w.c_str(), u.c_str());
        out += buf;
        // With both limits set, both measured figures must hold. Without a measured figure judged
        // stays false and the limits are printed with no verdict.
        bool ok = true, judged = false;
        if (c.want_wall > 0 && !c.ratios.empty()) {
            ok &= ratio(c) <= c.want_wall;
            judged = true;
        }
        // The -1 for a first row without samples fails the base > 0 test, as a zero median does.
        // With a base of 2000 us, a limit of 1.15 allows 2300 us.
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
        // The limit is in MiB and the figure in KiB: 8192 KiB just meets a limit of 8.
        if (c.peak_kib >= 0)
            out += verdict(c.peak_kib / 1024.0 <= c.want_peak_mib);
    }
    return out;
}

void print_group(const Group& g)
{
    printf("\n%s  [%d rounds]\n", g.title.c_str(), g.rounds);
    for (const auto& c : g.cmds) {
        // A column keeps its "-" unless its measurement exists.
        char time[32] = "-", rat[32] = "-", peak[32] = "-", cpu[32] = "-";
        if (!c.us.empty())
            snprintf(time, sizeof time, "%.0f", med_us(c));
        if (!c.cpu.empty())
            snprintf(cpu, sizeof cpu, "%.0f", median(c.cpu));
        char cpu_ratio[32] = "-";
        // This divides one median by the other, unlike the wall ratio, which comes from per-round
        // ratios; the test for zero guards the division.
        if (!c.cpu.empty() && !g.cmds[0].cpu.empty() && median(g.cmds[0].cpu) > 0)
            snprintf(cpu_ratio, sizeof cpu_ratio, "%.2f", median(c.cpu) / median(g.cmds[0].cpu));
        if (!c.ratios.empty())
            snprintf(rat, sizeof rat, "%.2f", ratio(c));
        if (c.peak_kib >= 0)
            snprintf(peak, sizeof peak, "%.2f", c.peak_kib / 1024.0);
        // The widths must match the header in print_legend, or the columns drift apart.
        printf("  %-46s %9s %6s %9s %6s %9s %9s %8s %8s", c.label.c_str(), time, rat, cpu,
               cpu_ratio, fmt_count(c.ins_user).c_str(), fmt_count(c.ins_kernel).c_str(),
               fmt_count(c.syscalls).c_str(), peak);
        printf("  %s", row_target(g, c).c_str());
        if (c.failures) {
            int s = c.last_status;
            // -1 is no wait status and must be tested first; the macros would take it for a
            // signal.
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
        // Calling an empty std::function throws, so each is tested before its call.
        if (t.met && t.met_cpu)
            printf("  target: %-70s %s (wall), %s (cpu)\n", t.text.c_str(),
                   t.met() ? "met" : "NOT MET", t.met_cpu() ? "met" : "NOT MET");
        else if (t.met)
            printf("  target: %-70s %s\n", t.text.c_str(), t.met() ? "met" : "NOT MET");
        else
            printf("  target: %s\n", t.text.c_str());
    }
}

// The machine, its load at the start and at the end of the run, and a
// warning where the load stretches the wall times.
void print_machine(const Bench& b, std::string load_start)
{
    utsname u;
    uname(&u);
    char host[256] = "";
    // The zeroed last byte is never written, so a truncated name still ends.
    gethostname(host, sizeof host - 1);
    std::string load_end = read_file("/proc/loadavg");
    // For an empty string or bare newlines the search gives npos, and npos + 1 is 0, so everything
    // is erased.
    load_start.erase(load_start.find_last_not_of("\n") + 1);
    printf("lanvo launch benchmark: %s, Linux %s, %ld CPUs online, load %s at the start, %s", host,
           u.release, sysconf(_SC_NPROCESSORS_ONLN), load_start.c_str(), load_end.c_str());
    printf("lanvo: %s\n", b.lanvo.c_str());
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // strtod stops at the first blank and so reads the one-minute average. A load equal to the
    // processor count gives no warning.
    if (strtod(load_start.c_str(), nullptr) > cpus || strtod(load_end.c_str(), nullptr) > cpus)
        printf("WARNING: more runnable tasks than processors: waiting for a processor stretches "
               "every\n"
               "command's wall time alike and pulls the wall ratios towards 1; judge by the cpu "
               "ratios.\n");
}

// What each column means, and the columns' header.
void print_legend(const Bench& b)
{
    printf("time: median wall time of a run in microseconds, commands interleaved round by round;\n"
           "ratio: median of the per-round ratios to the group's first row (the minimal program);\n"
           "cpu: median processor time (user and system) of the command and everything it starts,\n"
           "and its ratio to the first row's (less disturbed by a loaded machine than wall time);\n"
           "instructions (%s) and system calls (strace -f -c) of the command and all it starts;\n"
           "peak RSS: VmHWM of the command's own process after its exec, in MiB.\n",
           b.have_perf       ? "perf stat, user and kernel"
           : b.have_valgrind ? "callgrind, user only, without what a process ran before an exec"
                             : "not counted");
    printf("\n  %-46s %9s %6s %9s %6s %9s %9s %8s %8s  %s\n", "run", "time us", "ratio", "cpu us",
           "ratio", "instr u", "instr k", "syscalls", "peak MiB", "target (wall/cpu ratio)");
}

}  // namespace

// main calls this after the judges have run, since a judge may still change its group.
void print_report(const std::vector<Group>& groups, const Bench& b, std::string load_start)
{
    print_machine(b, std::move(load_start));
    print_legend(b);
    for (const auto& g : groups)
        print_group(g);
}

}  // namespace bench
