// The launcher's working directory read-only or gone: it writes nothing
// there, and names that need no current directory (full DOS paths, host
// paths, PATH entries) still lead to the program.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "process.h"
#include "run.h"

namespace {

TEST(LaunchDirectory, AReadOnlyWorkingDirectoryChangesNothing)
{
    lt::TempDir dir;
    std::string ro = dir.mkdir("ro");
    dir.script("ro/here", "exit 8\n");
    chmod(ro.c_str(), 0555);
    lt::RunOptions o;
    o.cwd = ro;
    auto found = lt::run_lanvo({"/wait", "here"}, o);
    EXPECT_EQ(found.exit_code, 8) << found.out << found.err;
    auto unix_name = lt::run_lanvo({"/wait", "/unix", "./here"}, o);
    EXPECT_EQ(unix_name.exit_code, 8) << unix_name.out << unix_name.err;
    auto usage = lt::run_lanvo({"/?"}, o);
    EXPECT_EQ(usage.exit_code, 1);
    EXPECT_FALSE(usage.out.empty());
}

struct GoneCase {
    const char *what;
    std::vector<std::string> args;
    int code;
};

// The shell enters the folder, removes it and starts lanvo there.
TEST(LaunchDirectory, AWorkingDirectoryThatIsGoneStillLetsFullNamesStart)
{
    lt::TempDir dir;
    std::string bin = dir.mkdir("bin");
    std::string program = dir.script("bin/prog", "exit 9\n");
    std::string dos = lt::dos_path(program);
    const GoneCase cases[] = {
        {"a host path", {"/wait", "/unix", program}, 9},
        {"a full DOS path", {"/wait", dos}, 9},
        {"a bare name along PATH", {"/wait", "prog"}, 9},
        // Only the current directory could have held it: a failure report.
        {"a name for the current directory", {"/wait", ".\\prog"}, 1},
        {"the usage text", {"/?"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string gone = dir.mkdir("gone");
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "cd \"$0\" && rmdir \"$0\" && exec \"$@\"", gone};
        for (auto& a : lt::lanvo_argv(c.args))
            argv.push_back(a);
        lt::RunOptions o;
        o.env["PATH"] = bin + ":/usr/bin:/bin";
        auto r = lt::run(argv, o);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
        if (c.code == 1 && c.args[0] != "/?") {
            EXPECT_EQ(r.out.rfind("Application could not be started", 0), 0u) << r.out;
        }
    }
}

}  // namespace
