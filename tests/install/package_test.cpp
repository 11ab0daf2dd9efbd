// The Debian package that cpack makes: its control fields, its dependencies
// as the program's libraries need them, its files with their owners and
// modes, and a program that runs from the unpacked package.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install_support.h"
#include "run.h"

namespace {

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

class Package : public ::testing::Test {
  protected:
    // One package for the whole suite: cpack takes seconds.
    static void SetUpTestSuite()
    {
        dir_ = new lt::TempDir;
        lt::RunOptions o;
        o.timeout_seconds = 300;
        o.env["DESTDIR"] = std::nullopt;
        build_ = new lt::RunResult(
            lt::run({LANVO_CPACK, "--config", std::string(LANVO_BUILD_DIR) + "/CPackConfig.cmake",
                     "-B", dir_->at("out")},
                    o));
        for (const auto& entry : std::filesystem::directory_iterator(dir_->at("out")))
            if (entry.path().extension() == ".deb")
                deb_ = new std::string(entry.path().string());
    }
    static void TearDownTestSuite()
    {
        delete build_;
        delete deb_;
        delete dir_;
        build_ = nullptr;
        deb_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(build_->exit_code, 0) << build_->out << build_->err;
        ASSERT_NE(deb_, nullptr) << "cpack made no .deb: " << build_->out;
    }
    static std::string field(const std::string& name)
    {
        auto r = lt::run({"dpkg-deb", "-f", *deb_, name});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return trimmed(r.out);
    }
    // The package unpacked into a fresh root, as dpkg would install it.
    std::string unpacked()
    {
        std::string root = dir_->mkdir("root-" + std::to_string(++roots_));
        auto r = lt::run({"dpkg-deb", "-x", *deb_, root});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return root;
    }

    static lt::TempDir *dir_;
    static lt::RunResult *build_;
    static std::string *deb_;
    static int roots_;
};

lt::TempDir *Package::dir_;
lt::RunResult *Package::build_;
std::string *Package::deb_;
int Package::roots_;

std::string architecture()
{
    return trimmed(lt::run({"dpkg", "--print-architecture"}).out);
}

// The project's version and the package's own revision.
const std::string kPackageVersion = LANVO_VERSION "-1";

TEST_F(Package, NamedAndDescribedAsDebianWantsIt)
{
    EXPECT_EQ(std::filesystem::path(*deb_).filename().string(),
              "lanvo_" + kPackageVersion + "_" + architecture() + ".deb");
    EXPECT_EQ(field("Package"), "lanvo");
    EXPECT_EQ(field("Version"), kPackageVersion);
    EXPECT_EQ(field("Architecture"), architecture());
    EXPECT_EQ(field("Section"), "utils");
    EXPECT_EQ(field("Priority"), "optional");
    EXPECT_FALSE(field("Maintainer").empty());
    // A synopsis, then the extended description, each of its lines
    // indented by exactly one space (two would make it verbatim text).
    auto lines = lt::split(field("Description"), '\n');
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "console launcher for programs, documents and URLs");
    EXPECT_NE(lines[1], " " + lines[0]) << "the synopsis repeats";
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_TRUE(lines[i].size() > 1 && lines[i][0] == ' ' && lines[i][1] != ' ') << lines[i];
}

// The package names of a Depends field: "a (>= 1), b | c" gives a, b and c.
std::set<std::string> dependency_names(const std::string& depends)
{
    std::set<std::string> names;
    std::string item;
    std::istringstream items(depends);
    while (std::getline(items, item, ',')) {
        std::istringstream alternatives(item);
        for (std::string alternative; std::getline(alternatives, alternative, '|');) {
            auto begin = alternative.find_first_not_of(' ');
            if (begin == std::string::npos)
                continue;
            names.insert(
                alternative.substr(begin, alternative.find_first_of(" (:", begin) - begin));
        }
    }
    return names;
}

// The libraries a program needs (its NEEDED entries), each with the file
// the dynamic linker loads for it here.
std::map<std::string, std::string> needed_libraries(const std::string& program)
{
    std::map<std::string, std::string> needed;
    auto dynamic = lt::run({"readelf", "-d", program});
    EXPECT_EQ(dynamic.exit_code, 0) << dynamic.err;
    for (const auto& line : lt::split(dynamic.out, '\n')) {
        auto open = line.find("(NEEDED)");
        if (open == std::string::npos)
            continue;
        auto a = line.find('[', open), b = line.find(']', open);
        needed[line.substr(a + 1, b - a - 1)] = "";
    }
    auto ldd = lt::run({"ldd", program});
    EXPECT_EQ(ldd.exit_code, 0) << ldd.err;
    for (const auto& line : lt::split(ldd.out, '\n')) {
        std::istringstream words(line);
        std::string soname, arrow, path;
        words >> soname >> arrow >> path;
        if (arrow == "=>" && needed.count(soname))
            needed[soname] = path;
    }
    return needed;
}

std::vector<std::string> packaged_programs(const std::string& root)
{
    std::vector<std::string> programs = {root + "/usr/bin/lanvo"};
    if (*LANVO_CONSOLE_HELPER)
        programs.push_back(root + "/usr/libexec/lanvo/" LANVO_CONSOLE_HELPER);
    return programs;
}

// Every library that the programs need is a dependency, by the package that
// holds the very file loaded for it.
TEST_F(Package, DependsOnThePackagesOfTheLibrariesItNeeds)
{
    std::set<std::string> depends = dependency_names(field("Depends"));
    for (const auto& program : packaged_programs(unpacked())) {
        auto needed = needed_libraries(program);
        ASSERT_FALSE(needed.empty()) << program;
        for (const auto& [soname, path] : needed) {
            ASSERT_FALSE(path.empty()) << soname << " is not found for " << program;
            auto owner = lt::run({"dpkg-query", "-S", path});
            if (owner.exit_code != 0)  // a merged /usr: dpkg may know the other spelling
                owner = lt::run({"dpkg-query", "-S", std::filesystem::canonical(path).string()});
            ASSERT_EQ(owner.exit_code, 0) << path << ": " << owner.err;
            std::string package = owner.out.substr(0, owner.out.find_first_of(":,"));
            EXPECT_TRUE(depends.count(package)) << soname << " (" << path << ") is in " << package
                                                << ", not in Depends: " << field("Depends");
        }
    }
}

// Every entry belongs to root, lies under /usr, and has the mode a Debian
// package gives it.
TEST_F(Package, FilesOwnedByRootWithPackageModes)
{
    auto listing = lt::run({"dpkg-deb", "-c", *deb_});
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    std::map<std::string, std::string> modes;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string mode, owner, size, date, time, path;
        words >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        if (path == "./")
            continue;
        ASSERT_EQ(path.substr(0, 6), "./usr/") << line;
        modes[path.substr(2)] = mode;
    }
    std::map<std::string, std::string> expected;
    for (const auto& [path, mode] : expected_tree("usr/"))
        expected[path] = (path.back() == '/' ? "d" : "-") +
                         std::string(mode == 0755 ? "rwxr-xr-x" : "rw-r--r--");
    EXPECT_EQ(modes, expected);
}

// Debian ships programs without their debugging symbols and without the
// compiler's .comment section.
TEST_F(Package, ProgramsAreStripped)
{
    for (const auto& program : packaged_programs(unpacked())) {
        auto sections = lt::run({"readelf", "-S", "-W", program});
        ASSERT_EQ(sections.exit_code, 0) << sections.err;
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << program;
        EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << program;
        EXPECT_EQ(sections.out.find(" .comment "), std::string::npos) << program;
    }
}

// Built with the distribution's hardening flags: relocations read-only and
// bound at start-up, fortified string and memory functions, the stack
// protector.
TEST_F(Package, ProgramsAreHardened)
{
    if (!LANVO_HARDENED)
        GTEST_SKIP() << "this build tree is not configured with LANVO_HARDENING (the sanitizer "
                        "builds are not), so its package is not hardened";
    for (const auto& program : packaged_programs(unpacked())) {
        auto headers = lt::run({"readelf", "-l", "-W", program});
        ASSERT_EQ(headers.exit_code, 0) << headers.err;
        EXPECT_NE(headers.out.find("GNU_RELRO"), std::string::npos) << program;
        auto dynamic = lt::run({"readelf", "-d", "-W", program});
        EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << program << dynamic.out;
        auto symbols = lt::run({"readelf", "--dyn-syms", "-W", program});
        EXPECT_NE(symbols.out.find("_chk@"), std::string::npos) << program << ": not fortified";
        EXPECT_NE(symbols.out.find("__stack_chk_fail"), std::string::npos) << program;
    }
}

// The licence in Debian's machine-readable copyright format, its text the
// LICENSE of the checkout, and a changelog whose first entry is this
// package's version.
TEST_F(Package, CarriesItsCopyrightAndChangelog)
{
    std::string root = unpacked();
    std::string copyright = lt::read_file(root + "/usr/share/doc/lanvo/copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/\n",
                              0),
              0u)
        << copyright;
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 The lanvo developers\nLicense: Expat\n"),
              std::string::npos)
        << copyright;
    // The licence paragraph: LICENSE from its permission notice on, each
    // line indented by one space and an empty line written " .".
    std::string license = lt::read_file(std::string(LANVO_SOURCE_DIR) + "/LICENSE");
    ASSERT_EQ(license.rfind("MIT License\n\nCopyright (c) 2026 The lanvo developers\n", 0), 0u);
    std::string expected = "\nLicense: Expat\n";
    for (const auto& line : lt::split(license.substr(license.find("Permission")), '\n'))
        expected += line.empty() ? " .\n" : " " + line + "\n";
    while (expected.size() > 3 && expected.compare(expected.size() - 3, 3, " .\n") == 0)
        expected.erase(expected.size() - 3);
    EXPECT_NE(copyright.find(expected), std::string::npos) << copyright << "\n---\n" << expected;

    std::string changelog = root + "/usr/share/doc/lanvo/changelog.Debian.gz";
    auto plain = lt::run({"sh", "-c", "gzip -dc \"$1\" > \"$1.txt\"", "sh", changelog});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    auto version = lt::run({"dpkg-parsechangelog", "-l", changelog + ".txt", "-S", "Version"});
    ASSERT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(trimmed(version.out), kPackageVersion);
}

// lintian, Debian's package checker, finds no error and no warning.
TEST_F(Package, LintianReportsNoErrorOrWarning)
{
    if (lt::run({"sh", "-c", "command -v lintian"}).exit_code != 0)
        GTEST_SKIP() << "lintian is not installed (tools/install-deps.sh installs it)";
    lt::RunOptions o;
    o.timeout_seconds = 300;
    auto r = lt::run({"lintian", "--display-info", *deb_}, o);
    std::vector<std::string> faults;
    for (const auto& line : lt::split(r.out, '\n'))
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0 ||
            (LANVO_HARDENED && line.find("hardening-") != std::string::npos) ||
            line.find("binary-has-unneeded-section") != std::string::npos)
            faults.push_back(line);
    EXPECT_TRUE(faults.empty()) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(Package, UnpackedProgramRunsAndItsManualPageReads)
{
    std::string root = unpacked();
    std::string lanvo = root + "/usr/bin/lanvo";
    auto version = lt::run({lanvo, "--version"});
    EXPECT_EQ(version.out, "lanvo " LANVO_VERSION "\n");
    EXPECT_EQ(version.exit_code, 0);

    lt::TempDir work;
    std::string prog = work.script("prog", "printf '%s|' \"$@\"; exit 7\n");
    auto run = lt::run({lanvo, "/wait", "/b", "/unix", prog, "a b", "c"});
    EXPECT_EQ(run.out, "a b|c|");
    EXPECT_EQ(run.exit_code, 7);

    lt::RunOptions o;
    o.env["MANWIDTH"] = "80";
    auto page = lt::run({"man", "--warnings", "-l", root + "/usr/share/man/man1/lanvo.1.gz"}, o);
    EXPECT_EQ(page.exit_code, 0);
    EXPECT_EQ(page.err, "");
    EXPECT_NE(page.out.find("lanvo " LANVO_VERSION), std::string::npos);
}

}  // namespace
