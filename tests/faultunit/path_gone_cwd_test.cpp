// A current directory that has been removed: fully qualified names do not
// depend on it and still fold and map; names relative to it fail cleanly.
// Before, every name failed, so a launcher in a removed folder could start
// nothing at all.

#include <windows.h>
#include <hosted/path.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "run.h"

namespace {

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(PathGoneCwd, FullyQualifiedNamesNeedNoCurrentDirectory) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    lt::TempDir dir;
    std::string gone = dir.mkdir("gone");
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);

    WCHAR buf[512];
    EXPECT_EQ(GetFullPathNameW(u"Z:\\bin\\..\\usr\\bin\\env", 512, buf, nullptr), 14u);
    EXPECT_EQ(narrow(buf), "Z:\\usr\\bin\\env");
    EXPECT_EQ(GetFullPathNameW(u"\\\\server\\share\\a\\..", 512, buf, nullptr), 14u);
    EXPECT_EQ(narrow(buf), "\\\\server\\share");
    char* host = nullptr;
    EXPECT_EQ(host_path_from_dos(u"Z:\\usr\\bin\\env", &host), (DWORD)ERROR_SUCCESS);
    EXPECT_STREQ(host, "/usr/bin/env");
    free(host);
    DWORD type;
    EXPECT_TRUE(GetBinaryTypeW(u"Z:\\bin\\sh", &type));

    // Relative, rooted, and rooted with a colon after the first separator
    // (no drive name) all need the current directory.
    for (const char16_t* name : {u"relative", u"\\rooted", u"/:/x", u"Z:relative"}) {
        SetLastError(0);
        EXPECT_EQ(GetFullPathNameW(name, 512, buf, nullptr), 0u) << narrow(name);
        EXPECT_NE(GetLastError(), 0u);
    }

    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
