// The program's arguments arrive exactly as they were given to the
// launcher: through the parameter string, the command line and its
// splitting back into the program's argv.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "run.h"

namespace {

// Writes its arguments, each followed by a NUL, then "end" to the file named
// by REPORT.
const char *kReporter = "for arg do printf '%s\\0' \"$arg\"; done > \"$REPORT\"\n"
                        "printf end >> \"$REPORT\"\n";

std::string nul_joined(const std::vector<std::string>& args)
{
    std::string out;
    for (const auto& a : args)
        out += a + '\0';
    return out + "end";
}

class LaunchArgs : public ::testing::Test {
  protected:
    // The arguments the program received, or a note of what went wrong.
    std::string deliver(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"/wait", "/unix", reporter_};
        argv.insert(argv.end(), args.begin(), args.end());
        std::remove(report_.c_str());
        lt::RunOptions o;
        o.env["REPORT"] = report_;
        auto r = lt::run_lanvo(argv, o);
        if (r.exit_code != 0)
            return "exit " + std::to_string(r.exit_code) + ": " + r.out + r.err;
        return lt::read_file(report_);
    }

    lt::TempDir dir_;
    std::string reporter_ = dir_.script("reporter", kReporter);
    std::string report_ = dir_.at("report");
};

TEST_F(LaunchArgs, EdgeCasesArriveUnchanged)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"", ""},
        {"a", "", "b"},
        {"a b"},
        {"a\tb"},
        {" "},
        {"\""},
        {"\"\""},
        {"a\"b c\"d"},
        {"\\"},
        {"\\\\"},
        {"a\\"},
        {"a b\\"},
        {"a b\\\\"},
        {"\\\""},
        {"\\\\\""},
        {"a\\\\\"b c"},
        {"line\nbreak"},
        {"/wait", "/d", "x"},
        {"$HOME", "*", "'", "%s", "`id`"},
        {"\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80"},
        // The private-use characters that carry what a DOS name cannot hold
        // (U+F05C, U+F022, U+F02E), and the first and last of their block.
        {"a\xef\x81\x9c"
         "b",
         "\xef\x80\xa2", "x\xef\x80\xae", "\xef\x80\x80\xef\x83\xbf"},
        // Bytes that are not UTF-8: stray continuation bytes, a truncated
        // sequence, invalid lead bytes, an encoded surrogate.
        {"\x80",
         "a\xff"
         "b",
         "\xc3", "\xfe\xfe", "\xed\xb2\x80", "x \xc0\xaf y"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(deliver(args), nul_joined(args));
    }
}

TEST_F(LaunchArgs, GeneratedArgumentListsArriveUnchanged)
{
    const std::vector<std::string> pieces = {
        "a",
        "Z",
        "-",
        "/",
        " ",
        "  ",
        "\t",
        "\"",
        "\"\"",
        "\\",
        "\\\\",
        "\\\\\\",
        "\n",
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "\x80",
        "\xff",
        "\xc3",
        "\xed\xb2\x80",
    };
    std::mt19937 rng(424242);
    for (int round = 0; round < 150; ++round) {
        std::vector<std::string> args(rng() % 7);
        for (auto& arg : args) {
            size_t n = rng() % 8;  // 0: an empty argument
            for (size_t i = 0; i < n; ++i)
                arg += pieces[rng() % pieces.size()];
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + ::testing::PrintToString(args));
        ASSERT_EQ(deliver(args), nul_joined(args));
    }
}

// As many arguments as the host passes beside their pointers, each one
// distinct, a few needing quotation marks and backslashes on the way.
TEST_F(LaunchArgs, AHundredThousandArgumentsArriveUnchanged)
{
    std::vector<std::string> args;
    for (int i = 0; i < 100000; ++i) {
        char word[16];
        snprintf(word, sizeof word, i % 1000 == 7 ? "a \\\"%d" : "%06d", i);
        args.push_back(word);
    }
    EXPECT_EQ(deliver(args), nul_joined(args));
}

}  // namespace
