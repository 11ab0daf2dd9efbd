// Programs started by hand, with descriptors and terminals set up by the
// test rather than through run's pipes, and what /proc shows of them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "run.h"

namespace lt {

// Pointers to the strings of v, ended by a null pointer, for exec.
std::vector<char *> c_vector(std::vector<std::string>& v);

struct Exit {
    bool ended = false;
    int code = -1;   // exit status, -1 when killed by a signal
    int signal = 0;  // the signal that ended it
};

// Waits for pid with a deadline; kills it (and reaps it) when it passes.
Exit wait_exit(pid_t pid, double seconds = kDeadline);

// Starts argv, in the environment that run gives, with the given descriptors
// as 0, 1 and 2 (-1: closed), nothing else open and every signal at its
// default, as from a shell.
pid_t spawn(std::vector<std::string> argv, int in, int out, int err, const std::string& cwd = "");

// The names in a folder, without those that start with a dot.
std::vector<std::string> entries(const std::string& dir);

// Whether process pid is blocked waiting for a child (wait4 or waitid): a
// waiting launcher, which ignores Ctrl+C from before it waits. Read from
// /proc, so it holds under valgrind too, where no job keeper can hold a
// pidfd (valgrind 3.19 has no pidfd_open).
bool waiting_for_a_child(int pid);

// The job keeper holding a pidfd of the process pid, or 0: the launcher has
// handed the process to its job.
int keeper_holding(int pid);

// Whether process pid is in a sleep call (nanosleep or clock_nanosleep):
// past its exec and at rest.
bool sleeping(int pid);

// A pid that a program wrote (whole: it writes a temporary file and renames
// it), or 0 when none came within the deadline.
int reported_pid(const std::string& path);

// Keeps the test's current directory and returns to it when the object
// goes, for a test that changes it.
class ScopedCwd {
  public:
    ScopedCwd();
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::string saved_;
};

// Shell lines that write to path, whole (a temporary file renamed), the
// pid of the first process named lanvo above the shell: the launcher that
// started the program, through however many processes in between.
std::string launcher_pid_script(const std::string& path);

// The descriptor numbers in an "ls -l /proc/self/fd" listing, leaving out
// the one that ls itself holds on that folder.
std::vector<int> listed_descriptors(const std::string& listing);

// The platform's console helper, lanvo-console, beside the lanvo under test.
std::string console_helper_path();

// A Unix socket that accepts connections (into its backlog) for as long as
// the object lives: at a path, enough for a window system to count as
// reachable, or at an abstract name when it begins with '@'.
class Listener {
  public:
    explicit Listener(const std::string& name);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace lt
