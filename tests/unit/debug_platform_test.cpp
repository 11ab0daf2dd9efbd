// The hosted platform calls the debug runtime stands on: modules and their
// exports, ids, the tick count, the process heap, interlocked operations,
// _vsnprintf and the thread environment block.
#include <windows.h>
#include <velk/debug.h>
#include <velk/wide.h>

#include "run.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

// ntdll's services, which the system libraries' log statements reach.
extern "C" unsigned char __cdecl __velk_sys_dbg_get_channel_flags(
    struct __velk_debug_channel *channel);
extern "C" int __cdecl __velk_sys_dbg_header(enum __velk_debug_class cls,
                                             struct __velk_debug_channel *channel,
                                             const char *function);
extern "C" int __cdecl __velk_sys_dbg_output(const char *str);
extern "C" const char *__cdecl __velk_sys_dbg_strdup(const char *str);

namespace {

// The handle found under the bare lower-case name is the reference; the other spellings of that
// name must lead to the same handle, whatever their case and with or without the suffix, through
// the narrow and the wide call alike.
TEST(ModuleHandle, KnowsThePlatformModulesByName)
{
    const char *modules[] = {"kernel32", "shell32", "user32", "ntdll", "ucrtbase"};
    HMODULE seen[5] = {};
    for (int i = 0; i < 5; i++) {
        std::string name = modules[i];
        seen[i] = GetModuleHandleA(name.c_str());
        ASSERT_NE(seen[i], nullptr) << name;
        std::string upper = name;
        // The cast to unsigned char is needed because toupper is undefined for a negative char
        // other than EOF.
        for (char& c : upper)
            c = (char)toupper((unsigned char)c);
        EXPECT_EQ(GetModuleHandleA((name + ".dll").c_str()), seen[i]);
        EXPECT_EQ(GetModuleHandleA((upper + ".DLL").c_str()), seen[i]);
        EXPECT_EQ(GetModuleHandleA(upper.c_str()), seen[i]);
        // The names are plain ASCII, so copying byte by byte into 16-bit units gives the correct
        // wide string.
        std::u16string wide(name.begin(), name.end());
        EXPECT_EQ(GetModuleHandleW((wide + u".Dll").c_str()), seen[i]);
        // Comparing with the earlier handles only covers each pair once, ten comparisons for five
        // modules.
        for (int j = 0; j < i; j++)
            EXPECT_NE(seen[i], seen[j]);
    }
    // A null name asks for the program itself, which must have a handle of its own, distinct from
    // those of the system modules.
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(GetModuleHandleA(nullptr), program);
    for (HMODULE module : seen)
        EXPECT_NE(module, program);
}

TEST(ModuleHandle, UnknownNamesFail)
{
    // Near misses of the known names. A prefix or a partial suffix does not match, and only one
    // ".dll" is taken off, so "kernel32.dll.dll" is looked up as something other than kernel32.
    const char *names[] = {"kernel",   "kernel32.d", "kernel32.dll.dll", "kernel32.exe",
                           "advapi32", "",           "ntdll.dllx"};
    for (const char *name : names) {
        // The last error is cleared before each lookup; otherwise the value left by the previous
        // name would satisfy the check even if this call set nothing.
        SetLastError(0);
        EXPECT_EQ(GetModuleHandleA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND) << name;
    }
    SetLastError(0);
    // The name differs from a known one only by a trailing non-ASCII character. A conversion that
    // dropped that character would wrongly find ntdll.
    EXPECT_EQ(GetModuleHandleW(u"ntdll\u00e9"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleW(u"a-very-long-module-name.dll"), nullptr);
}

// Each export is compared with the address the program itself links to, so a lookup must yield the
// very function a direct call reaches and not merely something that is not null.
TEST(ProcAddress, FindsTheExports)
{
    HMODULE kernel32 = GetModuleHandleA("KERNEL32");
    HMODULE ntdll = GetModuleHandleW(W("ntdll.dll"));
    EXPECT_EQ((void *)GetProcAddress(kernel32, "velk_get_dos_file_name"),
              (void *)&velk_get_dos_file_name);
    EXPECT_EQ((void *)GetProcAddress(ntdll, "_vsnprintf"), (void *)&_vsnprintf);
    EXPECT_EQ((void *)GetProcAddress(ntdll, "NtCurrentTeb"), (void *)&NtCurrentTeb);
}

TEST(ProcAddress, FailuresSayWhy)
{
    HMODULE ntdll = GetModuleHandleA("ntdll");
    // An export belongs to one module and its name is matched with case: a name that kernel32
    // exports is not found in ntdll, nor is _vsnprintf in user32. The value 5 passed as a name is
    // an ordinal in the Windows convention. The address of the array itself serves as a handle
    // that no module has, which gives the module error, as a null handle does, and not the
    // procedure error.
    struct {
        HMODULE module;
        const char *name;
        DWORD error;
    } cases[] = {
        {ntdll, "no_such_export", ERROR_PROC_NOT_FOUND},
        {ntdll, "velk_get_dos_file_name", ERROR_PROC_NOT_FOUND},
        {ntdll, "_VSNPRINTF", ERROR_PROC_NOT_FOUND},
        {ntdll, (const char *)(ULONG_PTR)5, ERROR_PROC_NOT_FOUND},
        // This process has no shared object with the debug services; its
        // own definitions are not exports of ntdll.
        {ntdll, "__velk_dbg_header", ERROR_PROC_NOT_FOUND},
        {ntdll, "__velk_dbg_get_channel_flags", ERROR_PROC_NOT_FOUND},
        {GetModuleHandleA("user32"), "_vsnprintf", ERROR_PROC_NOT_FOUND},
        {GetModuleHandleW(nullptr), "main", ERROR_PROC_NOT_FOUND},
        {(HMODULE)&cases, "_vsnprintf", ERROR_MOD_NOT_FOUND},
        {nullptr, "_vsnprintf", ERROR_MOD_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ((void *)GetProcAddress(c.module, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// Follows the chain that x64 Windows code walks by fixed offsets: thread block, at 0x60 the
// process block, at 0x10 in that the image base, then the DOS header and the NT headers. Each
// pointer is asserted before the next step, since following a null one would crash the whole test
// program.
TEST(ThreadEnvironmentBlock, LeadsToAnX64ConsoleImage)
{
    BYTE *teb = (BYTE *)NtCurrentTeb();
    ASSERT_NE(teb, nullptr);
    BYTE *peb = *(BYTE **)(teb + 0x60);
    ASSERT_NE(peb, nullptr);
    BYTE *base = *(BYTE **)(peb + 0x10);
    ASSERT_NE(base, nullptr);
    auto *dos = (IMAGE_DOS_HEADER *)base;
    EXPECT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    // The field e_lfanew is a byte offset from the image base, which is why the sum is taken on a
    // BYTE pointer.
    auto *nt = (IMAGE_NT_HEADERS64 *)(base + dos->e_lfanew);
    EXPECT_EQ(nt->Signature, (DWORD)IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt->FileHeader.SizeOfOptionalHeader, sizeof(IMAGE_OPTIONAL_HEADER64));
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    // As on Windows, the program's module handle is its image base.
    EXPECT_EQ((void *)GetModuleHandleW(nullptr), (void *)base);

    void *other = nullptr;
    std::thread([&] { other = NtCurrentTeb(); }).join();
    // Threads share one process block, so the pointer found through the second thread's block must
    // equal the one found through the first's.
    EXPECT_EQ(*(BYTE **)((BYTE *)other + 0x60), peb);
}

TEST(Ids, AreTheHostsThreadAndProcessIds)
{
    EXPECT_EQ(GetCurrentProcessId(), (DWORD)getpid());
    // The thread id is asked of the kernel directly, so the expected value does not pass through
    // the code under test.
    EXPECT_EQ(GetCurrentThreadId(), (DWORD)syscall(SYS_gettid));
    DWORD other = 0, other_host = 0;
    std::thread([&] {
        other = GetCurrentThreadId();
        other_host = (DWORD)syscall(SYS_gettid);
    }).join();
    // The join above orders the second thread's writes before these reads.
    EXPECT_EQ(other, other_host);
    EXPECT_NE(other, GetCurrentThreadId());
}

TEST(TickCount, IsTheMonotonicClockInMilliseconds)
{
    auto now_ms = [] {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The sum is made in 64 bits and only then cut to 32, so it wraps as the tick count does.
        // For example 5 s and 123456789 ns give 5000 + 123 = 5123.
        return (DWORD)((unsigned long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    };
    // The two clock readings must enclose the call: the count is right if it lies no further from
    // the first reading than the second one does.
    DWORD before = now_ms();
    DWORD ticks = GetTickCount();
    DWORD after = now_ms();
    // Compared modulo 2^32, as the count wraps.
    EXPECT_LE((DWORD)(ticks - before), (DWORD)(after - before));
}

TEST(ProcessHeap, AllocatesZeroesAndGrows)
{
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(GetProcessHeap(), heap);

    auto *zeroed = (unsigned char *)HeapAlloc(heap, HEAP_ZERO_MEMORY, 100);
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(zeroed[i], 0);
    EXPECT_EQ((ULONG_PTR)zeroed % 16, 0u);
    // The fill differs from zero, so that the checks below can tell bytes that were kept from
    // bytes that were zeroed.
    memset(zeroed, 0xab, 100);

    // Growing with HEAP_ZERO_MEMORY keeps the old bytes and zeroes the rest.
    auto *grown = (unsigned char *)HeapReAlloc(heap, HEAP_ZERO_MEMORY, zeroed, 5000);
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(grown[i], 0xab) << i;
    for (int i = 100; i < 5000; i++)
        ASSERT_EQ(grown[i], 0) << i;

    // Shrinking then growing again zeroes from the smaller size on.
    grown = (unsigned char *)HeapReAlloc(heap, 0, grown, 10);
    ASSERT_NE(grown, nullptr);
    // Bytes 10 to 99 held 0xab before the block shrank, so stale contents would show here if
    // zeroing started from an earlier, larger size.
    grown = (unsigned char *)HeapReAlloc(heap, HEAP_ZERO_MEMORY, grown, 100);
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(grown[i], 0xab);
    for (int i = 10; i < 100; i++)
        ASSERT_EQ(grown[i], 0) << i;
    // The process heap gives nothing back, as lanvo frees nothing on it.
}

// A sanitizer's allocator aborts on a request it cannot meet unless told to
// return null; the test then runs again in a process that says so.
bool rerun_with_null_allocator_failures(const char *test)
{
#if defined(__SANITIZE_ADDRESS__)
    // The child process finds the option already set and falls through to the false below, which
    // ends the recursion after one level.
    const char *options = getenv("ASAN_OPTIONS");
    if (!options || !strstr(options, "allocator_may_return_null=1")) {
        lt::RunOptions run_options;
        // The process heap never gives a block back: no leak is looked for.
        run_options.env["ASAN_OPTIONS"] = "allocator_may_return_null=1:detect_leaks=0";
        lt::RunResult r =
            lt::run({"/proc/self/exe", std::string("--gtest_filter=") + test}, run_options);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // The exit code alone is not enough: a filter that matches no test can also exit with 0,
        // for instance after the test was renamed.
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return true;
    }
#endif
    (void)test;
    // False tells the caller to go on with its own checks, either in the rerun or in a build
    // without the address sanitizer.
    return false;
}

TEST(ProcessHeap, ExhaustionFailsWithNotEnoughMemory)
{
    if (rerun_with_null_allocator_failures("ProcessHeap.ExhaustionFailsWithNotEnoughMemory"))
        return;
    HANDLE heap = GetProcessHeap();
    SetLastError(0);
    // The cast binds before the division, so this asks for half of the address range,
    // 0x7fffffffffffffff bytes.
    EXPECT_EQ(HeapAlloc(heap, 0, (SIZE_T)-1 / 2), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(0);
    // A size this close to the top wraps if anything is added to it: 16 more bytes would make it
    // 8, and a tiny block would be returned as a success.
    EXPECT_EQ(HeapAlloc(heap, 0, (SIZE_T)-8), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);

    // A failed reallocation leaves the block as it was.
    char *block = (char *)HeapAlloc(heap, 0, 8);
    ASSERT_NE(block, nullptr);
    memcpy(block, "kept", 5);
    SetLastError(0);
    EXPECT_EQ(HeapReAlloc(heap, 0, block, (SIZE_T)-1 / 2), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_STREQ(block, "kept");

    SetLastError(0);
    // Any address other than the process heap's handle will do; the request is small, so only the
    // handle can be the reason for the failure.
    EXPECT_EQ(HeapAlloc((HANDLE)&block, 0, 8), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(Interlocked, ReturnValuesAndWrapping)
{
    // Exchange and compare-exchange return the value from before the call, while increment returns
    // the new one.
    LONG volatile value = 5;
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedIncrement(&value), 10);
    value = 0x7fffffff;
    EXPECT_EQ(InterlockedIncrement(&value), (LONG)0x80000000);
    // The comparand 4 does not match, so nothing is stored and the current value comes back; the
    // next call has the matching comparand and stores 3.
    EXPECT_EQ(InterlockedCompareExchange(&value, 3, 4), (LONG)0x80000000);
    EXPECT_EQ(value, (LONG)0x80000000);
    EXPECT_EQ(InterlockedCompareExchange(&value, 3, (LONG)0x80000000), (LONG)0x80000000);
    EXPECT_EQ(value, 3);

    int a = 1, b = 2;
    PVOID volatile slot = &a;
    EXPECT_EQ(InterlockedExchangePointer(&slot, &b), (PVOID)&a);
    EXPECT_EQ(slot, (PVOID)&b);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost)
{
    LONG volatile counter = 0;
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 100000; i++)
                InterlockedIncrement(&counter);
        });
    for (auto& t : threads)
        t.join();
    // Four threads add 100000 each; a plain read and write in place of the atomic step could lose
    // some of them.
    EXPECT_EQ(counter, 400000);
}

// _vsnprintf takes a va_list, so this variadic wrapper lets the tests pass their arguments
// directly.
int call_vsnprintf(char *buffer, size_t count, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return ret;
}

TEST(Vsnprintf, FollowsTheWindowsContract)
{
    struct {
        size_t count;
        int ret;
        const char *buffer;  // 8 bytes as left, '#' where untouched
    } cases[] = {
        {8, 5, "hello\0##"},                      // fits with its terminator
        {6, 5, "hello\0##"}, {5, 5, "hello###"},  // exactly count: no terminator
        {4, -1, "hell####"},                      // cut: no terminator
        {1, -1, "h#######"}, {0, -1, "########"},
    };
    for (const auto& c : cases) {
        char buffer[8];
        memset(buffer, '#', sizeof(buffer));
        // The text comes from two conversions, so with a count of 4 the first fills the buffer
        // exactly and the second must still turn the result into -1.
        EXPECT_EQ(call_vsnprintf(buffer, c.count, "%s%c", "hell", 'o'), c.ret) << c.count;
        // Both strings are built with an explicit length of 8, because the expected bytes hold a
        // terminator in the middle and a plain comparison would stop there.
        EXPECT_EQ(std::string(buffer, 8), std::string(c.buffer, 8)) << c.count;
    }
    char empty[2] = {'#', '#'};
    EXPECT_EQ(call_vsnprintf(empty, 0, "%s", ""), 0);
    EXPECT_EQ(empty[0], '#');
    char fields[32];
    // The widths add up to 3 + 1 + 3 + 1 + 4 + 1 = 13 characters; the seconds are padded with
    // blanks, the other two fields with zeros.
    EXPECT_EQ(call_vsnprintf(fields, sizeof(fields), "%3u.%03u:%04x:", 5u, 123u, 0x24u), 13);
    EXPECT_STREQ(fields, "  5.123:0024:");
}

// A trace stands between a failing host call and the mapping of its errno
// in many places: the services keep errno even when their own write fails
// (standard error closed here, so that the write fails with EBADF).
TEST(PlatformTrace, KeepsErrnoWhenItsWriteFails)
{
    struct __velk_debug_channel channel = {0xff, "errnoprobe"};
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    close(2);

    // E2BIG is set anew before each service and errno is read straight after it, so each call is
    // judged alone. It differs from the EBADF of the failing write, which would otherwise show.
    errno = E2BIG;
    unsigned char flags = __velk_sys_dbg_get_channel_flags(&channel);
    int flags_errno = errno;
    errno = E2BIG;
    int header = __velk_sys_dbg_header(__VELK_DBCL_ERR, &channel, "f");
    int header_errno = errno;
    errno = E2BIG;
    int output = __velk_sys_dbg_output("line\n");
    int output_errno = errno;
    errno = E2BIG;
    const char *copy = __velk_sys_dbg_strdup("text");
    int strdup_errno = errno;

    // Standard error is restored before the first check, so results are held in locals until here
    // and nothing returns early while it is closed.
    dup2(saved, 2);
    close(saved);
    // Errors are on unless VELKDEBUG turns them off, which the suite does not.
    EXPECT_TRUE(flags & (1u << __VELK_DBCL_ERR));
    EXPECT_EQ(header, 0);
    EXPECT_EQ(output, 0);
    EXPECT_STREQ(copy, "text");
    EXPECT_EQ(flags_errno, E2BIG);
    EXPECT_EQ(header_errno, E2BIG);
    EXPECT_EQ(output_errno, E2BIG);
    EXPECT_EQ(strdup_errno, E2BIG);
}

}  // namespace
