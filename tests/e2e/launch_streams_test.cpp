// Standard streams that fail: a program that closes or fills its own, a
// program whose reader has gone, and the launcher's own output closed, on a
// pipe that nobody reads any more, on a full device, or on a full pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <string>
#include <vector>

#include "process.h"
#include "run.h"

namespace {

struct ProgramCase {
    const char *what;
    std::string script;
    int code;
    size_t out_bytes;
};

TEST(LaunchStreams, AProgramThatClosesOrFillsItsStreamsStillHasItsCodeHandedOn)
{
    const ProgramCase cases[] = {
        {"closes all three", "exec <&- >&- 2>&-\nexit 4\n", 4, 0},
        {"closes standard output, then writes to it", "exec >&-\necho lost\nexit 6\n", 6, 0},
        // Far more than any pipe holds: the launcher must not stand between
        // the program and its reader.
        {"fills standard output", "head -c 3000000 /dev/zero\nexit 5\n", 5, 3000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lt::TempDir dir;
        std::string program = dir.script("program", c.script);
        auto r = lt::run_lanvo({"/wait", "/unix", program});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        EXPECT_EQ(r.out.size(), c.out_bytes);
    }
}

// The program's reader is gone: the program dies of SIGPIPE (its
// disposition is the default whatever the launcher's is) and the launcher,
// which writes nothing itself, hands that on.
TEST(LaunchStreams, AProgramWhoseReaderIsGoneDiesOfSigpipeAndThatIsHandedOn)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    close(p[0]);
    pid_t pid = lt::spawn(lt::lanvo_argv({"/wait", "/unix", "/usr/bin/yes"}), -1, p[1], 2);
    close(p[1]);
    auto e = lt::wait_exit(pid);
    EXPECT_TRUE(e.ended) << "no end within the deadline";
    EXPECT_EQ(e.signal, 0);
    EXPECT_EQ(e.code, 128 + SIGPIPE);
}

struct OutputCase {
    const char *what;
    std::function<int()> open_stdout;  // the launcher's fd 1, or -1 for closed
};

// The usage text and a failure report with nowhere to go: dropped, exit
// code 1, no signal, no hang.
TEST(LaunchStreams, TheLaunchersOwnOutputWithNowhereToGoIsDroppedWithExitCodeOne)
{
    const OutputCase cases[] = {
        {"closed", [] { return -1; }},
        {"a pipe without a reader",
         [] {
             int p[2];
             if (pipe2(p, O_CLOEXEC))
                 return -1;
             close(p[0]);
             return p[1];
         }},
        {"a full device", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }},
        {"a full pipe that does not block",
         [] {
             int p[2];
             if (pipe2(p, O_CLOEXEC | O_NONBLOCK))
                 return -1;
             static std::vector<int> readers;  // kept open until the test ends
             readers.push_back(p[0]);
             std::string block(65536, 'x');
             while (write(p[1], block.data(), block.size()) > 0) {
             }
             while (write(p[1], "x", 1) > 0) {
             }
             return p[1];
         }},
    };
    lt::TempDir dir;
    std::string missing = dir.at("missing/program");
    const std::vector<std::vector<std::string>> runs = {{"/?"}, {"/wait", "/unix", missing}};
    for (const auto& c : cases) {
        for (const auto& args : runs) {
            SCOPED_TRACE(std::string(c.what) + ", " + args.back());
            int out = c.open_stdout();
            int err[2];
            ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
            pid_t pid = lt::spawn(lt::lanvo_argv(args), -1, out, err[1]);
            if (out >= 0)
                close(out);
            close(err[1]);
            auto e = lt::wait_exit(pid);
            std::string diagnostics;
            char buf[4096];
            for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
                diagnostics.append(buf, n);
            close(err[0]);
            EXPECT_TRUE(e.ended) << "no end within the deadline";
            EXPECT_EQ(e.signal, 0);
            EXPECT_EQ(e.code, 1);
            EXPECT_EQ(diagnostics, "");
        }
    }
}

// A pipe that is full while its reader still reads, only later: the
// launcher waits for room, and the text arrives whole behind what filled it.
TEST(LaunchStreams, TheUsageTextWaitsForRoomInAFullPipeAndArrivesWhole)
{
    std::string usage = lt::run_lanvo({"/?"}).out;
    ASSERT_GT(usage.size(), 1000u);

    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    size_t filled = 0;
    for (ssize_t n; (n = write(p[1], "f", 1)) > 0;)
        filled += n;
    // Blocking again for the launcher, as a pipe normally is.
    fcntl(p[1], F_SETFL, 0);
    pid_t pid = lt::spawn(lt::lanvo_argv({"/?"}), -1, p[1], -1);
    close(p[1]);

    fcntl(p[0], F_SETFL, 0);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        got.append(buf, n);
    close(p[0]);
    auto e = lt::wait_exit(pid);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.code, 1);
    ASSERT_EQ(got.size(), filled + usage.size());
    EXPECT_EQ(got.substr(filled), usage);
}

}  // namespace
