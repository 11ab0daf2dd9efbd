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

#include "runner.h"

#include <sys/prctl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace bench;

// Which measuring tools this machine has; perf is of use only where the
// counters can be read here.
void find_tools(Bench& b)
{
    b.have_strace = !which("strace").empty();
    b.have_valgrind = !which("valgrind").empty();
    if (!which("perf").empty()) {
        b.have_perf = true;
        Command probe = cmd("probe", {"/bin/true"}, base_env("/usr/bin:/bin", b));
        probe.freeze();
        count_instructions(probe, b);
        b.have_perf = probe.ins_user > 0 && !getenv("BENCH_CALLGRIND");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: bench_runner LANVO SPAWN_WAIT WORKDIR [ROUNDS_PERCENT]\n");
        return 2;
    }
    Bench b;
    // Absolute names: some groups run in a directory of their own.
    char resolved[PATH_MAX];
    b.lanvo = realpath(argv[1], resolved) ? resolved : argv[1];
    b.spawn_wait = realpath(argv[2], resolved) ? resolved : argv[2];
    b.workdir = argv[3];
    b.percent = argc > 4 ? atoi(argv[4]) : 100;
    if (b.percent <= 0)
        b.percent = 100;

    // The processes that a launcher leaves behind end as our children, so
    // that their processor time is counted with the command that left them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string load_start = read_file("/proc/loadavg");
    find_tools(b);

    std::vector<Group> groups = make_groups(b);
    for (auto& g : groups)
        measure_group(g, b);
    for (auto& g : groups)
        if (g.judge)
            g.judge(g, b);
    print_report(groups, b, load_start);
    return 0;
}
