// GetFullPathNameW: the Windows folding rules, the
// current directory on drive Z: (also when it has been removed), and the
// buffer-size conventions.

#include <windows.h>
#include <hosted/path.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "process.h"
#include "run.h"

namespace {

std::u16string ascii16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

std::string narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Runs each test inside a fresh temporary directory and returns to the
// previous one afterwards, so that relative names have a known base.
class PathFullPath : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char buf[PATH_MAX];
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        cwd_ = lt::dos_path_u16(buf);
    }
    std::u16string full(const std::u16string& name)
    {
        WCHAR buf[1024];
        DWORD n = GetFullPathNameW(name.c_str(), 1024, buf, nullptr);
        if (n == 0 || n >= 1024)
            return u"<failed>";
        EXPECT_EQ(n, std::char_traits<char16_t>::length(buf));
        return buf;
    }

    lt::TempDir dir_;
    lt::ScopedCwd cwd_kept_;
    std::u16string cwd_;
};

struct FoldCase {
    const char *name;
    const char *expected;  // "@" stands for the current directory
};

const FoldCase kFoldCases[] = {
    {"a", "@\\a"},
    {".", "@"},
    {".\\", "@\\"},
    {"a\\..\\b", "@\\b"},
    {"a/b\\\\c//d", "@\\a\\b\\c\\d"},
    {"a\\.\\b\\.", "@\\a\\b"},
    {"a\\b\\..\\..", "@"},
    {"a\\..\\", "@\\"},
    {"\\x", "Z:\\x"},
    {"/x//y/", "Z:\\x\\y\\"},
    {"\\", "Z:\\"},
    {"Z:x", "@\\x"},
    {"z:x\\..\\y", "@\\y"},
    {"Z:", "@"},
    {"C:x", "C:\\x"},
    {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
    {"C:/", "C:\\"},
    {"Z:\\..", "Z:\\"},
    {"Z:\\a\\b\\..\\..\\..\\..", "Z:\\"},
    {"\\..\\..\\x", "Z:\\x"},
    // Trailing dots and spaces: all of them from the last component, a
    // single dot from any other one.
    {"foo.", "@\\foo"},
    {"foo. . ", "@\\foo"},
    {"foo..", "@\\foo"},
    {"foo.\\bar", "@\\foo\\bar"},
    {"foo..\\bar", "@\\foo..\\bar"},
    {"foo \\bar", "@\\foo \\bar"},
    {"a\\...", "@\\a\\"},
    {"Z:\\a.b.", "Z:\\a.b"},
    // ".." can make a middle component the last one, which then loses its
    // trailing dots and spaces too; with a separator at the end nothing is
    // trimmed.
    {"Z:\\a\\....\\b\\..", "Z:\\a\\"},
    {"Z:\\a\\b..\\c\\..", "Z:\\a\\b"},
    {"Z:\\a\\b .\\c\\..", "Z:\\a\\b"},
    {"Z:\\a\\b. .\\c\\d\\..\\..", "Z:\\a\\b"},
    {"Z:\\a\\b..\\c\\..\\", "Z:\\a\\b..\\"},
    {"Z:\\a\\...\\", "Z:\\a\\...\\"},
    {"\\\\server\\share.\\x\\..", "\\\\server\\share."},
    {"a\\b..\\c\\..", "@\\a\\b"},
    // Full paths that folding leaves as they are, and the nearest ones that
    // it changes.
    {"Z:\\usr\\local bin\\x.y z", "Z:\\usr\\local bin\\x.y z"},
    {"z:\\a", "z:\\a"},
    {"Z:\\", "Z:\\"},
    {"C:\\a\\b", "C:\\a\\b"},
    {"Z:\\a\\b\\", "Z:\\a\\b\\"},
    {"Z:\\a \\b", "Z:\\a \\b"},
    {"Z:\\a.\\b", "Z:\\a\\b"},
    {"Z:\\a\\b ", "Z:\\a\\b"},
    {"Z:\\a\\\\b", "Z:\\a\\b"},
    {"Z:\\a/b", "Z:\\a\\b"},
    {"Z:\\.\\b", "Z:\\b"},
    {"Z:\\a\\..", "Z:\\"},
    // UNC and device paths keep their roots.
    {"\\\\server\\share\\a\\..\\..\\b", "\\\\server\\share\\b"},
    {"//server/share/", "\\\\server\\share\\"},
    {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
    {"//?/Z:/a/../b", "\\\\?\\Z:\\b"},
    {"/:", "Z:\\:"},
    // Rooted names whose second character is a colon are not drive names.
    {"\\:/", "Z:\\:\\"},
    {"/:\\x", "Z:\\:\\x"},
};

TEST_F(PathFullPath, FoldsByTheWindowsRules)
{
    for (const auto& c : kFoldCases) {
        std::u16string expected;
        for (const char *p = c.expected; *p; ++p) {
            if (*p == '@')
                expected += cwd_;
            else
                expected += static_cast<char16_t>(*p);
        }
        std::u16string once = full(ascii16(c.name));
        EXPECT_EQ(narrow(once), narrow(expected)) << "name: " << c.name;
        // A full path is its own folding.
        EXPECT_EQ(narrow(full(once)), narrow(once)) << "folded again: " << c.name;
    }
}

TEST_F(PathFullPath, KeepsComponentsOfTheCurrentDirectoryAsTheyAre)
{
    // A host directory may end in a dot; it is the current directory, not
    // a name to be trimmed. Its DOS form carries the dot as U+F02E, which
    // leads back to it.
    std::string sub = dir_.mkdir("dot.");
    dir_.write("dot./x", "");
    ASSERT_EQ(chdir(sub.c_str()), 0);
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    std::u16string dot = lt::dos_path_u16(buf);
    ASSERT_EQ(dot.back(), u'.');
    dot.back() = 0xf02e;
    EXPECT_EQ(lt::printable(full(u".")), lt::printable(dot));
    EXPECT_EQ(lt::printable(full(u"x")), lt::printable(dot + u"\\x"));
    EXPECT_EQ(GetFileAttributesW(full(u"x").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(narrow(full(u"..\\y")), narrow(cwd_ + u"\\y"));
    // A name that ".." takes away leaves the current directory as it is.
    EXPECT_EQ(narrow(full(u"x\\..")), narrow(dot));
    EXPECT_EQ(narrow(full(u"x.\\..")), narrow(dot));
    EXPECT_EQ(narrow(full(u"x..\\y\\..")), narrow(dot + u"\\x"));
}

// A current directory that has been removed: fully qualified names do not
// depend on it and still fold and map; names relative to it fail cleanly.
TEST_F(PathFullPath, FullyQualifiedNamesNeedNoCurrentDirectory)
{
    std::string gone = dir_.mkdir("gone");
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);

    WCHAR buf[512];
    EXPECT_EQ(GetFullPathNameW(u"Z:\\bin\\..\\usr\\bin\\env", 512, buf, nullptr), 14u);
    EXPECT_EQ(narrow(buf), "Z:\\usr\\bin\\env");
    EXPECT_EQ(GetFullPathNameW(u"\\\\server\\share\\a\\..", 512, buf, nullptr), 14u);
    EXPECT_EQ(narrow(buf), "\\\\server\\share");
    char *host = nullptr;
    EXPECT_EQ(host_path_from_dos(u"Z:\\usr\\bin\\env", &host), (DWORD)ERROR_SUCCESS);
    EXPECT_STREQ(host, "/usr/bin/env");
    free(host);
    DWORD type;
    EXPECT_TRUE(GetBinaryTypeW(u"Z:\\bin\\sh", &type));

    // Relative, rooted, and rooted with a colon after the first separator
    // (no drive name) all need the current directory.
    for (const char16_t *name : {u"relative", u"\\rooted", u"/:/x", u"Z:relative"}) {
        SetLastError(0);
        EXPECT_EQ(GetFullPathNameW(name, 512, buf, nullptr), 0u) << narrow(name);
        EXPECT_NE(GetLastError(), 0u);
    }
}

TEST_F(PathFullPath, CurrentDirectoryIsTheHostsOnDriveZ)
{
    EXPECT_EQ(narrow(full(u".")), narrow(cwd_));
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(narrow(full(u".")), "Z:\\");
    EXPECT_EQ(narrow(full(u"x")), "Z:\\x");
    EXPECT_EQ(narrow(full(u"..")), "Z:\\");
}

TEST_F(PathFullPath, BufferSizeEdges)
{
    const std::u16string expected = cwd_ + u"\\name.txt";
    const DWORD len = static_cast<DWORD>(expected.size());
    WCHAR buf[1024];

    // Too small by one (no room for the terminator): the needed size with
    // the terminator, and nothing written.
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(GetFullPathNameW(u"name.txt", len, buf, nullptr), len + 1);
    for (WCHAR c : buf)
        ASSERT_EQ(c, u'#');
    EXPECT_EQ(GetFullPathNameW(u"name.txt", 0, nullptr, nullptr), len + 1);
    EXPECT_EQ(GetFullPathNameW(u"name.txt", 1, buf, nullptr), len + 1);
    EXPECT_EQ(buf[0], u'#');

    // Exactly enough: the length without the terminator, and not one
    // character written past the buffer.
    WCHAR *file_part = nullptr;
    EXPECT_EQ(GetFullPathNameW(u"name.txt", len + 1, buf, &file_part), len);
    EXPECT_EQ(narrow(std::u16string(buf)), narrow(expected));
    EXPECT_EQ(buf[len + 1], u'#');
    ASSERT_NE(file_part, nullptr);
    EXPECT_EQ(narrow(file_part), "name.txt");

    // A full path that ends with a backslash has no file part.
    file_part = buf;
    GetFullPathNameW(u"sub\\", 1024, buf, &file_part);
    EXPECT_EQ(file_part, nullptr);
}

TEST_F(PathFullPath, FailuresSetTheLastError)
{
    WCHAR buf[64];
    SetLastError(0);
    EXPECT_EQ(GetFullPathNameW(u"", 64, buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));

    // Beyond the longest path Windows can hold.
    std::u16string huge(40000, u'a');
    SetLastError(0);
    EXPECT_EQ(GetFullPathNameW(huge.c_str(), 64, buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));

    // Long names that fit are folded in full, whatever the caller's buffer.
    std::u16string long_name(10000, u'b');
    EXPECT_EQ(GetFullPathNameW(long_name.c_str(), 64, buf, nullptr),
              cwd_.size() + 1 + long_name.size() + 1);
}

}  // namespace
