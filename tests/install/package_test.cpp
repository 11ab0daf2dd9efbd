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

TEST_F(Package, NamedAndDescribedAsDebianWantsIt)
{
    EXPECT_EQ(std::filesystem::path(*deb_).filename().string(),
              "lanvo_" LANVO_VERSION "_" + architecture() + ".deb");
    EXPECT_EQ(field("Package"), "lanvo");
    EXPECT_EQ(field("Version"), LANVO_VERSION);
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

// Every library that the programs need is a dependency, by the package that
// holds the very file loaded for it.
TEST_F(Package, DependsOnThePackagesOfTheLibrariesItNeeds)
{
    std::set<std::string> depends = dependency_names(field("Depends"));
    std::string root = unpacked();
    std::vector<std::string> programs = {root + "/usr/bin/lanvo"};
    if (*LANVO_CONSOLE_HELPER)
        programs.push_back(root + "/usr/libexec/lanvo/" LANVO_CONSOLE_HELPER);
    for (const auto& program : programs) {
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

// Debian ships programs without their debugging symbols.
TEST_F(Package, ProgramIsStripped)
{
    std::string root = unpacked();
    auto sections = lt::run({"readelf", "-S", root + "/usr/bin/lanvo"});
    ASSERT_EQ(sections.exit_code, 0) << sections.err;
    EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos);
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos);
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
