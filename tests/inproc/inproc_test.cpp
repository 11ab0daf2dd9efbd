// The launcher's reports when the platform cannot load a message or format a
// system text: the err line, where it falls against standard output, and the
// exit code. The launcher runs in a child of the test with the platform's
// LoadStringW and FormatMessageW replaced by the ones below.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lanvo.h"
#include "resources.h"

namespace {

bool load_fails;
bool format_fails;

}  // namespace

extern "C" int WINAPI LoadStringW(HINSTANCE, UINT id, LPWSTR buffer, int size)
{
    if (load_fails) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const char16_t *text = id == MSG_USAGE ? u"usage\n" : u"launch failed";
    int n = 0;
    for (; text[n] && n < size - 1; ++n)
        buffer[n] = text[n];
    buffer[n] = 0;
    return n;
}

extern "C" DWORD WINAPI FormatMessageW(DWORD, LPCVOID, DWORD, DWORD, LPWSTR buffer, DWORD,
                                       va_list *)
{
    if (format_fails) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    static const char16_t text[] = u"system text\n";
    auto *copy = static_cast<WCHAR *>(malloc(sizeof text));
    memcpy(copy, text, sizeof text);
    *reinterpret_cast<WCHAR **>(buffer) = copy;
    return (DWORD)(sizeof text / sizeof text[0] - 1);
}

namespace {

struct Outcome {
    int exit_code = -1;
    std::string output;  // standard output and standard error, in order
};

// The call that fails on purpose in a run.
enum class Failing { Nothing, LoadString, FormatMessage };

// Runs the launcher in a child of the test, so that its exit ends only the
// child.
Outcome run_launcher(std::vector<std::u16string> args, Failing failing = Failing::Nothing)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        load_fails = failing == Failing::LoadString;
        format_fails = failing == Failing::FormatMessage;
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        unsetenv("VELKDEBUG");
        // No cache to keep folder listings in: the user's is not the test's.
        unsetenv("XDG_CACHE_HOME");
        unsetenv("HOME");
        std::vector<WCHAR *> argv;
        args.insert(args.begin(), u"lanvo");
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        wmain((int)args.size(), argv.data(), nullptr);
        _exit(99);
    }
    close(fds[1]);
    Outcome o;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        o.output.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        o.exit_code = WEXITSTATUS(status);
    return o;
}

const char *kTid = "[0-9a-f]{4,8}:";

TEST(MissingMessage, LaunchFailureReportGoesOnWithoutTheMessage)
{
    Outcome o = run_launcher({u"/wait", u"/unix", u"/nonexistent/file"}, Failing::LoadString);
    EXPECT_EQ(o.exit_code, 1);
    // The err line first, then the rest of the report with nothing in the
    // message's place.
    EXPECT_TRUE(std::regex_match(
        o.output, std::regex(std::string(kTid) +
                             "err:lanvo:fatal_string_error LoadString failed, error 1814\n"
                             ": system text\n\n")))
        << o.output;
}

TEST(MissingMessage, UsageTextThatCannotBeLoadedPrintsNothingElse)
{
    Outcome o = run_launcher({u"/?"}, Failing::LoadString);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_TRUE(std::regex_match(
        o.output,
        std::regex(std::string(kTid) + "err:lanvo:fatal_string LoadString failed, error 1814\n")))
        << o.output;
}

TEST(MissingSystemText, ReportStopsAfterTheColonAndTheErrLineFollows)
{
    Outcome o = run_launcher({u"/wait", u"/unix", u"/nonexistent/file"}, Failing::FormatMessage);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_TRUE(
        std::regex_match(o.output, std::regex("launch failed: " + std::string(kTid) +
                                              "err:lanvo:fatal_error FormatMessage failed\n")))
        << o.output;
}

TEST(ReplacedCalls, AreTheOnesTheLauncherUses)
{
    Outcome o = run_launcher({u"/wait", u"/unix", u"/nonexistent/file"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.output, "launch failed: system text\n\n");
}

}  // namespace
