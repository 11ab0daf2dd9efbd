// DOS paths mapped onto a real host tree: exact names first, then case
// ignored; file attributes and their errors; wildcard search; the host to
// DOS translation with names that are not UTF-8.

#include <windows.h>
#include <hosted/file.h>
#include <hosted/name.h>
#include <hosted/path.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "run.h"

namespace {

// The character of a valid three-byte UTF-8 sequence at s[i], or 0.
unsigned three_byte_value(const std::string& s, size_t i)
{
    if (i + 2 >= s.size() || (s[i] & 0xf0) != 0xe0 || (s[i + 1] & 0xc0) != 0x80 ||
        (s[i + 2] & 0xc0) != 0x80)
        return 0;
    unsigned v = ((s[i] & 0x0f) << 12) | ((s[i + 1] & 0x3f) << 6) | (s[i + 2] & 0x3f);
    return v < 0x800 || (v >= 0xd800 && v < 0xe000) ? 0 : v;
}

// Host bytes as UTF-16 the way the platform carries them: valid UTF-8 is
// decoded (only what these tests use: up to three bytes), any other byte
// is the lone surrogate U+DC00 + byte.
std::u16string wide_of_host(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out += c;
            i++;
        } else if ((c & 0xe0) == 0xc0 && i + 1 < s.size() && (s[i + 1] & 0xc0) == 0x80 &&
                   c >= 0xc2) {
            out += static_cast<char16_t>(((c & 0x1f) << 6) | (s[i + 1] & 0x3f));
            i += 2;
        } else if (unsigned v = three_byte_value(s, i)) {
            out += static_cast<char16_t>(v);
            i += 3;
        } else {
            out += static_cast<char16_t>(0xdc00 + c);
            i++;
        }
    }
    return out;
}

std::u16string dos_of(const std::string& host)
{
    std::u16string out = u"Z:";
    for (char16_t c : wide_of_host(host))
        out += c == u'/' ? u'\\' : c;
    return out;
}


std::string host_of(const std::u16string& dos, DWORD *error = nullptr)
{
    char *host = nullptr;
    DWORD err = host_path_from_dos(dos.c_str(), &host);
    if (error)
        *error = err;
    std::string out = host ? host : "<none>";
    free(host);
    return out;
}

class PathMapping : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root_ = dir_.real_path();
        ASSERT_FALSE(root_.empty());
    }

    std::string at(const std::string& rel) const { return root_ + "/" + rel; }
    std::u16string dos(const std::string& rel) const { return dos_of(at(rel)); }

    lt::TempDir dir_;
    lt::ScopedCwd cwd_kept_;
    std::string root_;
};

TEST_F(PathMapping, ExactNameThenCaseIgnored)
{
    dir_.write("Tools/Build.SH", "");
    dir_.write("Tools/lower", "");
    dir_.write("Tools/UPPER", "");
    dir_.write("Tools/upper", "");

    struct {
        const char *dos;
        const char *host;
    } cases[] = {
        {"Tools\\Build.SH", "Tools/Build.SH"},
        {"tools\\build.sh", "Tools/Build.SH"},
        {"TOOLS/BUILD.SH", "Tools/Build.SH"},
        {"tOoLs\\LOWER", "Tools/lower"},
        // Both spellings exist: each one finds itself.
        {"tools\\UPPER", "Tools/UPPER"},
        {"tools\\upper", "Tools/upper"},
        // What exists in no spelling is kept as written, and so is
        // everything below it.
        {"tools\\Missing\\Build.SH", "Tools/Missing/Build.SH"},
        {"Nope\\tools", "Nope/tools"},
        {"tools\\", "Tools/"},
    };
    for (const auto& c : cases) {
        std::u16string d = dos_of(root_) + u"\\" + std::u16string(c.dos, c.dos + strlen(c.dos));
        EXPECT_EQ(host_of(d), at(c.host)) << c.dos;
    }
    ASSERT_EQ(chdir(root_.c_str()), 0);
    EXPECT_EQ(host_of(u"tools\\..\\TOOLS\\.\\build.sh"), at("Tools/Build.SH"));
    EXPECT_EQ(host_of(u"\\"), "/");
}

TEST_F(PathMapping, CaseIgnoredBeyondAscii)
{
    dir_.write("\xc3\x84rger.txt", "");  // "Ärger.txt"
    EXPECT_EQ(host_of(dos_of(root_) + u"\\\u00e4RGER.TXT"), at("\xc3\x84rger.txt"));
}

TEST_F(PathMapping, OnlyDriveZIsFound)
{
    for (const char16_t *p : {u"C:\\tmp", u"c:x", u"\\\\server\\share\\x", u"\\\\.\\pipe\\x",
                              u"\\\\?\\Z:\\tmp", u"::::", u"////"}) {
        DWORD err = 0;
        EXPECT_EQ(host_of(p, &err), "<none>") << lt::printable(p);
        EXPECT_EQ(err, static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << lt::printable(p);
    }
}

TEST_F(PathMapping, ChangedDirectoryIsListedAgain)
{
    dir_.write("d/Foo", "");
    // Let the directory age so that its listing may be kept between lookups.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(host_of(dos("d\\FOO")), at("d/Foo"));
    EXPECT_EQ(host_of(dos("d\\fOO")), at("d/Foo"));
    ASSERT_EQ(rename(at("d/Foo").c_str(), at("d/Bar").c_str()), 0);
    EXPECT_EQ(host_of(dos("d\\FOO")), at("d/FOO"));
    EXPECT_EQ(host_of(dos("d\\BAR")), at("d/Bar"));
    dir_.write("d/Baz", "");
    EXPECT_EQ(host_of(dos("d\\BAZ")), at("d/Baz"));
    // A kept listing other than the last one used is checked as well.
    dir_.write("e/One", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(host_of(dos("e\\ONE")), at("e/One"));
    EXPECT_EQ(host_of(dos("d\\BAR")), at("d/Bar"));
    ASSERT_EQ(rename(at("e/One").c_str(), at("e/Two").c_str()), 0);
    EXPECT_EQ(host_of(dos("d\\BAR")), at("d/Bar"));
    EXPECT_EQ(host_of(dos("e\\ONE")), at("e/ONE"));
    EXPECT_EQ(host_of(dos("e\\TWO")), at("e/Two"));
    // A directory replaced by another of the same name.
    ASSERT_EQ(rename(at("d").c_str(), at("old").c_str()), 0);
    dir_.write("d/Qux", "");
    EXPECT_EQ(host_of(dos("d\\BAZ")), at("d/BAZ"));
    EXPECT_EQ(host_of(dos("d\\QUX")), at("d/Qux"));
}

TEST_F(PathMapping, FileAttributes)
{
    dir_.write("f.txt", "x");
    dir_.write("ro.txt", "x", 0444);
    dir_.mkdir("sub");
    struct {
        const char *name;
        DWORD attrs;
        DWORD error;
    } cases[] = {
        {"f.txt", FILE_ATTRIBUTE_NORMAL, 0},
        {"F.TXT", FILE_ATTRIBUTE_NORMAL, 0},
        {"ro.txt", FILE_ATTRIBUTE_READONLY, 0},
        {"sub", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"SUB\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"sub\\missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"nodir\\missing.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"f.txt\\below", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(12345);
        EXPECT_EQ(GetFileAttributesW(dos(c.name).c_str()), c.attrs) << c.name;
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
    }
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

std::string found_name(const WIN32_FIND_DATAW& data)
{
    return lt::printable(data.cFileName) +
           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? "/" : "");
}

// Every match of the platform's search, and FindFirstFileW agreeing with it:
// the same error, or the first of the same matches.
std::multiset<std::string> find_all(const std::u16string& pattern, DWORD *error = nullptr)
{
    std::vector<std::string> names;
    DWORD err = host_find_each(
        pattern.c_str(),
        [](void *ctx, const WIN32_FIND_DATAW *data) -> BOOL {
            static_cast<std::vector<std::string> *>(ctx)->push_back(found_name(*data));
            return TRUE;
        },
        &names);
    EXPECT_EQ(err == ERROR_SUCCESS, !names.empty()) << lt::printable(pattern);

    WIN32_FIND_DATAW data;
    SetLastError(0);
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), err) << lt::printable(pattern);
    } else {
        EXPECT_EQ(err, static_cast<DWORD>(ERROR_SUCCESS)) << lt::printable(pattern);
        if (!names.empty()) {
            EXPECT_EQ(found_name(data), names.front()) << lt::printable(pattern);
        }
        EXPECT_TRUE(FindClose(h));
    }
    if (error)
        *error = err;
    return std::multiset<std::string>(names.begin(), names.end());
}

TEST_F(PathMapping, WildcardSearch)
{
    dir_.write("bin/tool", "");
    dir_.write("bin/Tool.Exe", "");
    dir_.write("bin/tool.bat", "");
    dir_.write("bin/toolbox.exe", "");
    dir_.mkdir("bin/tool.d");
    dir_.write("bin/other.txt", "");

    using S = std::multiset<std::string>;
    EXPECT_EQ(find_all(dos("bin\\tool.*")), (S{"tool", "Tool.Exe", "tool.bat", "tool.d/"}));
    EXPECT_EQ(find_all(dos("BIN\\TOOL.EXE")), (S{"Tool.Exe"}));
    EXPECT_EQ(find_all(dos("bin\\*.exe")), (S{"Tool.Exe", "toolbox.exe"}));
    EXPECT_EQ(find_all(dos("bin\\t??l")), (S{"tool"}));
    EXPECT_EQ(find_all(dos("bin\\*")), (S{"./", "../", "tool", "Tool.Exe", "tool.bat",
                                          "toolbox.exe", "tool.d/", "other.txt"}));

    DWORD err = 0;
    EXPECT_TRUE(find_all(dos("bin\\nothing.*"), &err).empty());
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(find_all(dos("nodir\\*"), &err).empty());
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(find_all(u"C:\\*", &err).empty());
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // The root of the drive has no "." or "..".
    std::multiset<std::string> root = find_all(u"Z:\\*");
    EXPECT_EQ(root.count("."), 0u);
    EXPECT_EQ(root.count(".."), 0u);
    EXPECT_EQ(root.count("tmp/"), 1u);
}

// A pattern that begins with a literal is answered from the names that
// begin with it: every pattern still finds exactly the names whose DOS form
// the wildcard rules match, with dots inside the stem, several dots, a name
// equal to the stem, case folded beyond ASCII and characters carried in the
// DOS form (a trailing dot or space, a '*' in a host name).
TEST_F(PathMapping, PatternsWithALiteralStartFindWhatTheWildcardRulesMatch)
{
    const std::string names[] = {
        "tool",
        "TOOL.exe",
        "tool.",
        "tool ",
        "tool.b.c",
        "toolbox",
        "tool.bc",
        "a.b",
        "a.b.c",
        "a.b.c.d",
        "A.BC",
        "a.b.",
        "ab.c",
        "to*ol.x",
        "\xc3\xa4rger.txt",
        "\xc3\x84RGER",
        "\xc5\xbftem.txt",
        "Stem.txt",
        "x",
    };
    dir_.mkdir("d");
    for (const std::string& n : names)
        dir_.write("d/" + n, "");
    const std::u16string patterns[] = {
        u"tool.*",  u"TOOL", u"tool.b.*",     u"tool.b?",    u"a.b.*",        u"A.B",
        u"a.b.c.*", u"a.*",  u"to\uf02aol.*", u"tool\uf02e", u"tool\uf020.*", u"\u00c4rger.*",
        u"stem.*",  u"x.*",  u"tool*",        u"missing.*",  u"*.c",
    };
    std::vector<std::string> all(std::begin(names), std::end(names));
    all.push_back(".");
    all.push_back("..");
    for (const std::u16string& p : patterns) {
        std::multiset<std::string> want;
        for (const std::string& n : all) {
            WCHAR wide[256];
            wide[host_dos_name(n.c_str(), n.size(), wide)] = 0;
            if (host_wildcard_match(reinterpret_cast<const WCHAR *>(p.c_str()), wide))
                want.insert(lt::printable(std::u16string(reinterpret_cast<char16_t *>(wide))) +
                            (n == "." || n == ".." ? "/" : ""));
        }
        DWORD err = 0;
        EXPECT_EQ(find_all(dos("d") + u"\\" + p, &err), want) << lt::printable(p);
        EXPECT_EQ(err, want.empty() ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : 0u)
            << lt::printable(p);
    }
    using S = std::multiset<std::string>;
    EXPECT_EQ(find_all(dos("d\\a.b.*")),
              (S{"a.b", "a.b.c", "a.b.c.d", lt::printable(u"a.b\uf02e")}));
    EXPECT_EQ(find_all(dos("d\\TOOL")), (S{"tool"}));
}

// A directory too large to keep whole: each lookup still finds its own name
// with case ignored, whatever another lookup kept of it, and sees changes.
TEST_F(PathMapping, LargeDirectoryLookupsOfDifferentStems)
{
    dir_.mkdir("big");
    for (int i = 0; i < 3000; ++i)
        dir_.write("big/entry-number-" + std::to_string(i), "");
    dir_.write("big/Target.Exe", "");
    dir_.write("big/target.txt", "");
    dir_.write("big/Other", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(host_of(dos("big\\TARGET.EXE")), at("big/Target.Exe"));
        EXPECT_EQ(host_of(dos("big\\TARGET.TXT")), at("big/target.txt"));
        EXPECT_EQ(host_of(dos("big\\ENTRY-NUMBER-2999")), at("big/entry-number-2999"));
        EXPECT_EQ(host_of(dos("big\\other")), at("big/Other"));
        using S = std::multiset<std::string>;
        EXPECT_EQ(find_all(dos("big\\TARGET.*")), (S{"Target.Exe", "target.txt"}));
        EXPECT_EQ(find_all(dos("big\\*")).size(), 3005u);
        EXPECT_EQ(find_all(dos("big\\entry-number-1?")).size(), 10u);
    }
    ASSERT_EQ(rename(at("big/Target.Exe").c_str(), at("big/Moved.Exe").c_str()), 0);
    EXPECT_EQ(host_of(dos("big\\TARGET.EXE")), at("big/TARGET.EXE"));
    EXPECT_EQ(host_of(dos("big\\MOVED.EXE")), at("big/Moved.Exe"));
    EXPECT_EQ(find_all(dos("big\\target.*")), (std::multiset<std::string>{"target.txt"}));
}

// More directories than the run keeps listings of, with directories that
// cannot be read among them: every lookup finds its own directory's entry
// with case ignored, in the first round and after older listings gave way,
// and a directory changed since its listing was taken is read again.
TEST_F(PathMapping, LookupsInMoreDirectoriesThanAreKept)
{
    const int count = 1100;
    for (int i = 0; i < count; ++i)
        dir_.write("many/d" + std::to_string(i) + "/File" + std::to_string(i), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < count; ++i) {
            std::string n = std::to_string(i);
            if (i % 97 == 0) {
                DWORD err = 0;
                EXPECT_EQ(find_all(dos("many\\gone" + n + "\\FILE.*"), &err).size(), 0u);
                EXPECT_EQ(err, static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << n;
            }
            EXPECT_EQ(host_of(dos("many\\d" + n + "\\FILE" + n)), at("many/d" + n + "/File" + n));
        }
        for (int i = count - 1; i >= 0; i -= 7) {
            std::string n = std::to_string(i);
            EXPECT_EQ(find_all(dos("many\\d" + n + "\\file*")),
                      (std::multiset<std::string>{"File" + n}));
        }
    }
    ASSERT_EQ(rename(at("many/d5/File5").c_str(), at("many/d5/Moved").c_str()), 0);
    EXPECT_EQ(host_of(dos("many\\d5\\MOVED")), at("many/d5/Moved"));
    EXPECT_EQ(host_of(dos("many\\d5\\FILE5")), at("many/d5/FILE5"));
}

// Lookups in a directory that was mapped before: a folder that is removed
// and made again under another case, and a file put in place of a folder.
TEST_F(PathMapping, DirectoriesMappedBeforeAreMappedAgainWhenTheyChange)
{
    dir_.write("Dir/file", "");
    EXPECT_EQ(host_of(dos("DIR\\FILE")), at("Dir/file"));
    EXPECT_EQ(host_of(dos("DIR\\missing")), at("Dir/missing"));
    ASSERT_EQ(unlink(at("Dir/file").c_str()), 0);
    ASSERT_EQ(rmdir(at("Dir").c_str()), 0);
    dir_.write("dIR/file", "");
    EXPECT_EQ(host_of(dos("DIR\\FILE")), at("dIR/file"));
    ASSERT_EQ(unlink(at("dIR/file").c_str()), 0);
    ASSERT_EQ(rmdir(at("dIR").c_str()), 0);
    dir_.write("dir", "");
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(dos("DIR\\FILE").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// The launcher's probes of one folder within one run, each answered from
// what was mapped and listed before: a name added, renamed to another case
// or removed between two probes is seen by the next one, in a folder kept
// whole and in one too large for that.
TEST_F(PathMapping, ProbesOfOneFolderSeeItsChanges)
{
    for (int files : {0, 3000}) {
        SCOPED_TRACE(files);
        std::string bin = "bin" + std::to_string(files);
        for (int i = 0; i < files; ++i)
            dir_.write(bin + "/f" + std::to_string(i), "");
        if (!files)
            dir_.mkdir(bin);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        std::u16string pattern = dos(bin + "\\tool.*"), named = dos(bin + "\\TOOL.COM");
        using S = std::multiset<std::string>;
        for (int round = 0; round < 2; ++round) {
            DWORD err = 0;
            EXPECT_TRUE(find_all(pattern, &err).empty());
            EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            EXPECT_EQ(GetFileAttributesW(named.c_str()), INVALID_FILE_ATTRIBUTES);
        }
        dir_.write(bin + "/Tool.com", "");
        EXPECT_EQ(find_all(pattern), (S{"Tool.com"}));
        EXPECT_EQ(GetFileAttributesW(named.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
        EXPECT_EQ(host_of(named), at(bin + "/Tool.com"));
        ASSERT_EQ(rename(at(bin + "/Tool.com").c_str(), at(bin + "/tOOL.cOM").c_str()), 0);
        EXPECT_EQ(find_all(pattern), (S{"tOOL.cOM"}));
        EXPECT_EQ(host_of(named), at(bin + "/tOOL.cOM"));
        ASSERT_EQ(unlink(at(bin + "/tOOL.cOM").c_str()), 0);
        DWORD err = 0;
        EXPECT_TRUE(find_all(pattern, &err).empty());
        EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(named.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

// A DOS folder that names another host folder than it did: through the
// current directory after a chdir, and when the host folder it was mapped
// to is replaced by one spelled in another case.
TEST_F(PathMapping, ProbesFollowTheFolderADosPathNamesNow)
{
    dir_.write("a/Sub/tool.exe", "");
    dir_.write("b/sub/TOOL.bat", "");
    using S = std::multiset<std::string>;
    ASSERT_EQ(chdir(at("a").c_str()), 0);
    EXPECT_EQ(find_all(u"SUB\\tool.*"), (S{"tool.exe"}));
    EXPECT_EQ(find_all(u".\\sub\\TOOL.*"), (S{"tool.exe"}));
    ASSERT_EQ(chdir(at("b").c_str()), 0);
    EXPECT_EQ(find_all(u"SUB\\tool.*"), (S{"TOOL.bat"}));
    EXPECT_EQ(find_all(u".\\sub\\TOOL.*"), (S{"TOOL.bat"}));

    dir_.write("c/Dir/x/tool.exe", "");
    std::u16string probe = dos("C\\DIR\\X\\tool.*");
    EXPECT_EQ(find_all(probe), (S{"tool.exe"}));
    EXPECT_EQ(GetFileAttributesW(dos("C\\DIR\\X\\TOOL.EXE").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    ASSERT_EQ(rename(at("c/Dir").c_str(), at("c/old").c_str()), 0);
    dir_.write("c/dIR/X/tool.com", "");
    EXPECT_EQ(find_all(probe), (S{"tool.com"}));
    EXPECT_EQ(host_of(dos("C\\DIR\\X\\TOOL.COM")), at("c/dIR/X/tool.com"));
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(dos("C\\DIR\\X\\TOOL.EXE").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PathMapping, SearchHandlesAreChecked)
{
    WIN32_FIND_DATAW data;
    SetLastError(0);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(FindClose(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    dir_.write("only", "");
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW(dos("only").c_str(), nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE h = FindFirstFileW(dos("only").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(lt::printable(data.cFileName), "only");
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(FindClose(h));
}

TEST_F(PathMapping, HostToDos)
{
    ASSERT_EQ(chdir(root_.c_str()), 0);
    dir_.mkdir("a/b");
    dir_.mkdir("t/u");
    ASSERT_EQ(symlink((root_ + "/t/u").c_str(), at("lnk").c_str()), 0);
    struct {
        const char *host;
        std::u16string dos;
    } cases[] = {
        {"/", u"Z:\\"},
        {"/usr/bin", u"Z:\\usr\\bin"},
        {"a/./b/../c//", dos_of(root_) + u"\\a\\c"},
        // ".." after a link is the parent of where the link leads, as the
        // host takes it; the final component is kept as named.
        {"lnk/../x", dos_of(root_) + u"\\t\\x"},
        {"lnk/..", dos_of(root_) + u"\\t"},
        {"a/b/../../lnk", dos_of(root_) + u"\\lnk"},
        {"/x/./y//z", u"Z:\\x\\y\\z"},
        {"/..", u"Z:\\"},
        {"rel/x", dos_of(root_) + u"\\rel\\x"},
        {".", dos_of(root_)},
        {"../", dos_of(root_.substr(0, root_.rfind('/')))},
    };
    for (const auto& c : cases) {
        const WCHAR *got = velk_get_dos_file_name(c.host);
        ASSERT_NE(got, nullptr) << c.host;
        EXPECT_EQ(lt::printable(got), lt::printable(c.dos)) << c.host;
    }
    EXPECT_EQ(velk_get_dos_file_name(""), nullptr);
    EXPECT_EQ(velk_get_dos_file_name(nullptr), nullptr);
    // The host cannot take ".." after a name that does not exist, so no DOS
    // path names what it would open.
    SetLastError(0);
    EXPECT_EQ(velk_get_dos_file_name("nob/../c"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PathMapping, NamesThatAreNotUtf8RoundTrip)
{
    // Latin-1 "café", a stray continuation byte, an overlong '/' and the
    // bytes of a UTF-16 surrogate encoded as UTF-8: none is valid UTF-8.
    for (std::string name : {"caf\xe9", "x\x80y", "\xc0\xaf", "\xed\xa0\x80z", "ok\xff.exe"}) {
        std::string path = dir_.write("n/" + name, "data");
        const WCHAR *dos = velk_get_dos_file_name(path.c_str());
        ASSERT_NE(dos, nullptr);
        EXPECT_EQ(lt::printable(dos), lt::printable(dos_of(at("n/" + name))));
        EXPECT_EQ(host_of(dos), at("n/" + name));
        EXPECT_EQ(GetFileAttributesW(dos), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
        std::u16string dir_pattern = dos_of(at("n")) + u"\\*";
        std::multiset<std::string> names = find_all(dir_pattern);
        EXPECT_EQ(names.count(lt::printable(wide_of_host(name))), 1u)
            << lt::printable(wide_of_host(name));
    }
}

}  // namespace
