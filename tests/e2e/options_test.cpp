// The option table as a user meets it: what each option does to the process
// that lanvo creates. The platform's process channel shows what reached
// process creation (flags, directory, title, show state, machine), which a
// child cannot report itself.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run.h"

namespace {

// Runs the launcher with chosen options and checks what reached process creation by reading its
// trace on standard error. The Options fixture prepares a small child script on PATH and runs the
// launcher with the process channel switched on; creation_of then turns the trace into strings
// that the tests compare. The strings stay as the trace prints them, so an unset title is (null)
// and a set one is L"...".
struct Creation {
    // Set by a flags line only, so it tells a run that created nothing from one whose fields are
    // merely empty.
    bool found = false;
    std::string flags, dir, title, show, machine, cmdline;
};

Creation creation_of(const std::string& err)
{
    Creation c;
    std::smatch m;
    // regex_match has to cover the whole message, so a changed trace format leaves found false
    // rather than filling some of the fields.
    static const std::regex flags_line(
        R"(flags (0x[0-9a-f]+) dir (.*) title (.*) show (\d+) machine (0x[0-9a-f]+))");
    static const std::regex cmd_line(R"(app .* cmdline (.*))");
    // The flags and the command line arrive in separate messages, so fields are gathered over the
    // loop; if several processes are created, the later values win.
    for (const std::string& message : lt::traced(err, "process", "CreateProcessW")) {
        if (std::regex_match(message, m, flags_line)) {
            c.found = true;
            c.flags = m[1];
            c.dir = m[2];
            c.title = m[3];
            c.show = m[4];
            c.machine = m[5];
        } else if (std::regex_match(message, m, cmd_line)) {
            c.cmdline = m[1];
        }
    }
    return c;
}

class Options : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_.mkdir("bin");
        // The script leaves a file behind as proof that it ran, since the trace only shows that
        // creation was requested.
        dir_.script("bin/child", "echo ran > '" + dir_.at("ran") + "'\n");
    }

    // lanvo <args> child, with child found along PATH.
    lt::RunResult run(std::vector<std::string> args)
    {
        lt::RunOptions o;
        o.cwd = dir_.path();
        o.env["PATH"] = dir_.at("bin");
        // Holds only a separator and so names no suffix; child has none either.
        o.env["PATHEXT"] = ";";
        o.env["VELKDEBUG"] = "+process";
        return lt::run_lanvo(args, o);
    }

    lt::TempDir dir_;
};

struct FlagCase {
    std::vector<std::string> options;
    std::string flags, show;
};

// Options already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CreationFlags : public Options, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(CreationFlags, ReachProcessCreation)
{
    auto args = GetParam().options;
    args.push_back("child");
    auto r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Creation c = creation_of(r.err);
    ASSERT_TRUE(c.found) << r.err;
    EXPECT_EQ(c.flags, GetParam().flags);
    EXPECT_EQ(c.show, GetParam().show);
    EXPECT_EQ(c.machine, "0x0");
    EXPECT_EQ(c.title, "(null)");
    EXPECT_EQ(c.dir, "(null)");
    // Without /wait the launcher may return before the child has written its file, so the test
    // waits for it.
    EXPECT_TRUE(lt::wait_for_file(dir_.at("ran")));
}

// Flags add up while show states replace each other. The default is 0x10 and /b takes it away;
// /low adds 0x40 and /high 0x80, so both give 0xd0. Of /min and /max the last one wins. In the
// /node row, /max and /b are swallowed as the values of /node and /affinity, which is why show
// stays 1 and the flags stay 0x10.
INSTANTIATE_TEST_SUITE_P(
    Table, CreationFlags,
    ::testing::Values(FlagCase{{}, "0x10", "1"}, FlagCase{{"/b"}, "0x0", "1"},
                      FlagCase{{"/B", "/wait"}, "0x0", "1"}, FlagCase{{"/min"}, "0x10", "2"},
                      FlagCase{{"/max"}, "0x10", "3"}, FlagCase{{"/min", "/max"}, "0x10", "3"},
                      FlagCase{{"/MAX", "/Min"}, "0x10", "2"}, FlagCase{{"/low"}, "0x50", "1"},
                      FlagCase{{"/normal"}, "0x30", "1"}, FlagCase{{"/high"}, "0x90", "1"},
                      FlagCase{{"/realtime"}, "0x110", "1"},
                      FlagCase{{"/abovenormal"}, "0x8010", "1"},
                      FlagCase{{"/belownormal"}, "0x4010", "1"},
                      FlagCase{{"/separate"}, "0x810", "1"}, FlagCase{{"/shared"}, "0x1010", "1"},
                      FlagCase{{"/low", "/high"}, "0xd0", "1"},
                      FlagCase{{"/i", "/Idle", "/node", "/max", "/affinity", "/b"}, "0x10", "1"},
                      // /exec replaces every flag set before it and waits.
                      FlagCase{{"/b", "/high", "/exec"}, "0x0", "1"}));

// A lone quotation mark still sets a title, an empty one: the trace shows L"" and not (null).
TEST_F(Options, TitleLosesEveryQuotationMark)
{
    struct {
        std::vector<std::string> args;
        std::string title;
    } cases[] = {
        {{"\"My title\"", "child"}, R"(L"My title")"},
        {{"\"a\"b\"\"c", "/wait", "child"}, R"(L"abc")"},
        {{"/wait", "\"", "child"}, R"(L"")"},
    };
    for (const auto& t : cases) {
        auto r = run(t.args);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(creation_of(r.err).title, t.title) << t.args[0];
    }
}

// Only the first quoted argument is the title. The second is taken as the program to start, fails,
// and never gets as far as process creation.
TEST_F(Options, SecondQuotedArgumentIsTheOperand)
{
    auto r = run({"\"title\"", "/wait", "\"child\""});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("ShellExecuteEx failed: "), std::string::npos) << r.out;
    EXPECT_FALSE(creation_of(r.err).found);
}

// "/dir" is /d with "ir" attached, a relative name, so the folder made here has to be called ir
// and lie in the launcher's working directory.
TEST_F(Options, DirectoryOption)
{
    std::string sub = dir_.mkdir("ir");
    struct {
        std::vector<std::string> args;
        std::string dir;
    } cases[] = {
        {{"/d", sub, "/wait", "child"}, "L\"" + sub + "\""},
        {{"/D" + sub, "/wait", "child"}, "L\"" + sub + "\""},
        // Any argument that starts with /d is the directory option.
        {{"/dir", "/wait", "child"}, R"(L"ir")"},
    };
    for (const auto& t : cases) {
        auto r = run(t.args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(creation_of(r.err).dir, t.dir) << t.args[0];
    }

    // The option after a bare /d is its directory and is not applied.
    auto r = run({"/d", "/min", "/wait", "child"});
    // Creation is traced although it fails, so the directory can be checked. Show is 1 because
    // /min was used up as the directory.
    Creation c = creation_of(r.err);
    EXPECT_EQ(c.dir, R"(L"/min")");
    EXPECT_EQ(c.show, "1");
    EXPECT_EQ(r.exit_code, 1) << "no such directory";
}

TEST_F(Options, MachineValues)
{
    struct {
        std::string value, machine;
        int exit_code;
    } cases[] = {
        {"amd64", "0x8664", 0}, {"AMD64", "0x8664", 0}, {"x86", "0x14c", 1},
        {"arm", "0x1c4", 1},    {"ARM64", "0xaa64", 1},
    };
    for (const auto& t : cases) {
        // Only the amd64 rows expect success, so /bin/true has to be an amd64 program; the other
        // machines are traced and then fail.
        auto r = run({"/wait", "/machine", t.value, "/unix", "/bin/true"});
        Creation c = creation_of(r.err);
        EXPECT_EQ(c.machine, t.machine) << t.value;
        // The forced machine adds the extended start-up information.
        EXPECT_EQ(std::stoul(c.flags, nullptr, 16) & 0x80000, 0x80000u) << t.value;
        EXPECT_EQ(r.exit_code, t.exit_code) << t.value << r.out;
    }
    auto bad = run({"/machine", "mips", "child"});
    EXPECT_EQ(bad.exit_code, 1);
    // An unknown machine prints the usage text, compared here with a real /? run so that the text
    // is not copied.
    EXPECT_EQ(bad.out, lt::run_lanvo({"/?"}).out);
}

TEST_F(Options, ArgumentsAfterTheOperandAreThePrograms)
{
    auto r = run({"/wait", "child", "/min", "\"q\"", "", "a b"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    Creation c = creation_of(r.err);
    EXPECT_EQ(c.show, "1");
    // The trace escapes quotation marks and backslashes, so the real command line ends in /min
    // \"q\" "" "a b": the quotation marks of q are escaped, and the empty argument and the one
    // with a space are quoted.
    EXPECT_NE(c.cmdline.find(R"( /min \\\"q\\\" \"\" \"a b\"")"), std::string::npos) << c.cmdline;
}

TEST_F(Options, ExecAsLastArgumentStartsTheDefaultProgram)
{
    auto r = run({"/exec"});
    EXPECT_EQ(r.exit_code, 1);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("Application could not be started", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("cmd.exe"), std::string::npos) << r.out;
}

// An empty argument counts as a name that cannot be started, so the launch failure is reported and
// not the usage text.
TEST_F(Options, EmptyFirstArgumentIsTheOperand)
{
    auto r = run({""});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind("Application could not be started", 0), 0u) << r.out;
}

}  // namespace
