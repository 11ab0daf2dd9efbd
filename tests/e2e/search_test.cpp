// The executable search, end to end: lanvo /wait NAME in a temporary folder
// whose candidate files are scripts that print their own host path, with
// PATH and PATHEXT set for the run. A found program is created directly
// from its full path and prints where it lives; when nothing is found the
// operand reaches the launch unchanged, which the platform's process and
// shell traces show (the shell would otherwise run a program by its own
// PATH search and hide that the launcher's search gave up).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace {

const char kNotFound[] = "<not run>";

class Search : public ::testing::Test {
  protected:
    void SetUp() override { fresh_tree(); }

    void fresh_tree()
    {
        dir_ = std::make_unique<lt::TempDir>();
        char buf[PATH_MAX];
        ASSERT_NE(realpath(dir_->path().c_str(), buf), nullptr);
        root_ = buf;
    }

    // A candidate: a script that prints the host path it was started as.
    void tool(const std::string& rel) { dir_->script(rel, "printf '%s\\n' \"$0\"\n"); }

    std::string at(const std::string& rel) const { return root_ + "/" + rel; }

    // The host PATH of the given folders of the temporary tree.
    std::string path_of(const std::vector<std::string>& dirs) const
    {
        std::string out;
        for (const auto& d : dirs)
            out += (out.empty() ? "" : ":") + at(d);
        return out;
    }

    lt::RunResult run(const std::string& name, const std::optional<std::string>& path,
                      const std::optional<std::string>& pathext, bool trace = false)
    {
        lt::RunOptions o;
        o.cwd = root_;
        o.env["PATH"] = path;
        o.env["PATHEXT"] = pathext;
        o.env["VELKDEBUG"] = std::string(trace ? "trace+lanvo," : "") + "trace+shell,trace+process";
        // No desktop association may open what the search did not find.
        for (const char *v :
             {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            o.env[v] = at("no-xdg");
        o.timeout_seconds = 20;
        last_ = lt::run_lanvo({"/wait", name}, o);
        EXPECT_FALSE(last_.timed_out) << name.substr(0, 80);
        EXPECT_EQ(last_.signal, 0) << name.substr(0, 80);
        return last_;
    }

    // A wide string field of the first trace line of the last run that
    // holds marker, as the trace renders it (backslashes and quotation
    // marks escaped; a long one cut, which *cut tells), or nullopt.
    std::optional<std::string> traced_field(const std::string& marker, const std::string& next,
                                            bool *cut) const
    {
        auto at = last_.err.find(marker);
        if (at == std::string::npos)
            return std::nullopt;
        auto start = at + marker.size();
        auto end = last_.err.find(next, start);
        std::string rendered = last_.err.substr(start, end - start);
        *cut = rendered.size() >= 4 && rendered.compare(rendered.size() - 4, 4, "\"...") == 0;
        return rendered.substr(0, rendered.size() - (*cut ? 4 : 1));
    }

    // The rendering of text in a trace line.
    static std::string traced(const std::string& s)
    {
        std::string out;
        for (char c : s) {
            if (c == '\\' || c == '"')
                out += '\\';
            out += c;
        }
        return out;
    }

    // What the search made of name, read from where the launch went. A
    // found executable is created directly from its full path: the result
    // is the candidate that ran, relative to the tree. kNotFound when the
    // operand reached the launch unchanged (created as given or handed to
    // the shell); "shell:" and the file when the shell got another file.
    std::string ran(const std::string& name, const std::optional<std::string>& path,
                    const std::optional<std::string>& pathext)
    {
        lt::RunResult r = run(name, path, pathext);
        bool cut = false;
        std::string operand = traced(name);
        auto is_operand = [&](const std::string& field) {
            return cut ? operand.compare(0, field.size(), field) == 0 : field == operand;
        };
        auto file = traced_field(":trace:shell:ShellExecuteExW request: verb L\"open\" file L\"",
                                 " parameters ", &cut);
        if (file)
            return is_operand(*file) ? kNotFound : "shell:" + *file;
        auto app = traced_field(":trace:process:CreateProcessW app L\"", " cmdline ", &cut);
        if (!app)
            return "nothing started: " + r.out;
        // The operand as given may itself be a program.
        if (is_operand(*app))
            return kNotFound;
        EXPECT_EQ(app->rfind("Z:", 0), 0u) << *app;
        std::string prefix = root_ + "/";
        EXPECT_EQ(r.exit_code, 0) << r.out;
        if (r.out.compare(0, prefix.size(), prefix) != 0 || r.out.empty() || r.out.back() != '\n')
            return "unexpected output: " + r.out;
        return r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1);
    }

    // The search line of the last run, or "" when there was none.
    std::string search_line() const
    {
        auto lines = lt::traced(last_.err, "lanvo", "search_path");
        if (lines.empty())
            return "";
        EXPECT_EQ(lines.size(), 1u) << "more than one search line";
        return lines[0];
    }

    // A folder of the tree, named from start, whose DOS path has length n.
    std::string folder_of_dos_length(std::string rel, size_t n, char fill) const
    {
        while (lt::dos_path(at(rel)).size() + 1 < n)
            rel += "/" +
                   std::string(std::min<size_t>(100, n - lt::dos_path(at(rel)).size() - 1), fill);
        return rel;
    }

    std::unique_ptr<lt::TempDir> dir_;
    std::string root_;
    lt::RunResult last_;
};

struct OrderCase {
    const char *what;
    std::vector<std::string> files;
    std::vector<std::string> path;
    std::optional<std::string> pathext;
    std::string name;
    std::string expected;
};

TEST_F(Search, OrderOfDirectoriesNamesAndSuffixes)
{
    const std::nullopt_t unset = std::nullopt;
    const OrderCase cases[] = {
        {"current directory before PATH",
         {"tool.exe", "bin/tool.exe"},
         {"bin"},
         ".EXE",
         "tool",
         "tool.exe"},
        {"PATH in its order",
         {"bin1/tool.exe", "bin2/tool.exe"},
         {"bin1", "bin2"},
         ".EXE",
         "tool",
         "bin1/tool.exe"},
        {"PATH in its order, reversed",
         {"bin1/tool.exe", "bin2/tool.exe"},
         {"bin2", "bin1"},
         ".EXE",
         "tool",
         "bin2/tool.exe"},
        {"a later entry", {"bin2/tool.exe"}, {"bin1", "bin2"}, ".EXE", "tool", "bin2/tool.exe"},
        {"exact name before its suffixes",
         {"bin/tool.sh", "bin/tool.sh.exe"},
         {"bin"},
         ".EXE",
         "tool.sh",
         "bin/tool.sh"},
        {"suffixes of one entry before the exact name in the next",
         {"bin1/tool.sh.exe", "bin2/tool.sh"},
         {"bin1", "bin2"},
         ".EXE",
         "tool.sh",
         "bin1/tool.sh.exe"},
        {"suffix order",
         {"bin/tool.exe", "bin/tool.bat"},
         {"bin"},
         ".EXE;.BAT",
         "tool",
         "bin/tool.exe"},
        {"suffix order, reversed",
         {"bin/tool.exe", "bin/tool.bat"},
         {"bin"},
         ".BAT;.EXE",
         "tool",
         "bin/tool.bat"},
        {"empty PATHEXT: the search's own list, .bat first",
         {"bin/tool.exe", "bin/tool.bat"},
         {"bin"},
         "",
         "tool",
         "bin/tool.bat"},
        {"unset PATHEXT: the platform's list, .EXE first",
         {"bin/tool.exe", "bin/tool.bat"},
         {"bin"},
         unset,
         "tool",
         "bin/tool.exe"},
        {"a bare name is not tried bare", {"bin/tool"}, {"bin"}, ".EXE", "tool", kNotFound},
        {"an empty suffix tries it bare", {"bin/tool"}, {"bin"}, ".EXE;", "tool", "bin/tool"},
        {"an empty first suffix", {"bin/tool", "bin/tool.exe"}, {"bin"}, ";.EXE", "tool", "bin/tool"},
        {"unset PATHEXT finds Unix programs", {"bin/tool"}, {"bin"}, unset, "tool", "bin/tool"},
        {"suffixes as written, no dot added",
         {"bin/toolexe", "bin/tool.exe"},
         {"bin"},
         "exe",
         "tool",
         "bin/toolexe"},
        {"a suffix after the name's own",
         {"bin/tool.sh.bat"},
         {"bin"},
         "",
         "tool.sh",
         "bin/tool.sh.bat"},
        {"nothing anywhere", {"bin/other.exe"}, {"bin"}, ".EXE", "tool", kNotFound},
        // "tool.*" matches nothing there, so no suffix is tried.
        {"a folder where the probe finds nothing is passed over",
         {"bin/toolexe"},
         {"bin"},
         "exe",
         "tool",
         kNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_tree();
        for (const auto& f : c.files)
            tool(f);
        EXPECT_EQ(ran(c.name, path_of(c.path), c.pathext), c.expected);
    }
}

TEST_F(Search, CaseIsIgnored)
{
    struct {
        const char *file;
        const char *name;
        std::optional<std::string> pathext;
    } cases[] = {
        {"bin/setup.exe", "setup", ".EXE"},
        {"bin/SETUP.EXE", "setup", ".EXE"},
        {"bin/Setup.Exe", "setup", ".EXE"},
        {"bin/setup.exe", "SETUP", ".exe"},
        // The probe "TOOL.*" finds "tool", so the empty suffix is tried.
        {"bin/tool", "TOOL", std::nullopt},
        {"bin/Tool.Sh", "tool.sh", ".EXE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        tool(c.file);
        EXPECT_EQ(ran(c.name, path_of({"bin"}), c.pathext), c.file);
        ASSERT_EQ(unlink(at(c.file).c_str()), 0);
    }
}

TEST_F(Search, NamesThatAreNotUtf8)
{
    tool("b\xe9n/t\xe9l.exe");
    EXPECT_EQ(ran("t\xe9l", path_of({"b\xe9n"}), ".EXE"), "b\xe9n/t\xe9l.exe");
    EXPECT_EQ(ran("T\xe9L", path_of({"b\xe9n"}), ".EXE"), "b\xe9n/t\xe9l.exe");
}

TEST_F(Search, NamesWithAPathPart)
{
    tool("tools/build.sh");
    tool("tools/make.sh");
    tool("bin/tools/build.sh");
    tool("bin/tools/other.sh");
    tool("my.tools/build");
    tool("my.tools/build.sh");
    const std::string bin = path_of({"bin"});
    EXPECT_EQ(ran("tools/build.sh", bin, ".EXE"), "tools/build.sh");
    EXPECT_EQ(ran("tools\\build.sh", bin, ".EXE"), "tools/build.sh");
    EXPECT_EQ(ran(".\\TOOLS\\..\\tools/make", bin, ".SH"), "tools/make.sh");
    EXPECT_EQ(ran(lt::dos_path(at("tools\\build")), bin, ".sh"), "tools/build.sh");
    // Only its own directory is searched, never PATH.
    EXPECT_EQ(ran("tools/other.sh", bin, ".EXE"), kNotFound);
    // A dot in a directory name is no suffix of the name: "build" itself
    // is never tried.
    EXPECT_EQ(ran("my.tools/build", bin, ".SH"), "my.tools/build.sh");
    EXPECT_EQ(ran("my.tools/build", bin, ".EXE"), kNotFound);
}

TEST_F(Search, QuotedPathEntries)
{
    tool("bin/tool.exe");
    tool("a;b/semi.exe");
    // A host folder holding the DOS separator reaches the search quoted,
    // and the quotation marks are removed again.
    EXPECT_EQ(ran("semi", at("a;b"), ".EXE"), "a;b/semi.exe");
    EXPECT_EQ(ran("semi", at("nothing") + ":" + at("a;b") + ":" + at("bin"), ".EXE"),
              "a;b/semi.exe");
    EXPECT_EQ(ran("tool", at("a;b") + ":" + at("bin"), ".EXE"), "bin/tool.exe");
}

// A quotation mark in a host PATH is part of a folder's name, carried in its
// DOS form: it neither quotes the entry nor joins the entries after it.
TEST_F(Search, QuotationMarksInPathFoldersAreNames)
{
    tool("bin/tool.exe");
    // "/...bin" with the marks names the folder '"' of the current one.
    const std::string quoted = "\"" + at("bin") + "\"";
    EXPECT_EQ(ran("tool", quoted, ".EXE"), kNotFound);
    tool(quoted + "/tool.exe");
    EXPECT_EQ(ran("tool", quoted, ".EXE"), quoted + "/tool.exe");

    const std::string unclosed = at("q\"x") + ":" + at("bin");
    EXPECT_EQ(ran("tool", unclosed, ".EXE"), "bin/tool.exe");
    tool("q\"x/tool.exe");
    EXPECT_EQ(ran("tool", unclosed, ".EXE"), "q\"x/tool.exe");
}

// A folder far too large to keep whole still yields the one name, with case
// ignored, as the current directory and as a PATH folder.
TEST_F(Search, AHugeFolderStillFindsTheOneName)
{
    dir_->mkdir("bin");
    for (int i = 0; i < 8000; ++i) {
        std::string n = "entry-" + std::to_string(i);
        dir_->write(n, "");
        dir_->write("bin/" + n + ".sh", "");
    }
    tool("Tool.Sh");
    tool("bin/Other.Sh");
    EXPECT_EQ(ran("TOOL.SH", path_of({"bin"}), ".EXE"), "Tool.Sh");
    EXPECT_EQ(ran("tool", path_of({"bin"}), ".EXE;.SH"), "Tool.Sh");
    EXPECT_EQ(ran("OTHER", path_of({"bin"}), ".EXE;.sh"), "bin/Other.Sh");
    EXPECT_EQ(ran("entry-7999", path_of({"bin"}), ".EXE"), kNotFound);
}

// Many PATH folders (as many as the search's list holds): the program in the
// last one, and a name in none.
TEST_F(Search, ManyPathFolders)
{
    std::vector<std::string> dirs;
    for (int i = 0; i < 200; ++i) {
        dirs.push_back("p" + std::to_string(i));
        dir_->mkdir(dirs.back());
    }
    tool("p199/Late.exe");
    tool("p150/late");
    EXPECT_EQ(ran("late", path_of(dirs), ".EXE"), "p199/Late.exe");
    EXPECT_EQ(ran("late", path_of(dirs), ".EXE;"), "p150/late");
    EXPECT_EQ(ran("nowhere", path_of(dirs), ".EXE"), kNotFound);
    EXPECT_NE(last_.out.find("The file nowhere could not be found"), std::string::npos)
        << last_.out;
}

TEST_F(Search, WhatTheSearchSaw)
{
    run("nosuch", "/usr/bin::/bin:rel/x", ".EXE", true);
    EXPECT_EQ(search_line(), "Searching in 'L\"" + traced(R"(.;Z:\usr\bin;.;Z:\bin;rel\x)") +
                                 "\"' for 'L\"nosuch\"'");
    EXPECT_NE(last_.out.find("The file nosuch could not be found"), std::string::npos) << last_.out;

    run("nosuch", std::nullopt, ".EXE", true);
    EXPECT_EQ(search_line(), R"(Searching in 'L"."' for 'L"nosuch"')");
    run("nosuch", "", ".EXE", true);
    EXPECT_EQ(search_line(), R"(Searching in 'L"."' for 'L"nosuch"')");
    run("tools\\x.sh", "/usr/bin", ".EXE", true);
    EXPECT_EQ(search_line(), "Searching in 'L\"" + traced(lt::dos_path(at("tools")) + "\\") +
                                 "\"' for 'L\"x.sh\"'");
}

TEST_F(Search, DirectoryNamedLikeACandidate)
{
    tool("bin/tool.exe");
    tool("bin/tool.sh");
    dir_->mkdir("tool.exe");
    dir_->mkdir("tool.sh");
    // The folder is found; it is no program, so the shell is asked to open
    // it, and the report names it.
    EXPECT_EQ(ran("tool", path_of({"bin"}), ".EXE"),
              "shell:" + traced(lt::dos_path(root_) + "\\tool.EXE"));
    EXPECT_EQ(last_.exit_code, 1);
    EXPECT_NE(last_.out.find(lt::dos_path(root_) + "\\tool.EXE"), std::string::npos) << last_.out;
    EXPECT_EQ(ran("tool.sh", path_of({"bin"}), ".EXE"),
              "shell:" + traced(lt::dos_path(root_) + "\\tool.sh"));
    EXPECT_EQ(last_.exit_code, 1);
}

TEST_F(Search, NameLengthLimits)
{
    tool("bin/tool.exe");
    const std::string bin = path_of({"bin"});
    // 259 characters are searched (no candidate that long fits, so nothing
    // is found); 260 and more are not searched at all.
    for (size_t n : {259u, 260u, 10000u}) {
        SCOPED_TRACE(n);
        std::string name(n, 'n');
        EXPECT_EQ(ran(name, bin, ".EXE"), kNotFound);
        run(name, bin, ".EXE", true);
        if (n < 260)
            EXPECT_EQ(search_line().rfind("Searching in 'L\".;Z:", 0), 0u) << search_line();
        else
            EXPECT_EQ(search_line(), "");
    }
    // With a path part the limits are the full path's and the last
    // component's; none of them ends the run in anything but a report.
    for (const std::string& name :
         {"tools/" + std::string(259, 'n'), "tools/" + std::string(260, 'n'),
          std::string(10000, 'd') + "/x", "tools/" + std::string(10000, 'n')}) {
        EXPECT_EQ(ran(name, bin, ".EXE"), kNotFound);
    }
}

TEST_F(Search, OperandsOfOnlySeparators)
{
    tool("bin/tool.exe");
    for (const char *name : {"\\", "\\\\\\\\", ":", "::::", "Z:", "\\:/", "a\\"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ran(name, path_of({"bin"}), ".EXE"), kNotFound);
    }
    // Leading slashes make an option, not an operand.
    lt::RunResult r = run("////", path_of({"bin"}), ".EXE");
    EXPECT_EQ(r.exit_code, 1);
}

TEST_F(Search, PathLengthLimits)
{
    tool("bin/tool.exe");
    // The DOS value of PATH: this tree's bin, then one entry of padding
    // ("/ppp..." reads "Z:\ppp...") up to the length wanted.
    auto path_of_length = [&](size_t dos_len) {
        size_t fixed = lt::dos_path(at("bin")).size() + 1 + 3;
        return at("bin") + ":/" + std::string(dos_len - fixed, 'p');
    };
    EXPECT_EQ(ran("tool", path_of_length(8189), ".EXE"), "bin/tool.exe");
    run("tool", path_of_length(8189), ".EXE", true);
    EXPECT_EQ(search_line().rfind("Searching in 'L\".;Z:", 0), 0u) << search_line();
    for (size_t n : {8190u, 100000u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ran("tool", path_of_length(n), ".EXE"), kNotFound);
        run("tool", path_of_length(n), ".EXE", true);
        EXPECT_EQ(search_line(), R"(Searching in 'L"."' for 'L"tool"')");
    }
}

// A name that the launcher's search does not find is searched again by the
// shell by the same rules: what runs is what a search that could see the
// whole PATH finds, or nothing.
TEST_F(Search, TheShellFindsATypedNameByTheLaunchersRules)
{
    tool("bin/hello");
    tool("bin/hello.com");
    tool("bin/dot.");
    const std::string pathext = ".COM;.EXE;.BAT;.CMD;";
    auto long_path = [&](size_t dos_len) {
        size_t fixed = lt::dos_path(at("bin")).size() + 1 + 3;
        return at("bin") + ":/" + std::string(dos_len - fixed, 'p');
    };
    struct {
        std::string name, path, runs;
    } cases[] = {
        {"hello", path_of({"bin"}), at("bin/hello.com") + "\n"},
        {"hello", long_path(8190), at("bin/hello.com") + "\n"},
        {"hello", long_path(100000), at("bin/hello.com") + "\n"},
        // A trailing dot is no part of a DOS name: "dot." names "dot".
        {"dot.", path_of({"bin"}), ""},
        {"dot.", long_path(8190), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " with a PATH of " + std::to_string(c.path.size()));
        lt::RunResult r = run(c.name, c.path, pathext);
        EXPECT_EQ(r.exit_code, c.runs.empty() ? 1 : 0) << r.out;
        if (c.runs.empty())
            EXPECT_EQ(r.out.find(at("bin/")), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, c.runs);
    }
}

TEST_F(Search, PathextLengthLimits)
{
    tool("bin/tool.sh");
    tool("bin/tool.bat");
    // ".SH" first, then one long suffix up to the length wanted.
    auto pathext_of_length = [](size_t n) { return ".SH;" + std::string(n - 4, 'x'); };
    EXPECT_EQ(ran("tool", path_of({"bin"}), pathext_of_length(8191)), "bin/tool.sh");
    EXPECT_EQ(ran("tool", path_of({"bin"}), pathext_of_length(8192)), "bin/tool.bat");
    EXPECT_EQ(ran("tool", path_of({"bin"}), pathext_of_length(50000)), "bin/tool.bat");
}

TEST_F(Search, LongEntriesAndCandidates)
{
    tool("bin/tool.exe");
    // A folder whose DOS path is 300 characters, holding the program: too
    // long as an entry, so it is passed over for bin.
    std::string rel_long = folder_of_dos_length("long", 300, 'l');
    ASSERT_EQ(lt::dos_path(at(rel_long)).size(), 300u);
    tool(rel_long + "/tool.exe");
    EXPECT_EQ(ran("tool", at(rel_long) + ":" + at("bin"), ".EXE"), "bin/tool.exe");

    // Entries that fit, with candidates (entry, "\", "tool", ".EXE") of 259
    // characters, which fits, and of 260 and 261, which do not.
    for (size_t n : {250u, 251u, 252u}) {
        SCOPED_TRACE(n);
        std::string rel = folder_of_dos_length("e" + std::to_string(n), n, 'm');
        ASSERT_EQ(lt::dos_path(at(rel)).size(), n);
        tool(rel + "/tool.exe");
        EXPECT_EQ(ran("tool", at(rel) + ":" + at("bin"), ".EXE"),
                  n == 250 ? rel + "/tool.exe" : "bin/tool.exe");
    }
}

}  // namespace
