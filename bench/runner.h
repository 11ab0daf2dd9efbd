// The launch benchmark behind bench/run, in three parts: the groups of
// commands it times (groups.cpp, a table), how a command is run and
// measured (measure.cpp) and the report of one run (report.cpp).
#ifndef LANVO_BENCH_RUNNER_H
#define LANVO_BENCH_RUNNER_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

using Strings = std::vector<std::string>;

// The run's programs, its scratch folder and the measuring tools found.
struct Bench {
    std::string lanvo, spawn_wait, workdir;
    int percent = 100;  // of each group's rounds
    bool have_perf = false, have_valgrind = false, have_strace = false;
};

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
    void freeze();
};

struct Target {
    std::string text;
    std::function<bool()> met;                // on wall time; empty: nothing to judge
    std::function<bool()> met_cpu = nullptr;  // the same on processor time, where it applies
};

struct Group;
using Judge = void (*)(Group& g, const Bench& b);

struct Group {
    std::string title;
    int rounds;
    std::vector<Command> cmds;  // cmds[0] the minimal program
    std::vector<Target> targets;
    Strings notes;
    std::map<std::string, std::string> names;  // what the group's world made, by name
    Judge judge = nullptr;                     // its targets, once measured
};

Command cmd(const std::string& label, Strings argv, const Strings& env,
            const std::string& cwd = "");

// measure.cpp
std::string which(const std::string& name);
std::string read_file(const std::string& name);
// Runs ARGV (an absolute name) with the standard streams on /dev/null and
// returns its wait status, or -1 when it could not start.
int run_quiet(const Command& c, const std::vector<char *>& argv, double *elapsed = nullptr,
              double *cpu = nullptr, pid_t *started = nullptr);
bool ok_status(int status);
void count_instructions(Command& c, const Bench& b);
void measure_group(Group& g, const Bench& b);

struct Dents {
    long calls = 0;
    long long bytes = 0;
};
// The getdents64 calls the command and its children make on DIR.
Dents directory_reads(const Command& c, const std::string& dir, const Bench& b);

double median(std::vector<double> v);
double med_us(const Command& c);
double med_cpu(const Command& c);
double ratio(const Command& c);

// groups.cpp
Strings base_env(const std::string& path, const Bench& b);
std::vector<Group> make_groups(const Bench& b);
const Command *find(const Group& g, const std::string& prefix);

// report.cpp
void print_report(const std::vector<Group>& groups, const Bench& b, std::string load_start);

}  // namespace bench

#endif
