// Which application opens a document, end to end: the groups a
// desktop-specific list may hold, associations ranked directory by
// directory, and Terminal=true entries where no terminal window can be had.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "xdg_world.h"

namespace {

using xw::Args;
using xw::kAppExit;

class Choice : public ::testing::Test, public xw::World {
  protected:
    void SetUp() override
    {
        dir.write("ds/mime/globs2", "50:application/pdf:*.pdf\n");
        doc = dir.write("a.pdf", "%PDF-1.4\n");
    }
    lt::RunResult open(const std::string& desktop = "")
    {
        forget_runs();
        return lt::run_lanvo({"/wait", "/unix", doc}, options(desktop));
    }
    std::string doc;
};

// DESKTOP-mimeapps.list may only set defaults: added and removed
// associations there are ignored, so it can neither make a document
// unopenable nor rank another application first.
TEST_F(Choice, ADesktopSpecificListSetsDefaultsOnly)
{
    entry("dh", "viewer.desktop", "application/pdf;");
    entry("dh", "added.desktop", "image/png;");
    for (const char *list : {"ch/kde-mimeapps.list", "ds/applications/kde-mimeapps.list"}) {
        dir.write(list, "[Removed Associations]\napplication/pdf=viewer.desktop;\n"
                        "[Added Associations]\napplication/pdf=added.desktop;\n");
        auto r = open("KDE");
        EXPECT_EQ(r.exit_code, kAppExit) << list << r.out << r.err;
        EXPECT_EQ(ran(), (std::vector<std::string>{"viewer"})) << list;
        EXPECT_EQ(args_of("viewer"), (Args{"--open", doc}));

        // Its defaults do count.
        dir.write(list, "[Default Applications]\napplication/pdf=added.desktop;\n");
        r = open("KDE");
        EXPECT_EQ(r.exit_code, kAppExit) << list << r.out << r.err;
        EXPECT_EQ(ran(), (std::vector<std::string>{"added"})) << list;
        std::filesystem::remove(dir.at(list));
    }
    // The same groups in the plain list are honoured.
    dir.write("ch/mimeapps.list", "[Removed Associations]\napplication/pdf=viewer.desktop;\n"
                                  "[Added Associations]\napplication/pdf=added.desktop;\n");
    auto r = open("KDE");
    EXPECT_EQ(ran(), (std::vector<std::string>{"added"})) << r.out << r.err;
}

// Without a default, a data directory's added associations rank after the
// applications of the directories before it, and its removals do not
// reach them.
TEST_F(Choice, AssociationsRankDirectoryByDirectory)
{
    entry("dh", "home.desktop", "application/pdf;");
    entry("ds", "sysadded.desktop", "image/png;");
    entry("ds", "sysdeclared.desktop", "application/pdf;");
    dir.write("ds/applications/mimeapps.list",
              "[Added Associations]\napplication/pdf=sysadded.desktop;\n"
              "[Removed Associations]\napplication/pdf=home.desktop;\n");
    auto r = open();
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(ran(), (std::vector<std::string>{"home"}));

    // Within its own directory the list comes first.
    std::filesystem::remove(dir.at("dh/applications/home.desktop"));
    r = open();
    EXPECT_EQ(ran(), (std::vector<std::string>{"sysadded"})) << r.out << r.err;

    // A list of the home data directory comes before all of the system one.
    dir.write("dh/applications/mimeapps.list",
              "[Added Associations]\napplication/pdf=sysdeclared.desktop;\n");
    r = open();
    EXPECT_EQ(ran(), (std::vector<std::string>{"sysdeclared"})) << r.out << r.err;
}

// An id that names two files of one directory (org-app.desktop and
// org/app.desktop) is the file of its own name; with that one gone, the
// other. The entry tried is the file found for the id, whichever of them
// the index of declared types read.
TEST_F(Choice, AnIdOfTwoFilesIsTheFileOfItsOwnName)
{
    program("plain");
    program("nested");
    entry("dh", "org-app.desktop", "application/pdf;", "", "plain --open %f");
    dir.mkdir("dh/applications/org");
    entry("dh", "org/app.desktop", "application/pdf;", "", "nested --open %f");
    auto r = open();
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(ran(), (std::vector<std::string>{"plain"}));
    EXPECT_EQ(args_of("plain"), (Args{"--open", doc}));

    std::filesystem::remove(dir.at("dh/applications/org-app.desktop"));
    r = open();
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(ran(), (std::vector<std::string>{"nested"}));
    EXPECT_EQ(args_of("nested"), (Args{"--open", doc}));
}

// Where lanvo follows the association rules and GLib does not: a Hidden
// default is deleted, and a default that a more important list removed is
// not used.
TEST_F(Choice, HiddenAndRemovedDefaultsAreNotUsed)
{
    entry("dh", "hidden.desktop", "application/pdf;", "Hidden=true\n");
    entry("dh", "removed.desktop", "application/pdf;");
    entry("dh", "zzz.desktop", "application/pdf;");
    dir.write("ch/mimeapps.list", "[Removed Associations]\napplication/pdf=removed.desktop;\n");
    dir.write("cs/mimeapps.list",
              "[Default Applications]\napplication/pdf=hidden.desktop;removed.desktop;\n");
    auto r = open();
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(ran(), (std::vector<std::string>{"zzz"}));
}

// Once an entry passes every check it is the application: when it cannot
// start (here a program file that is no program), the open fails with that
// error and the next application is not tried.
TEST_F(Choice, AChosenApplicationThatCannotStartFailsTheOpen)
{
    std::string broken = dir.write("bin/not-a-program",
                                   std::string("\x7f"
                                               "ELF\x01 not a program"),
                                   0755);
    entry("dh", "broken.desktop", "application/pdf;", "", broken + " %f");
    entry("ds", "viewer.desktop", "application/pdf;");
    dir.write("ch/mimeapps.list", "[Default Applications]\napplication/pdf=broken.desktop;\n");
    lt::RunOptions o = options();
    o.env["VELKDEBUG"] = "+shell";
    forget_runs();
    auto r = lt::run_lanvo({"/wait", "/unix", doc}, o);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("is not a program that this system can run."), std::string::npos) << r.out;
    EXPECT_EQ(ran(), std::vector<std::string>{});
    EXPECT_NE(r.err.find("\"broken.desktop\": cannot start"), std::string::npos) << r.err;
}

// A terminal application, default for the type, with a windowed one after it.
class TerminalEntry : public Choice {
  protected:
    void SetUp() override
    {
        Choice::SetUp();
        entry("dh", "term.desktop", "application/pdf;", "Terminal=true\n");
        std::string rec = dir.at("rec/term");
        dir.script("bin/term", "printf '%s\\0' \"$@\" > '" + rec +
                                   ".args'\n[ -t 0 ] && [ -t 1 ] && echo \"on the terminal: $2\"\n"
                                   "exit 3\n");
        dir.write("ch/mimeapps.list", "[Default Applications]\napplication/pdf=term.desktop;\n");
    }
    // It outlives the end of a session whose terminal lanvo leaves at once.
    void other_application()
    {
        entry("ds", "windowed.desktop", "application/pdf;");
        dir.script("bin/windowed", "trap '' HUP\nprintf '%s\\0' \"$@\" > '" +
                                       dir.at("rec/windowed.args") + "'\nexit " +
                                       std::to_string(kAppExit) + "\n");
    }
};

TEST_F(TerminalEntry, RunsInTheLaunchersTerminalWhenItWaits)
{
    other_application();
    auto r = xw::run_lanvo_in_pty({"/wait", "/unix", doc}, options());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3) << r.out;
    EXPECT_EQ(ran(), (std::vector<std::string>{"term"}));
    EXPECT_NE(r.out.find("on the terminal: " + doc + "\n"), std::string::npos) << r.out;
}

// Without a terminal there is nothing to draw on: the entry is passed over
// like one whose TryExec is missing, waiting or not.
TEST_F(TerminalEntry, IsPassedOverWithoutATerminal)
{
    other_application();
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "waiting" : "not waiting");
        forget_runs();
        std::vector<std::string> args = {"/unix", doc};
        if (wait)
            args.insert(args.begin(), "/wait");
        lt::RunOptions o = options();
        o.env["VELKDEBUG"] = "+shell";
        auto r = xw::run_lanvo_without_terminal(args, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, wait ? kAppExit : 0) << r.err;
        if (!wait) {
            ASSERT_TRUE(lt::wait_for_file(dir.at("rec/windowed.args"))) << r.err;
        }
        EXPECT_EQ(ran(), (std::vector<std::string>{"windowed"}));
        EXPECT_NE(r.err.find("\"term.desktop\" passed over: Terminal=true without a terminal"),
                  std::string::npos)
            << r.err;
    }
}

// Without waiting too, the launcher's terminal is the entry's: the program
// has its foreground and the launcher stays until it ends, then exits with
// 0, so that no shell takes the terminal back while the program draws on it.
TEST_F(TerminalEntry, RunsInTheLaunchersTerminalWithoutWaitingAndTheLauncherStays)
{
    other_application();
    std::string done = dir.at("rec/term.done");
    dir.script("bin/term", "printf '%s\\0' \"$@\" > '" + dir.at("rec/term") +
                               ".args'\n[ -t 0 ] && [ -t 1 ] && echo \"on the terminal: $2\"\n"
                               "sleep 0.3\necho done > '" +
                               done + "'\nexit 3\n");
    auto r = xw::run_lanvo_in_pty({"/unix", doc}, options());
    EXPECT_TRUE(std::filesystem::exists(done)) << "the launcher ended before the program";
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ran(), (std::vector<std::string>{"term"}));
    EXPECT_NE(r.out.find("on the terminal: " + doc + "\n"), std::string::npos) << r.out;
}

TEST_F(TerminalEntry, AloneWithoutATerminalItIsTheNoAssociationReport)
{
    for (bool wait : {true, false}) {
        forget_runs();
        std::vector<std::string> args = {"/unix", doc};
        if (wait)
            args.insert(args.begin(), "/wait");
        auto r = xw::run_lanvo_without_terminal(args, options());
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1) << wait << r.out;
        EXPECT_NE(r.out.find("No application is associated with"), std::string::npos) << r.out;
        EXPECT_EQ(ran(), std::vector<std::string>{}) << wait;
    }
}

}  // namespace
