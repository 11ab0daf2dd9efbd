// The attribute list behind a forced machine: its entries follow the list's
// header, so the header must keep them aligned (the sanitizer build caught
// an entry at offset 12 of an 8-byte aligned type).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

TEST(AttributeList, EntriesOfAListInTheSizeItAsksForServeCreation)
{
    SIZE_T size = 0;
    SetLastError(0);
    EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 2, 0, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(size, 0u);

    // Any 8-byte boundary will do for the caller's block.
    void *block = malloc(size + 8);
    ASSERT_NE(block, nullptr);
    for (uintptr_t offset : {0, 8}) {
        auto list = (LPPROC_THREAD_ATTRIBUTE_LIST)((char *)block + offset);
        SIZE_T got = size;
        ASSERT_TRUE(InitializeProcThreadAttributeList(list, 2, 0, &got));
        USHORT machine = IMAGE_FILE_MACHINE_ARM64;
        ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                              sizeof(machine), nullptr, nullptr));
        // A second update of the same attribute replaces the first.
        machine = IMAGE_FILE_MACHINE_AMD64;
        ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                              sizeof(machine), nullptr, nullptr));

        STARTUPINFOEXW si = {};
        si.StartupInfo.cb = sizeof(si);
        si.lpAttributeList = list;
        PROCESS_INFORMATION pi = {};
        WCHAR cmdline[] = u"true";
        ASSERT_TRUE(CreateProcessW(u"Z:\\bin\\true", cmdline, nullptr, nullptr, FALSE,
                                   EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo,
                                   &pi))
            << "offset " << offset << ", error " << GetLastError();
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 99;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);

        machine = IMAGE_FILE_MACHINE_ARM64;
        ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                              sizeof(machine), nullptr, nullptr));
        SetLastError(0);
        EXPECT_FALSE(CreateProcessW(u"Z:\\bin\\true", cmdline, nullptr, nullptr, FALSE,
                                    EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo,
                                    &pi));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    }
    free(block);
}

}  // namespace
