// Process creation and jobs through the platform calls themselves: what a
// started program inherits once the platform has changed a disposition of
// its own, and a kill-on-close job closed by its handle.

#include <windows.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace {

std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::string status_line(const std::string& status, const std::string& name)
{
    size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return status.substr(at, status.find('\n', at) - at);
}

// Starts the command line (through /bin/sh) and waits for it.
DWORD run_shell(const std::string& command)
{
    std::u16string cmdline = u"sh -c \"" + wide(command) + u"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(u"Z:\\bin\\sh", cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi))
        return 1000 + GetLastError();
    DWORD code = 99;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// Ignoring Ctrl+C is the caller's own business: a program started after it
// gets SIGINT as the caller's process had it before, and what the process
// ignored by itself stays ignored.
TEST(ProcessSpawn, IgnoringCtrlCLeavesTheStartedProgramsSigintAsInherited)
{
    lt::TempDir dir;
    struct sigaction ignore = {}, before;
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &before), 0);
    std::string ours = status_line(lt::read_file("/proc/self/status"), "SigIgn");
    ASSERT_FALSE(ours.empty());
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    DWORD code = run_shell("exec grep SigIgn /proc/self/status > " + dir.at("status"));
    std::string now = status_line(lt::read_file("/proc/self/status"), "SigIgn");
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    sigaction(SIGUSR2, &before, nullptr);
    EXPECT_NE(std::stoull(ours, nullptr, 16) & (1ull << (SIGUSR2 - 1)), 0u) << ours;
    EXPECT_EQ(code, 0u);
    EXPECT_NE(std::stoull(now, nullptr, 16) & (1ull << (SIGINT - 1)), 0u) << now;
    EXPECT_EQ(status_line("\n" + lt::read_file(dir.at("status")), "SigIgn"), ours);
}

std::vector<int> keepers_of_ours()
{
    std::vector<int> pids;
    const std::string parent = "\nPPid:\t" + std::to_string(getpid()) + "\n";
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
                continue;
            std::string status = lt::read_file("/proc/" + name + "/status");
            if (status.rfind("Name:\tlanvo-job\n", 0) == 0 &&
                status.find(parent) != std::string::npos)
                pids.push_back(std::stoi(name));
        }
        closedir(d);
    }
    return pids;
}

HANDLE kill_on_close_job()
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    EXPECT_TRUE(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info)));
    return job;
}

// Closing the job's last handle kills its processes, and the keeper is gone
// when CloseHandle returns: none is left behind as a process of ours, however
// many jobs come and go.
TEST(ProcessSpawn, ClosingAKillOnCloseJobEndsItsProcessAndItsKeeper)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        HANDLE job = kill_on_close_job();
        ASSERT_NE(job, nullptr);
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        WCHAR cmdline[] = u"sleep 1000";
        ASSERT_TRUE(CreateProcessW(u"Z:\\bin\\sleep", cmdline, nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi))
            << GetLastError();
        ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess)) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
        // It names itself once it runs.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (keepers_of_ours().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(keepers_of_ours().size(), 1u);
        EXPECT_TRUE(CloseHandle(job));
        EXPECT_TRUE(keepers_of_ours().empty());
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, 128u + SIGKILL);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

}  // namespace

namespace {

struct BinaryTypeCase {
    const char *what;
    std::string path;
    bool ok;
    DWORD type_or_error;
};

// What counts as an executable: a regular file the user may execute with a
// head the system knows. Nothing else is opened for its head, a FIFO
// without writer included, which must not hang the call.
TEST(BinaryType, RegularFilesTheUserMayExecuteWithAKnownHead)
{
    lt::TempDir dir;
    std::string pe(0x200, '\0');
    pe[0] = 'M', pe[1] = 'Z', pe[0x3c] = 0x40;
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    pe[0x44] = '\x4c', pe[0x45] = '\x01';  // i386
    std::string fifo = dir.at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0);
    const BinaryTypeCase cases[] = {
        {"an ELF program", "/bin/sh", true, SCS_64BIT_BINARY},
        {"a script", dir.script("script", "exit 0\n"), true, SCS_64BIT_BINARY},
        {"a PE image", dir.write("image.exe", pe, 0755), true, SCS_32BIT_BINARY},
        {"a script nobody may execute", dir.write("plain", "#!/bin/sh\n", 0644), false,
         ERROR_BAD_EXE_FORMAT},
        {"no known head", dir.write("text", "just text\n", 0755), false, ERROR_BAD_EXE_FORMAT},
        {"an empty file", dir.write("empty", "", 0755), false, ERROR_BAD_EXE_FORMAT},
        {"neither readable nor executable", dir.write("closed", "#!/bin/sh\n", 0), false,
         ERROR_BAD_EXE_FORMAT},
        {"a directory", dir.mkdir("folder"), false, ERROR_BAD_EXE_FORMAT},
        {"a FIFO", fifo, false, ERROR_BAD_EXE_FORMAT},
        {"a device", "/dev/null", false, ERROR_BAD_EXE_FORMAT},
        {"missing", dir.at("missing"), false, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD type = 0xdead;
        SetLastError(0);
        BOOL ok = GetBinaryTypeW(lt::dos_path_u16(c.path).c_str(), &type);
        EXPECT_EQ(!!ok, c.ok);
        if (c.ok)
            EXPECT_EQ(type, c.type_or_error);
        else {
            EXPECT_EQ(GetLastError(), c.type_or_error);
            EXPECT_EQ(type, 0xdeadu);
        }
    }
}

}  // namespace
