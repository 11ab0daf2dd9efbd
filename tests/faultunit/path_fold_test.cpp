// Full-path folding: ".." can make a component that stood in the middle the
// last one, and a last component loses its trailing dots and spaces however
// it came to be last. Fuzzing found full paths that changed when folded
// again ("Z:\a\....\b\.." gave "Z:\a\....", which folds to "Z:\a\").

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "run.h"

namespace {

std::u16string full(const std::u16string& name) {
    WCHAR buf[1024];
    DWORD n = GetFullPathNameW(name.c_str(), 1024, buf, nullptr);
    return n && n < 1024 ? std::u16string(buf, n) : u"<error>";
}

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(PathFold, ALastComponentMadeByDotDotLosesItsTrailingDotsAndSpaces) {
    const struct {
        const char16_t* name;
        const char16_t* expected;
    } cases[] = {
        {u"Z:\\a\\....\\b\\..", u"Z:\\a\\"},
        {u"Z:\\a\\b..\\c\\..", u"Z:\\a\\b"},
        {u"Z:\\a\\b .\\c\\..", u"Z:\\a\\b"},
        {u"Z:\\a\\b. .\\c\\d\\..\\..", u"Z:\\a\\b"},
        // With a separator at the end nothing is trimmed.
        {u"Z:\\a\\b..\\c\\..\\", u"Z:\\a\\b..\\"},
        {u"Z:\\a\\...\\", u"Z:\\a\\...\\"},
        {u"\\\\server\\share.\\x\\..", u"\\\\server\\share."},
    };
    for (const auto& c : cases) {
        std::u16string once = full(c.name);
        EXPECT_EQ(narrow(once), narrow(c.expected)) << narrow(c.name);
        EXPECT_EQ(narrow(full(once)), narrow(once)) << "folded again: " << narrow(c.name);
    }
}

TEST(PathFold, TheCurrentDirectoryKeepsItsOwnTrailingDot) {
    lt::TempDir dir;
    std::string sub = dir.mkdir("dot.");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(sub.c_str()), 0);
    std::u16string cwd = full(u".");
    EXPECT_EQ(narrow(cwd).substr(narrow(cwd).size() - 5), "\\dot.");
    EXPECT_EQ(narrow(full(u"x\\..")), narrow(cwd));
    EXPECT_EQ(narrow(full(u"x.\\..")), narrow(cwd));
    EXPECT_EQ(narrow(full(u"x..\\y\\..")), narrow(cwd + u"\\x"));
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
