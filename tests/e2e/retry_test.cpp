// The shell's retry of a refused name with the PATHEXT suffixes, as a user
// meets it: what is tried, and which error the report gives.

#include <gtest/gtest.h>

#include "run.h"

namespace {

// A desktop without any association at all.
lt::RunOptions bare_desktop(const lt::TempDir& dir)
{
    lt::RunOptions o;
    o.cwd = dir.path();
    for (const char *v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
        o.env[v] = dir.at("empty");
    return o;
}

const std::string kLaunchFailed =
    "Application could not be started, or no application associated with the specified "
    "file.\nShellExecuteEx failed: ";

TEST(PathextRetry, ExistingFileWithoutAssociationIsReportedAsSuch)
{
    lt::TempDir dir;
    dir.mkdir("empty");
    dir.write("doc.zzz", std::string("\x01\x02\x03\x00", 4));
    // PATHEXT unset reads .COM;.EXE;.BAT;.CMD; so every suffix is retried and
    // none of those names exists.
    auto r = lt::run_lanvo({"/wait", "doc.zzz"}, bare_desktop(dir));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kLaunchFailed + "No application is associated with " +
                         lt::dos_path(dir.at("doc.zzz")) + " for this operation.\n\n");
    EXPECT_EQ(r.err, "");
}

TEST(PathextRetry, SuffixedNameThatExistsIsStarted)
{
    lt::TempDir dir;
    dir.mkdir("empty");
    std::string marker = dir.at("ran");
    // Not executable, so the search cannot hand it to process creation; the
    // shell finds the suffixed program on a retry.
    dir.write("tool", "not a program\n", 0644);
    dir.script("tool.sh", "echo \"$@\" > '" + marker + "'\nexit 6\n");
    lt::RunOptions o = bare_desktop(dir);
    o.env["PATHEXT"] = ";.sh";
    auto r = lt::run_lanvo({"/wait", "tool", "x", "y"}, o);
    EXPECT_EQ(r.exit_code, 6) << r.out;
    EXPECT_EQ(lt::read_file(marker), "x y\n");
}

}  // namespace
