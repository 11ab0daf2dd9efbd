// The launcher's own diagnostic lines on standard error: which appear by
// default, which only with traces on, their exact text, and where they fall
// against the usage text on standard output.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run.h"

namespace {

// Runs the launcher with chosen arguments and VELKDEBUG settings and checks the lines it leaves on
// standard error, along with the exit status and usually the usage text. Tests split the captured
// text into lines and pass them to expect_line or expect_one_line, which parse the prefix and
// match the remainder against a regular expression. The usage text is not stored here: usage_text
// runs the launcher with /? and the other outputs are compared with that. Each run gets its own
// options, so a debug setting never carries over to another test.
std::vector<std::string> lines(const std::string& text)
{
    return lt::split(text, '\n');
}

// A debug line that starts with the thread id alone (no timestamp, no pid)
// and whose class, channel, function and message match rest.
void expect_line(const std::string& line, const std::string& rest)
{
    // The patterns are applied with regex_match, which must cover the whole string: a timestamp or
    // pid in the ids, or extra text after the message, fails the check. Since rest is a pattern,
    // callers must escape any backslash or dot they mean literally.
    auto t = lt::trace_lines(line);
    ASSERT_EQ(t.size(), 1u) << line;
    EXPECT_TRUE(std::regex_match(t[0].ids, std::regex("[0-9a-f]{4,8}"))) << line;
    EXPECT_TRUE(std::regex_match(
        t[0].cls + ":" + t[0].channel + ":" + t[0].function + " " + t[0].message, std::regex(rest)))
        << line;
}

void expect_one_line(const std::string& err, const std::string& rest)
{
    auto l = lines(err);
    // A wrong count returns from this helper before l[0] and err.back() are touched, so empty
    // output is reported as a failure instead of being read out of bounds.
    ASSERT_EQ(l.size(), 1u) << err;
    expect_line(l[0], rest);
    // Splitting takes the newline away, so the line's ending has to be checked on the raw text.
    EXPECT_EQ(err.back(), '\n');
}

std::string usage_text()
{
    return lt::run_lanvo({"/?"}).out;
}

struct ErrCase {
    std::vector<std::string> args;
    std::string line;  // regex after the thread id
};

class DefaultErrLines : public ::testing::TestWithParam<ErrCase> {};

TEST_P(DefaultErrLines, OneErrLineThenUsage)
{
    const ErrCase& c = GetParam();
    auto r = lt::run_lanvo(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, usage_text());
    expect_one_line(r.err, c.line);
}

// In the /a case the argument holds a tab and the two UTF-8 bytes of U+00E9. The line must show
// them as \t and \00e9, and the pattern doubles each backslash to match it literally.
INSTANTIATE_TEST_SUITE_P(
    Launcher, DefaultErrLines,
    ::testing::Values(
        ErrCase{{"/bogus"}, R"(err:lanvo:parse_command_line Unknown option 'L"/bogus"')"},
        ErrCase{{"/"}, R"(err:lanvo:parse_command_line Unknown option 'L"/"')"},
        ErrCase{{"/minimized", "x"},
                R"(err:lanvo:parse_command_line Unknown option 'L"/minimized"')"},
        ErrCase{{"/a\tb\xc3\xa9"},
                R"(err:lanvo:parse_command_line Unknown option 'L"/a\\tb\\00e9"')"},
        ErrCase{{"/d"},
                "err:lanvo:parse_command_line you must specify a directory path for the /d "
                "option"},
        ErrCase{{"/wait", "/D"},
                "err:lanvo:parse_command_line you must specify a directory path for the /d "
                "option"},
        // The option in the parser's own letter case, whatever was typed.
        ErrCase{{"/NODE"}, R"(err:lanvo:is_option_with_arg missing argument for L"/node")"},
        ErrCase{{"/Affinity"}, R"(err:lanvo:is_option_with_arg missing argument for L"/affinity")"},
        ErrCase{{"/MACHINE"}, R"(err:lanvo:is_option_with_arg missing argument for L"/machine")"},
        ErrCase{{"/unix"}, R"(err:lanvo:is_option_with_arg missing argument for L"/unix")"},
        ErrCase{{"/PROGIDOPEN"},
                R"(err:lanvo:is_option_with_arg missing argument for L"/progIDOpen")"}));

TEST(LauncherDiagnostics, UsageWithoutDiagnosticWritesNothingOnStandardError)
{
    // /machine and /progIDOpen have their argument here, so the missing-argument line must not
    // appear although the run still ends in the usage text.
    for (auto args : std::vector<std::vector<std::string>>{
             {"/?"}, {"/machine", "mips", "x"}, {"/progIDOpen", "org.example.Viewer"}}) {
        auto r = lt::run_lanvo(args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.out, usage_text()) << args[0];
    }
}

TEST(LauncherDiagnostics, ErrLinesCanBeTurnedOff)
{
    for (const char *setting : {"-all", "err-lanvo", "err-all"}) {
        lt::RunOptions o;
        o.env["VELKDEBUG"] = setting;
        auto r = lt::run_lanvo({"/bogus"}, o);
        EXPECT_EQ(r.exit_code, 1) << setting;
        EXPECT_EQ(r.err, "") << setting;
        EXPECT_EQ(r.out, usage_text()) << setting;

        // This error is reported by is_option_with_arg, not parse_command_line, so the setting is
        // shown to cover both sources.
        auto missing = lt::run_lanvo({"/node"}, o);
        EXPECT_EQ(missing.err, "") << setting;
        EXPECT_EQ(missing.exit_code, 1);
    }
}

TEST(LauncherDiagnostics, ErrLineComesBeforeTheUsageText)
{
    lt::RunOptions o;
    o.merge_stderr = true;
    auto r = lt::run_lanvo({"/bogus"}, o);
    EXPECT_EQ(r.exit_code, 1);
    auto pos = r.out.find("Unknown option");
    ASSERT_NE(pos, std::string::npos) << r.out;
    // The cut includes the newline, so what follows must equal the usage text exactly. Without a
    // newline, npos + 1 wraps to 0, err_line is empty and the next check fails.
    std::string err_line = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_NE(err_line.find("err:lanvo:parse_command_line"), std::string::npos);
    EXPECT_EQ(r.out.substr(err_line.size()), usage_text());
}

TEST(LauncherDiagnostics, IgnoredOptionsAreSilentByDefault)
{
    lt::TempDir dir;
    dir.script("ok.sh", "exit 0\n");
    auto r =
        lt::run_lanvo({"/i", "/node", "1", "/affinity", "0x3", "/wait", "/unix", dir.at("ok.sh")});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(LauncherDiagnostics, IgnoredOptionsTraceWithTracesOn)
{
    lt::TempDir dir;
    dir.script("ok.sh", "exit 0\n");
    lt::RunOptions o;
    o.env["VELKDEBUG"] = "trace+lanvo";
    // The first /wait is the argument of /node and is used up by it; the second is the real
    // option. /idle is reported as /i, and the lines follow the order of the options.
    auto r = lt::run_lanvo(
        {"/idle", "/node", "/wait", "/affinity", "0x3", "/wait", "/unix", dir.at("ok.sh")}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    auto l = lines(r.err);
    ASSERT_EQ(l.size(), 3u) << r.err;
    expect_line(l[0], "trace:lanvo:parse_command_line /i is ignored");
    expect_line(l[1], "trace:lanvo:parse_command_line /node is ignored");
    expect_line(l[2], "trace:lanvo:parse_command_line /affinity is ignored");
}

TEST(LauncherDiagnostics, NodeWithoutArgumentTracesNothing)
{
    lt::RunOptions o;
    o.env["VELKDEBUG"] = "trace+lanvo";
    auto r = lt::run_lanvo({"/node"}, o);
    EXPECT_EQ(r.exit_code, 1);
    // Even with traces on, a second line saying that /node is ignored would break the one-line
    // check.
    expect_one_line(r.err, R"(err:lanvo:is_option_with_arg missing argument for L"/node")");
}

TEST(LauncherDiagnostics, OneSearchLinePerSearchingRun)
{
    lt::TempDir dir;
    dir.mkdir("bin");
    dir.script("bin/hello", "exit 4\n");
    lt::RunOptions o;
    o.cwd = dir.path();
    o.env["VELKDEBUG"] = "trace+lanvo";
    o.env["PATH"] = dir.at("bin");
    o.env["PATHEXT"] = ".sh;";
    // With /wait the launcher returns the script's own status, so 4 proves that hello really ran
    // after the search was traced.
    auto r = lt::run_lanvo({"/wait", "hello", "a b"}, o);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    std::string dos_bin = lt::dos_path(dir.at("bin"));
    std::string escaped;
    // Each backslash of the path becomes four in the pattern, which match the two that the trace
    // prints: x\y is printed as x\\y and needs x\\\\y here.
    for (char c : dos_bin)
        escaped += (c == '\\') ? std::string("\\\\\\\\") : std::string(1, c);
    expect_one_line(r.err, R"(trace:lanvo:search_path Searching in 'L"\.;)" + escaped +
                               R"("' for 'L"hello"')");
}

TEST(LauncherDiagnostics, NoSearchLineWhenNothingIsSearched)
{
    lt::TempDir dir;
    dir.script("ok.sh", "exit 0\n");
    lt::RunOptions o;
    o.env["VELKDEBUG"] = "trace+lanvo";
    o.cwd = dir.path();

    // Unix mode translates the name instead of searching.
    auto unix_run = lt::run_lanvo({"/wait", "/unix", dir.at("ok.sh")}, o);
    EXPECT_EQ(unix_run.exit_code, 0) << unix_run.out;
    EXPECT_EQ(unix_run.err, "");

    // A bare name of 260 characters or more is given up before the search.
    auto long_run = lt::run_lanvo({"/wait", std::string(260, 'a')}, o);
    EXPECT_EQ(long_run.exit_code, 1);
    // Other diagnostics are allowed for this failing start; only the search line is ruled out.
    EXPECT_EQ(long_run.err.find("search_path"), std::string::npos) << long_run.err;
}

}  // namespace
