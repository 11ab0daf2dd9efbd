// GetEnvironmentVariableW: the host environment in UTF-16, PATH as a DOS
// list, PATHEXT with its default, and the Windows return conventions.

#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "run.h"

namespace {


// The value as the platform reads it, or nullopt when not set.
std::optional<std::u16string> read(const char16_t *name)
{
    DWORD need = GetEnvironmentVariableW(name, nullptr, 0);
    if (need == 0)
        return std::nullopt;
    std::u16string buf(need, u'#');
    SetLastError(12345);
    DWORD got = GetEnvironmentVariableW(name, buf.data(), need);
    EXPECT_EQ(got + 1, need);
    if (got == 0) {
        EXPECT_EQ(GetLastError(), 0u);
    }
    EXPECT_EQ(buf[got], 0);
    buf.resize(got);
    return buf;
}

TEST(PathEnviron, PathReadsAsADosList)
{
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct {
        const char *host;
        const char16_t *dos;
    } cases[] = {
        {"/usr/bin:/bin", u"Z:\\usr\\bin;Z:\\bin"},
        {"/usr/bin/", u"Z:\\usr\\bin"},
        {"/x//y/../z", u"Z:\\x\\z"},
        {"/", u"Z:\\"},
        // An empty entry is the current directory on Unix.
        {"/a::/b", u"Z:\\a;.;Z:\\b"},
        {":", u".;."},
        {"/a:", u"Z:\\a;."},
        // Relative entries stay relative.
        {"bin:./tools/x", u"bin;.\\tools\\x"},
        // An entry holding the DOS separator is quoted.
        {"/semi;colon:/b", u"\"Z:\\semi;colon\";Z:\\b"},
        // A quotation mark of a host name is carried as U+F022, never a
        // quotation mark of the list.
        {"\"/q;d\":/b", u"\"\uf022\\q;d\uf022\";Z:\\b"},
        {"/q\"x:/b", u"Z:\\q\uf022x;Z:\\b"},
        // So are the other characters a DOS name cannot hold, and a
        // trailing dot or space.
        {"/a\\b/c./d :x.", u"Z:\\a\uf05cb\\c\uf02e\\d\uf020;x\uf02e"},
        {"/t/\xff\xfe", u"Z:\\t\\\xdcff\xdcfe"},
    };
    for (const auto& c : cases) {
        lt::ScopedEnv env("PATH", c.host);
        auto got = read(u"PATH");
        ASSERT_TRUE(got) << c.host;
        EXPECT_EQ(lt::printable(*got), lt::printable(c.dos)) << c.host;
    }
    {
        lt::ScopedEnv env("PATH", "");
        auto got = read(u"PATH");
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, u"");
    }
}

TEST(PathEnviron, PathextHasADefaultOnlyWhenNotSet)
{
    {
        lt::ScopedEnv env("PATHEXT", std::nullopt);
        EXPECT_EQ(read(u"PATHEXT"), std::u16string(u".COM;.EXE;.BAT;.CMD;"));
    }
    {
        lt::ScopedEnv env("PATHEXT", "");
        EXPECT_EQ(read(u"PATHEXT"), std::u16string(u""));
        WCHAR buf[4] = {u'#', u'#', u'#', u'#'};
        SetLastError(12345);
        EXPECT_EQ(GetEnvironmentVariableW(u"PATHEXT", buf, 4), 0u);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(buf[0], 0);
    }
    {
        lt::ScopedEnv env("PATHEXT", ".SH;.x");
        EXPECT_EQ(read(u"PATHEXT"), std::u16string(u".SH;.x"));
    }
}

TEST(PathEnviron, PlainVariables)
{
    lt::ScopedEnv a("LANVO_TEST_VALUE", "caf\xc3\xa9 \xff");
    lt::ScopedEnv b("LANVO_TEST_UNSET", std::nullopt);
    EXPECT_EQ(read(u"LANVO_TEST_VALUE"), std::u16string(u"caf\u00e9 \xdcff"));
    // Names ignore case, as on Windows.
    EXPECT_EQ(read(u"lanvo_test_value"), std::u16string(u"caf\u00e9 \xdcff"));

    WCHAR buf[8];
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"LANVO_TEST_UNSET", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"LANVO_TEST_UNSET", nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"LANVO_TEST_VALUE=x", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(PathEnviron, BufferSizeEdges)
{
    lt::ScopedEnv env("LANVO_TEST_VALUE", "abcdef");
    WCHAR buf[16];
    std::fill(std::begin(buf), std::end(buf), u'#');
    // No room for the terminator: the needed size, nothing written.
    EXPECT_EQ(GetEnvironmentVariableW(u"LANVO_TEST_VALUE", buf, 6), 7u);
    for (WCHAR c : buf)
        ASSERT_EQ(c, u'#');
    EXPECT_EQ(GetEnvironmentVariableW(u"LANVO_TEST_VALUE", buf, 0), 7u);
    EXPECT_EQ(GetEnvironmentVariableW(u"LANVO_TEST_VALUE", buf, 7), 6u);
    EXPECT_EQ(std::u16string(buf), u"abcdef");
    EXPECT_EQ(buf[7], u'#');
}

}  // namespace
