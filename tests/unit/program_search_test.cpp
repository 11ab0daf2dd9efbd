// The platform's one program search, and the three calls that use it:
// process creation without an application name, the shell's walk for a
// bare name, and the programs of desktop entries. Each case is asked of all
// of them, and each must find the same program, or none.

#include <windows.h>
#include <shellapi.h>
#include <hosted/program.h>
#include <hosted/shell_desktop.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "run.h"

namespace {

struct Case {
    const char *what;
    std::vector<std::string> programs;  // executable scripts, relative to the tree
    std::vector<std::string> others;    // plain files and folders ("/" at the end)
    std::vector<std::string> path;      // PATH entries; "@" prefix: relative to the tree
    std::optional<std::string> pathext;
    std::string name;
    std::string expected;  // relative to the tree, "" for none
    // What the shell finds for the name as typed, where the order of the
    // launcher's search differs from the host's: a name without a dot is
    // tried with the suffixes only.
    std::optional<std::string> typed = std::nullopt;
};

class ProgramSearch : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root_ = dir_.real_path();
        ASSERT_FALSE(root_.empty());
        // An empty folder as the current directory: process creation looks
        // there before PATH, and the shell takes a name there as a file.
        ASSERT_EQ(chdir(dir_.mkdir("work").c_str()), 0);
    }

    std::string at(const std::string& rel) const { return root_ + "/" + rel; }

    // The program's path as the platform found it, by each of its callers.
    std::vector<std::string> found_by_each(const std::string& name)
    {
        std::vector<std::string> out;
        char *path = nullptr;
        out.push_back(host_find_program(name.c_str(), &path) ? "" : path);
        free(path);
        path = nullptr;
        out.push_back(shell_find_program(name.c_str(), &path) ? "" : path);
        free(path);
        out.push_back(started_by_create_process(name));
        out.push_back(started_by_the_shell(name));
        return out;
    }

    std::string recorded()
    {
        std::string r = lt::read_file(at("rec"));
        unlink(at("rec").c_str());
        if (!r.empty() && r.back() == '\n')
            r.pop_back();
        return r;
    }

    std::string started_by_create_process(const std::string& name)
    {
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        std::u16string cmd(name.begin(), name.end());
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi))
            return "";
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code == 5 ? recorded() : "";
    }

    std::string started_by_the_shell(const std::string& name)
    {
        SHELLEXECUTEINFOW sei = {};
        sei.cbSize = sizeof sei;
        sei.fMask = SEE_MASK_NOCLOSEPROCESS;
        std::u16string file(name.begin(), name.end());
        sei.lpFile = file.c_str();
        if (!ShellExecuteExW(&sei) || !sei.hProcess)
            return "";
        WaitForSingleObject(sei.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(sei.hProcess, &code);
        CloseHandle(sei.hProcess);
        return code == 5 ? recorded() : "";
    }

    lt::TempDir dir_;
    lt::ScopedCwd cwd_kept_;
    std::string root_;
};

TEST_F(ProgramSearch, OneSetOfRulesForEveryCaller)
{
    const Case cases[] = {
        {"in PATH order", {"b1/tool", "b2/tool"}, {}, {"b1", "b2"}, std::nullopt, "tool", "b1/tool"},
        {"a later entry", {"b2/tool"}, {"b1/"}, {"b1", "b2"}, std::nullopt, "tool", "b2/tool"},
        {"the name before its suffixes",
         {"b1/tool.sh", "b1/tool"},
         {},
         {"b1"},
         ".SH",
         "tool",
         "b1/tool",
         "b1/tool.sh"},
        {"a PATHEXT suffix", {"b2/tool.SH"}, {}, {"b1", "b2"}, ".EXE;.SH", "tool", "b2/tool.SH"},
        {"suffixes in order", {"b1/tool.B", "b1/tool.A"}, {}, {"b1"}, ".A;.B", "tool", "b1/tool.A"},
        {"case ignored", {"b1/Tool"}, {}, {"b1"}, "", "TOOL", "b1/Tool"},
        {"case ignored in a suffix", {"b1/tool.Sh"}, {}, {"b1"}, ".sH", "tool", "b1/tool.Sh"},
        {"the spelling as written first", {"b1/TOOL", "b1/tool"}, {}, {"b1"}, "", "tool", "b1/tool"},
        {"the spelling as written first with a suffix",
         {"b1/TOOL.SH", "b1/tool.SH", "b1/Tool.SH"},
         {},
         {"b1"},
         ".SH",
         "tool",
         "b1/tool.SH"},
        {"not a program: a plain file",
         {"b2/tool"},
         {"b1/tool"},
         {"b1", "b2"},
         "",
         "tool",
         "b2/tool"},
        {"not a program: a folder", {"b2/tool"}, {"b1/tool/"}, {"b1", "b2"}, "", "tool", "b2/tool"},
        {"relative entries are passed over", {"rel/tool"}, {}, {"@rel"}, "", "tool", ""},
        {"nothing anywhere", {"b1/other"}, {}, {"b1"}, std::nullopt, "tool", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& p : c.programs)
            dir_.script(p, "printf '%s\\n' \"$0\" > '" + at("rec") + "'\nexit 5\n");
        for (const auto& o : c.others) {
            if (o.back() == '/')
                dir_.mkdir(o.substr(0, o.size() - 1));
            else
                dir_.write(o, "#!/bin/sh\nexit 5\n", 0644);
        }
        std::string path;
        for (const auto& e : c.path)
            path += (path.empty() ? "" : ":") + (e[0] == '@' ? "../" + e.substr(1) : at(e));
        lt::ScopedEnv p("PATH", path);
        lt::ScopedEnv x("PATHEXT", c.pathext);
        std::string want = c.expected.empty() ? "" : at(c.expected);
        std::vector<std::string> expected(4, want);
        if (c.typed)
            expected[3] = at(*c.typed);
        EXPECT_EQ(found_by_each(c.name), expected);
        for (const auto& f : c.programs)
            unlink(at(f).c_str());
        for (const auto& o : c.others)
            if (o.back() == '/')
                rmdir(at(o.substr(0, o.size() - 1)).c_str());
            else
                unlink(at(o).c_str());
    }
}

// An empty PATH entry, the current directory to Unix, is passed over too.
TEST_F(ProgramSearch, EmptyEntriesArePassedOver)
{
    dir_.script("work/tool", "exit 0\n");
    dir_.mkdir("b1");
    lt::ScopedEnv p("PATH", ":" + at("b1") + "::");
    char *path = nullptr;
    EXPECT_EQ(host_find_program("tool", &path), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(shell_find_program("tool", &path), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(path, nullptr);
}

// PATH unset: the usual system folders.
TEST_F(ProgramSearch, WithoutPathTheSystemFolders)
{
    lt::ScopedEnv p("PATH", std::nullopt);
    char *path = nullptr;
    ASSERT_EQ(host_find_program("sh", &path), (DWORD)ERROR_SUCCESS);
    std::string found = path;
    free(path);
    EXPECT_TRUE(found == "/usr/local/bin/sh" || found == "/usr/bin/sh" || found == "/bin/sh")
        << found;
}

// A folder whose listing changes between two searches: the second one sees
// the change, whether the folder was kept whole or is too large for that.
TEST_F(ProgramSearch, AChangedListingIsSeen)
{
    for (int files : {3, 5000}) {
        SCOPED_TRACE(files);
        lt::TempDir d;
        for (int i = 0; i < files; ++i)
            d.write("bin/f" + std::to_string(i), "");
        d.script("bin/Early", "exit 0\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        lt::ScopedEnv p("PATH", d.at("bin"));
        lt::ScopedEnv x("PATHEXT", std::string(".X"));
        char *path = nullptr;
        ASSERT_EQ(host_find_program("early", &path), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(std::string(path), d.at("bin/Early"));
        free(path);
        EXPECT_EQ(host_find_program("late", &path), (DWORD)ERROR_FILE_NOT_FOUND);
        d.script("bin/LATE.x", "exit 0\n");
        ASSERT_EQ(host_find_program("late", &path), (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(std::string(path), d.at("bin/LATE.x"));
        free(path);
        ASSERT_EQ(rename(d.at("bin/Early").c_str(), d.at("bin/Gone").c_str()), 0);
        EXPECT_EQ(host_find_program("early", &path), (DWORD)ERROR_FILE_NOT_FOUND);
    }
}

// A folder whose listing is kept from an earlier search answers without a
// look at the name as written: the spelling as written still comes first,
// whatever the order of the folder.
TEST_F(ProgramSearch, AKeptListingFindsTheSpellingAsWrittenFirst)
{
    const char *const names[] = {"tool", "TOOL", "Tool", "tOOL"};
    for (const char *name : names)
        dir_.script(std::string("b1/") + name + ".X", "exit 0\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    lt::ScopedEnv p("PATH", at("b1"));
    lt::ScopedEnv x("PATHEXT", std::string(".X"));
    for (int round = 0; round < 2; ++round) {
        for (const char *name : names) {
            char *path = nullptr;
            ASSERT_EQ(host_find_program(name, &path), (DWORD)ERROR_SUCCESS) << name;
            EXPECT_EQ(std::string(path), at(std::string("b1/") + name + ".X")) << round;
            free(path);
        }
    }
}

// With no descriptor to spare the search cannot look into a folder: that is
// the resource's failure, never a program of a later folder or "not found".
TEST_F(ProgramSearch, NoDescriptorToSpareIsTheFailureOfTheSearch)
{
    dir_.script("b1/tool", "exit 0\n");
    dir_.script("b2/tool", "exit 0\n");
    lt::ScopedEnv p("PATH", at("b1") + ":" + at("b2"));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit none_free = saved;
    none_free.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_free), 0);
    char *path = nullptr;
    DWORD err = host_find_program("tool", &path);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(err, (DWORD)ERROR_TOO_MANY_OPEN_FILES) << (path ? path : "");
    EXPECT_EQ(path, nullptr);
    free(path);
}

}  // namespace
