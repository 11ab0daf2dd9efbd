// What the README and DEVELOPERS.md promise about the checkout: the two
// set-up commands come first and name scripts that exist, and the layout
// table has a row for every folder under tests/.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "run.h"

namespace {

const std::string kSource = LANVO_SOURCE_DIR;

TEST(Readme, SetUpCommandsComeFirstAndNameScriptsThatExist)
{
    std::string readme = lt::read_file(kSource + "/README.md");
    auto fence = readme.find("```sh\n");
    ASSERT_NE(fence, std::string::npos);
    std::string first = readme.substr(fence + 6, readme.find("```", fence + 6) - fence - 6);
    EXPECT_NE(first.find("tools/install-deps.sh && tools/example.sh\n"), std::string::npos)
        << first;
    EXPECT_NE(first.find("tools/install-deps.sh && tools/test.sh\n"), std::string::npos) << first;
    for (const char *script :
         {"tools/install-deps.sh", "tools/example.sh", "tools/test.sh", "tools/package.sh"}) {
        struct stat st;
        ASSERT_EQ(stat((kSource + "/" + script).c_str(), &st), 0) << script;
        EXPECT_TRUE(st.st_mode & S_IXUSR) << script << " is not executable";
    }
}

TEST(Developers, LayoutTableListsEveryTestFolder)
{
    std::string developers = lt::read_file(kSource + "/DEVELOPERS.md");
    int folders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSource + "/tests")) {
        if (!entry.is_directory())
            continue;
        ++folders;
        std::string row = "| `tests/" + entry.path().filename().string() + "/` |";
        EXPECT_NE(developers.find(row), std::string::npos) << "no row " << row;
    }
    EXPECT_GT(folders, 0);
}

}  // namespace
