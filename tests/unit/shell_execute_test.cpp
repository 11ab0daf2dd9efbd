// ShellExecuteExW called directly: programs (as given and along PATH with the
// PATHEXT suffixes, their parameters and working directory, the process
// handle), verbs, the request checks and the error codes of each failure.
#include <shellapi.h>
#include <velk/wide.h>

#include <hosted/text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <unistd.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace {

using Args = std::vector<std::string>;

// Takes ownership of the buffer that host_wide_from_bytes returns: the text is copied into a
// std::u16string and the buffer is then freed, so callers have nothing to release.
std::u16string wide(const std::string& s)
{
    WCHAR *w = host_wide_from_bytes(s.c_str(), -1);
    std::u16string out = w;
    free(w);
    return out;
}

// Cuts the scripts' output at NUL bytes, since an argument may hold spaces or be empty. What
// follows the last NUL becomes the last piece: the line from pwd, or an empty string when the
// script printed only its name.
Args split_nul(const std::string& data)
{
    return lt::split(data, '\0');
}


class ShellExecute : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_.mkdir("work");
        dir_.mkdir("empty-data");
        // No association anywhere: the host's own configuration stays out.
        for (const char *v :
             {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            env_.emplace_back(new lt::ScopedEnv(v, dir_.at("empty-data")));
        // The script writes its own path and each argument with a NUL after it, then appends the
        // working directory and a newline. The single > empties the file first, so a second run
        // replaces the first one's output. Exit code 5 is the default that wait_for expects.
        prog_ = dir_.script("bin/prog", "printf '%s\\0' \"$0\" \"$@\" > '" + dir_.at("out") +
                                            "'\npwd >> '" + dir_.at("out") + "'\nexit 5\n");
    }

    // The returned structure points into file_, so it is valid only until the next request() call.
    // Make one request, use it, then make the next.
    SHELLEXECUTEINFOW request(const std::u16string& file, ULONG mask = SEE_MASK_NOCLOSEPROCESS)
    {
        SHELLEXECUTEINFOW sei = {};
        sei.cbSize = sizeof(sei);
        sei.fMask = mask;
        sei.lpVerb = W("open");
        // The argument is often a temporary, so the name is copied into the fixture, where lpFile
        // can still point at it after this method returns.
        file_ = file;
        sei.lpFile = file_.c_str();
        sei.nShow = SW_SHOWNORMAL;
        return sei;
    }

    // Waits for the started program; its argv (argv[0] first) and cwd.
    Args wait_for(SHELLEXECUTEINFOW& sei, DWORD expected_exit = 5)
    {
        EXPECT_NE(sei.hProcess, nullptr);
        // EXPECT does not stop the helper, so this return keeps the wait from running on a null
        // handle. Callers that index the result check first that it is not empty.
        if (!sei.hProcess)
            return {};
        EXPECT_EQ(WaitForSingleObject(sei.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(sei.hProcess, &code));
        EXPECT_EQ(code, expected_exit);
        // The handle is closed here, so sei.hProcess must not be used once wait_for has returned.
        CloseHandle(sei.hProcess);
        // Reading comes after the wait because only then has the script finished writing.
        Args got = split_nul(lt::read_file(dir_.at("out")));
        // Removes the newline of pwd. A script that does not call pwd leaves an empty last piece,
        // and back() on an empty string would be undefined.
        if (!got.empty() && !got.back().empty() && got.back().back() == '\n')
            got.back().pop_back();
        return got;
    }

    lt::TempDir dir_;
    // Held until the fixture is destroyed, so the variables stay replaced for the whole test body
    // and not just for SetUp.
    std::vector<std::unique_ptr<lt::ScopedEnv>> env_;
    std::string prog_;
    std::u16string file_;
};

TEST_F(ShellExecute, AProgramStartsWithItsParametersAndDirectory)
{
    auto sei = request(lt::dos_path_u16(prog_));
    // Without the C++ escapes this reads: one "two words" a\\"b" "". The two backslashes before a
    // quote make one backslash and leave the quote as a delimiter, which gives a\b, and the last
    // pair of quotes makes an empty argument.
    std::u16string params = u"one \"two words\" a\\\\\"b\" \"\"";
    sei.lpParameters = params.c_str();
    std::u16string work = lt::dos_path_u16(dir_.at("work"));
    sei.lpDirectory = work.c_str();
    ASSERT_TRUE(ShellExecuteExW(&sei)) << GetLastError();
    // Values above 32 in hInstApp mean success; the failure test checks for the other side of that
    // limit.
    EXPECT_GT((ULONG_PTR)sei.hInstApp, 32u);
    // The last word is the working directory that the program printed.
    EXPECT_EQ(wait_for(sei), (Args{prog_, "one", "two words", "a\\b", "", dir_.at("work")}));
}

TEST_F(ShellExecute, NullParametersGiveNoArgumentsAndNoDirectoryKeepsOurs)
{
    auto sei = request(lt::dos_path_u16(prog_));
    char cwd[4096];
    // The expected directory is that of the test process, which the program inherits when
    // lpDirectory is null.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_TRUE(ShellExecuteExW(&sei)) << GetLastError();
    EXPECT_EQ(wait_for(sei), (Args{prog_, cwd}));
}

TEST_F(ShellExecute, ABareNameIsFoundAlongPathWithPathextSuffixes)
{
    std::string suffixed =
        dir_.script("bin2/tool.CMD", "printf '%s\\0' \"$0\" > '" + dir_.at("out") + "'\nexit 5\n");
    // The first directory does not exist, so the search has to go on past it. The programs lie in
    // different directories, which shows that later entries are tried too.
    lt::ScopedEnv path("PATH",
                       dir_.at("nothing-here") + ":" + dir_.at("bin") + ":" + dir_.at("bin2"));
    // The trailing empty suffix finds a program without one, as in the
    // platform's default.
    lt::ScopedEnv pathext("PATHEXT", std::string(".COM;.CMD;"));
    // "prog" has no file with .COM or .CMD and is found by the empty suffix; "tool" becomes
    // tool.CMD in bin2; "tool.CMD" is already complete.
    struct Case {
        const char16_t *name;
        std::string expect;
    } cases[] = {{u"prog", prog_}, {u"tool", suffixed}, {u"tool.CMD", suffixed}};
    for (const Case& c : cases) {
        auto sei = request(c.name);
        ASSERT_TRUE(ShellExecuteExW(&sei)) << GetLastError();
        Args got = wait_for(sei);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], c.expect);
    }
    // Not a program: the search does not find documents.
    dir_.write("bin/notes.txt", "text");
    // The file lies in bin, which is on PATH, yet the answer is file not found and not a missing
    // association.
    auto sei = request(u"notes.txt");
    EXPECT_FALSE(ShellExecuteExW(&sei));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(ShellExecute, WithoutNoCloseProcessTheHandleIsNotReturned)
{
    auto sei = request(lt::dos_path_u16(prog_), 0);
    ASSERT_TRUE(ShellExecuteExW(&sei)) << GetLastError();
    EXPECT_EQ(sei.hProcess, nullptr);
    // With no handle to wait on, the output file is the only sign that the program ran.
    EXPECT_TRUE(lt::wait_for_file(dir_.at("out")));
}

struct Failure {
    const char *label;
    std::string file;  // host path, or a DOS text when it starts with '@'
    // Null leaves the choice of verb to the call.
    const char16_t *verb;
    // When empty, lpDirectory stays null and no directory is checked.
    std::string directory;
    DWORD error;
};

TEST_F(ShellExecute, FailuresSetTheErrorCode)
{
    std::string doc = dir_.write("a.unknown-suffix", "text");
    // A missing last component gives file not found, a missing folder above it path not found. The
    // document has no association because SetUp points the lookup at an empty directory.
    const Failure cases[] = {
        {"missing file", dir_.at("missing"), u"open", "", ERROR_FILE_NOT_FOUND},
        {"missing folder", dir_.at("no-dir/missing"), u"open", "", ERROR_PATH_NOT_FOUND},
        {"missing directory", prog_, u"open", dir_.at("no-dir"), ERROR_DIRECTORY},
        {"directory is a file", prog_, u"open", doc, ERROR_DIRECTORY},
        {"other verb", prog_, u"edit", "", ERROR_NO_ASSOCIATION},
        {"other verb on a document", doc, u"print", "", ERROR_NO_ASSOCIATION},
        {"no association", doc, nullptr, "", ERROR_NO_ASSOCIATION},
        {"no URL handler", "@https://example.org/", u"open", "", ERROR_NO_ASSOCIATION},
        {"file URL of another host", "@file://elsewhere/x", u"open", "", ERROR_FILE_NOT_FOUND},
        {"empty name", "@", u"open", "", ERROR_FILE_NOT_FOUND},
    };
    for (const Failure& c : cases) {
        // The '@' is stripped and the rest passed unconverted, so "@" alone becomes the empty
        // name, while a host path is turned into its DOS form.
        std::u16string file = c.file[0] == '@' ? wide(c.file.substr(1)) : lt::dos_path_u16(c.file);
        auto sei = request(file);
        sei.lpVerb = c.verb;
        std::u16string directory = lt::dos_path_u16(c.directory);
        if (!c.directory.empty())
            sei.lpDirectory = directory.c_str();
        // Clears the code left by the previous case, so that a call which sets none cannot pass
        // with an old value.
        SetLastError(0);
        EXPECT_FALSE(ShellExecuteExW(&sei)) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
        EXPECT_EQ(sei.hProcess, nullptr) << c.label;
        EXPECT_LE((ULONG_PTR)sei.hInstApp, 32u) << c.label;
    }
    SHELLEXECUTEINFOW bad = {};
    // One byte short of the structure's size, which must be refused, as must the null pointer
    // below.
    bad.cbSize = sizeof(bad) - 1;
    EXPECT_FALSE(ShellExecuteExW(&bad));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ShellExecuteExW(nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// File not found and path not found are decided in one place: the file
// calls and the shell give the same answer for the same missing name.
TEST_F(ShellExecute, AMissingNameGetsOneAnswerEverywhere)
{
    std::string doc = dir_.write("a.unknown-suffix", "text");
    // One or two trailing backslashes do not turn a missing file into a missing path. A name below
    // a regular file does give path not found, since that component is no folder.
    const struct {
        std::u16string name;
        DWORD error;
    } cases[] = {
        {lt::dos_path_u16(dir_.at("nonexist")), ERROR_FILE_NOT_FOUND},
        {lt::dos_path_u16(dir_.at("nonexist")) + u"\\", ERROR_FILE_NOT_FOUND},
        {lt::dos_path_u16(dir_.at("nonexist")) + u"\\\\", ERROR_FILE_NOT_FOUND},
        {lt::dos_path_u16(dir_.at("no-dir/missing")), ERROR_PATH_NOT_FOUND},
        {lt::dos_path_u16(dir_.at("no-dir/missing")) + u"\\", ERROR_PATH_NOT_FOUND},
        {lt::dos_path_u16(doc) + u"\\below", ERROR_PATH_NOT_FOUND},
    };
    // Three separate calls get the same name, and the last error is cleared before each, so each
    // must set the code itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(lt::printable(c.name));
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.name.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error);
        DWORD type;
        SetLastError(0);
        EXPECT_FALSE(GetBinaryTypeW(c.name.c_str(), &type));
        EXPECT_EQ(GetLastError(), c.error);
        auto sei = request(c.name);
        SetLastError(0);
        EXPECT_FALSE(ShellExecuteExW(&sei));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(ShellExecute, AFileUrlOpensTheLocalFile)
{
    std::string spaced =
        dir_.script("bin/my prog", "printf '%s\\0' \"$0\" > '" + dir_.at("out") + "'\nexit 5\n");
    std::string url = "file://" + spaced;
    // Only the first space is replaced. This relies on the temporary directory's path having none;
    // otherwise the space in "my prog" would stay unescaped.
    url.replace(url.find(' '), 1, "%20");
    auto sei = request(wide(url));
    ASSERT_TRUE(ShellExecuteExW(&sei)) << GetLastError();
    Args got = wait_for(sei);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], spaced);
}

TEST_F(ShellExecute, TheVerbOpenIsMatchedWithCaseIgnored)
{
    // An empty verb is included as well: it starts the program just as "open" does.
    for (const char16_t *verb : {u"OPEN", u"Open", u""}) {
        auto sei = request(lt::dos_path_u16(prog_));
        sei.lpVerb = verb;
        ASSERT_TRUE(ShellExecuteExW(&sei)) << GetLastError();
        // Checks the exit code and closes the handle before the next request is made; the returned
        // arguments are not needed.
        wait_for(sei);
    }
}

}  // namespace
