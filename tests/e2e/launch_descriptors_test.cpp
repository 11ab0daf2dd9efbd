// No descriptor but 0, 1 and 2 reaches a started program, on the paths that
// launch_process_test does not take: without a wait (no job), through the
// shell (a document and the application of its type), and with the
// launcher's own standard output closed, when the lowest free number is 1
// and whatever the launcher opens could land there.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.h"
#include "run.h"

namespace {

const std::vector<int> kStandard = {0, 1, 2};

// A program that writes the listing of its own descriptors to $1.
const char *kLister = "ls -l /proc/self/fd > \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\n";

// The launcher from a shell that holds two descriptors open without
// close-on-exec, so that lanvo inherits them.
std::vector<std::string> with_inherited(const std::string& log,
                                        const std::vector<std::string>& argv)
{
    std::vector<std::string> v = {"/bin/sh", "-c", "exec 7</etc/passwd 8>>\"$0\"; exec \"$@\"",
                                  log};
    v.insert(v.end(), argv.begin(), argv.end());
    return v;
}

TEST(LaunchDescriptors, NoneReachesAProgramThatTheLauncherDoesNotWaitFor)
{
    lt::TempDir dir;
    std::string program = dir.script("lister", kLister);
    auto r =
        lt::run(with_inherited(dir.at("log"), lt::lanvo_argv({"/unix", program, dir.at("fds")})));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(lt::wait_for_file(dir.at("fds"), lt::kDeadline));
    EXPECT_EQ(lt::listed_descriptors(lt::read_file(dir.at("fds"))), kStandard)
        << lt::read_file(dir.at("fds"));
}

TEST(LaunchDescriptors, NoneReachesTheApplicationThatTheShellStartsForADocument)
{
    lt::TempDir dir;
    for (const char *d : {"ch", "dh/applications", "ds/mime", "bin"})
        dir.mkdir(d);
    dir.write("ds/mime/globs2", "50:application/x-lanvo-fault:*.lvfault\n");
    std::string app = dir.script("bin/lister", "exec ls -l /proc/self/fd > \"$1.fds\"\n");
    dir.write("dh/applications/lister.desktop",
              "[Desktop Entry]\nType=Application\nName=Lister\nExec=" + app +
                  " %f\nMimeType=application/x-lanvo-fault;\n");
    std::string doc = dir.write("doc.lvfault", "document\n");

    lt::RunOptions o;
    o.cwd = dir.path();
    lt::private_desktop(o, dir.path());
    o.env["PATHEXT"] = "";
    auto r = lt::run(with_inherited(dir.at("log"), lt::lanvo_argv({"/wait", "doc.lvfault"})), o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string listing = lt::read_file(doc + ".fds");
    ASSERT_FALSE(listing.empty()) << "the application did not run: " << r.out << r.err;
    EXPECT_EQ(lt::listed_descriptors(listing), kStandard) << listing;
}

// Started with standard output closed, the program must find it closed too:
// not the launcher's pipe, socket or pidfd that took the free number. The
// program is looked at from outside, since any redirection of its own would
// take number 1 itself.
TEST(LaunchDescriptors, AClosedStandardOutputStaysClosedForTheProgram)
{
    lt::TempDir dir;
    std::string program =
        dir.script("sleeper", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\nexec sleep 1000\n");
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "/wait" : "no wait");
        std::string pid_file = dir.at(wait ? "waited" : "unwaited");
        std::vector<std::string> args = {"/unix", program, pid_file};
        if (wait)
            args.insert(args.begin(), "/wait");
        pid_t launcher = lt::spawn(lt::lanvo_argv(args), null, -1, 2);
        int child = lt::reported_pid(pid_file);
        ASSERT_GT(child, 0) << "the program did not start";
        std::string proc = "/proc/" + std::to_string(child);
        // Asleep, not only named sleep: the name changes before an exec has
        // closed the descriptors that close on exec.
        EXPECT_TRUE(lt::eventually(
            [&] { return lt::read_file(proc + "/comm") == "sleep\n" && lt::sleeping(child); }));
        if (wait) {
            EXPECT_TRUE(lt::eventually([&] { return lt::waiting_for_a_child(launcher); }));
        }
        std::vector<std::string> fds = lt::entries(proc + "/fd");
        std::sort(fds.begin(), fds.end());
        EXPECT_EQ(fds, (std::vector<std::string>{"0", "2"}));
        kill(child, SIGKILL);
        auto e = lt::wait_exit(launcher);
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.code, wait ? 128 + SIGKILL : 0);
    }
    close(null);
}

}  // namespace
