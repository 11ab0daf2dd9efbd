// cmake --install into a fresh prefix: the program, the console helper where
// the platform looks for it, the manual page and the completions, with the
// modes a package needs, and a program that runs from the prefix, moved or
// not.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <filesystem>
#include <map>
#include <string>

#include "fake_x11.h"
#include "install_support.h"
#include "run.h"

namespace {

TEST(InstallTree, HoldsTheProgramHelperManualPageAndCompletions)
{
    lt::TempDir prefix;
    auto r = install_into(prefix.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(tree_modes(prefix.path()), expected_tree(""));
}

TEST(InstallTree, ManualPageCarriesTheProjectVersion)
{
    lt::TempDir prefix;
    ASSERT_EQ(install_into(prefix.path()).exit_code, 0);
    auto page = lt::run({"gzip", "-dc", prefix.at("share/man/man1/lanvo.1.gz")});
    ASSERT_EQ(page.exit_code, 0) << page.err;
    EXPECT_NE(page.out.find(".TH LANVO 1 "), std::string::npos);
    EXPECT_NE(page.out.find("\"lanvo " LANVO_VERSION "\""), std::string::npos);
    EXPECT_EQ(page.out.find('@'), std::string::npos) << "a placeholder is left in the page";
}

// The tests' installs keep to a manifest of their own: install_manifest.txt
// stays the record of the user's install, which the uninstall step reads.
TEST(InstallTree, LeavesTheUsersInstallManifestAsItIs)
{
    std::string manifest = std::string(LANVO_BUILD_DIR) + "/install_manifest.txt";
    bool existed = std::filesystem::exists(manifest);
    std::string before = existed ? lt::read_file(manifest) : "";
    lt::TempDir prefix;
    ASSERT_EQ(install_into(prefix.path()).exit_code, 0);
    ASSERT_EQ(std::filesystem::exists(manifest), existed);
    if (existed) {
        EXPECT_EQ(lt::read_file(manifest), before);
    }
}

// The uninstall step removes every file that the manifest names and the
// folders of lanvo's own, and leaves the shared folders.
TEST(InstallTree, UninstallRemovesWhatTheManifestNames)
{
    lt::TempDir dir;
    std::string prefix = dir.at("prefix");
    ASSERT_EQ(install_into(prefix).exit_code, 0);
    std::string listed;
    for (const auto& [path, mode] : tree_modes(prefix))
        if (path.back() != '/')
            listed += prefix + "/" + path + "\n";
    std::string manifest = dir.write("manifest.txt", listed);
    dir.write("prefix/bin/other", "not lanvo's\n");
    auto r = lt::run({LANVO_CMAKE, "-DLANVO_MANIFEST=" + manifest, "-P",
                      std::string(LANVO_SOURCE_DIR) + "/cmake/uninstall.cmake"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& [path, mode] : tree_modes(prefix)) {
        EXPECT_TRUE(path.back() == '/' || path == "bin/other") << path << " is left";
        EXPECT_EQ(path.find("lanvo/"), std::string::npos) << path << " is left";
    }
    EXPECT_TRUE(std::filesystem::exists(prefix + "/bin/other"));
    EXPECT_TRUE(std::filesystem::is_directory(prefix + "/share/man/man1"));
}

// The installed program works from wherever the tree lies: nothing points
// back into the build.
TEST(InstallTree, ProgramRunsFromThePrefixAndFromAMovedCopy)
{
    lt::TempDir dir;
    std::string prefix = dir.at("usr");
    ASSERT_EQ(install_into(prefix).exit_code, 0);
    std::filesystem::rename(prefix, dir.at("moved"));
    std::string lanvo = dir.at("moved/bin/lanvo");

    auto version = lt::run({lanvo, "--version"});
    EXPECT_EQ(version.out, "lanvo " LANVO_VERSION "\n");
    EXPECT_EQ(version.exit_code, 0);

    std::string prog = dir.script("prog", "printf '%s|' \"$@\"; pwd; exit 5\n");
    auto run = lt::run({lanvo, "/wait", "/b", "/unix", prog, "one", "two words"});
    EXPECT_EQ(run.out, "one|two words|" + dir.path() + "\n");
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.err, "");

    auto dynamic = lt::run({"readelf", "-d", lanvo});
    ASSERT_EQ(dynamic.exit_code, 0) << dynamic.err;
    EXPECT_EQ(dynamic.out.find("RPATH"), std::string::npos) << dynamic.out;
    EXPECT_EQ(dynamic.out.find("RUNPATH"), std::string::npos) << dynamic.out;
}

// The console helper lies where the platform looks for it from the program,
// ../libexec/lanvo/ of the program's folder, and the installed program finds
// it there: a program started in a new console, under a window system, runs
// in a terminal through the installed helper, which hands its exit status
// back. The window system is a stand-in X server that accepts the connection;
// the terminal, a script that records its words and runs the helper it was
// given with the helper's socket (its last two words).
TEST(InstallTree, InstalledProgramFindsItsConsoleHelper)
{
    if (std::string(LANVO_CONSOLE_HELPER).empty())
        GTEST_SKIP() << "this build has no console helper";
    lt::TempDir dir;
    ASSERT_EQ(install_into(dir.at("moved-from")).exit_code, 0);
    std::filesystem::rename(dir.at("moved-from"), dir.at("prefix"));
    std::string helper = dir.at("prefix/libexec/lanvo/" LANVO_CONSOLE_HELPER);
    struct stat st;
    ASSERT_EQ(stat(helper.c_str(), &st), 0) << helper;
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // An X server that accepts the connection set-up: xterm speaks X only.
    lt::FakeXServer display(dir.at("x0"), lt::FakeXServer::Answer::Accept);
    ASSERT_TRUE(display.listening());

    std::string words = dir.at("terminal-words");
    dir.script("bin/xterm", "printf '%s\\n' \"$@\" > '" + words +
                                "'\n"
                                "eval \"helper=\\${$(($# - 1))} socket=\\${$#}\"\n"
                                "exec \"$helper\" \"$socket\"\n");
    ASSERT_EQ(symlink("xterm", dir.at("bin/x-terminal-emulator").c_str()), 0);
    std::string prog = dir.script("prog", "exit 9\n");

    lt::RunOptions o;
    o.cwd = dir.path();
    o.env["PATH"] = dir.at("bin") + ":/usr/bin:/bin";
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    o.env["DISPLAY"] = dir.at("x0") + ":0";
    o.env["TERMINAL"] = std::nullopt;
    o.env["XDG_RUNTIME_DIR"] = dir.path();
    o.timeout_seconds = 60;
    auto r = lt::run({dir.at("prefix/bin/lanvo"), "/wait", "/unix", prog}, o);
    EXPECT_EQ(r.exit_code, 9) << r.out << r.err;
    std::vector<std::string> given = lt::split(lt::read_file(words), '\n');
    ASSERT_GE(given.size(), 2u) << r.out << r.err;
    EXPECT_EQ(std::filesystem::weakly_canonical(given[given.size() - 2]),
              std::filesystem::weakly_canonical(helper));
}

}  // namespace
