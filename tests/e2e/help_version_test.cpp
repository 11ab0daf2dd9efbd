// --help, -h and --version as GNU tools answer them: the usage text or the
// name and version on standard output, exit code 0. /? keeps its exit code 1,
// and the same words after an option or the operand are not asked for help.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "run.h"

namespace {

// The version as project() in the top CMakeLists.txt sets it, read from the
// file itself rather than from the build.
std::string project_version()
{
    std::ifstream in(std::string(LANVO_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    std::string s = text.str();
    if (!std::regex_search(s, m, std::regex(R"(project\(lanvo\s+VERSION\s+([0-9][0-9.]*))")))
        return "";
    return m[1];
}

TEST(Version, NameAndTheProjectVersionExitZero)
{
    std::string version = project_version();
    ASSERT_FALSE(version.empty()) << "no project(lanvo VERSION ...) in CMakeLists.txt";
    auto r = lt::run_lanvo({"--version"});
    EXPECT_EQ(r.out, "lanvo " + version + "\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Version, WinsOverWhatFollows)
{
    auto r = lt::run_lanvo({"--version", "/wait", "/nonexistent"});
    EXPECT_EQ(r.out, "lanvo " + project_version() + "\n");
    EXPECT_EQ(r.exit_code, 0);
}

// The help text is the usage text of /?, in the user's language, but the
// run succeeds.
TEST(Help, IsTheUsageTextWithExitZero)
{
    for (const char *lang : {"C", "nl_NL.UTF-8", "ja_JP.UTF-8"}) {
        lt::RunOptions o;
        o.env = {{"LANG", lang}};
        auto slash = lt::run_lanvo({"/?"}, o);
        ASSERT_EQ(slash.exit_code, 1) << lang;
        ASSERT_NE(slash.out.find("/ProgIDOpen"), std::string::npos) << lang;
        for (const char *ask : {"--help", "-h"}) {
            auto r = lt::run_lanvo({ask}, o);
            EXPECT_EQ(r.out, slash.out) << lang << " " << ask;
            EXPECT_EQ(r.exit_code, 0) << lang << " " << ask;
            EXPECT_EQ(r.err, "") << lang << " " << ask;
        }
    }
}

// Options are slash options: case matters for the GNU forms, and nothing
// else that begins with a dash is help.
TEST(Help, OnlyTheExactWordsAsk)
{
    for (const char *word : {"--HELP", "-H", "--Version", "--help=all", "-help"}) {
        auto direct = lt::run_lanvo({word});
        EXPECT_EQ(direct.exit_code, 1) << word;
        EXPECT_NE(direct.out.find("ShellExecuteEx failed: "), std::string::npos)
            << word << ": " << direct.out;
    }
}

// After an option the word is the operand, and after the operand it is the
// program's own argument.
TEST(Help, AfterAnOptionOrTheOperandIsNotHelp)
{
    lt::TempDir dir;
    std::string prog = dir.script("args", "for a; do printf '[%s]' \"$a\"; done\n");
    auto passed = lt::run_lanvo({"/wait", "/b", "/unix", prog, "--help", "--version", "-h"});
    EXPECT_EQ(passed.out, "[--help][--version][-h]");
    EXPECT_EQ(passed.exit_code, 0);

    auto operand = lt::run_lanvo({"/wait", "--help"});
    EXPECT_EQ(operand.exit_code, 1);
    EXPECT_NE(operand.out.find("The file --help could not be found."), std::string::npos)
        << operand.out;
}

}  // namespace
