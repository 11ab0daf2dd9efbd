// Which application opens a document when the applications folders hold
// tens of thousands of entries: every entry is read, in the order of the
// association rules, so the user's own entries are never lost among the
// others, whether a folder is read or known by its mimeinfo.cache.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "xdg_world.h"

namespace {

using xw::kAppExit;

const int kGenerated = 20000;

// The user's own text/plain entries, by id: before, among and after the
// generated ones, and in a subfolder.
const std::vector<std::string> kUserIds = {"a-user.desktop",         "gen-05000-user.desktop",
                                           "gen-12345-user.desktop", "gen-19999-user.desktop",
                                           "kde4-user.desktop",      "zz-user.desktop"};

class Scale : public ::testing::Test, public xw::World {
  protected:
    void SetUp() override
    {
        dir.write("ds/mime/globs2", "50:text/plain:*.txt\n");
        doc = dir.write("notes.txt", "some notes\n");
        entry("ds", "system.desktop", "text/plain;");
        // Generated entries, each of a type of its own, all running one
        // program that is not there: none of them may ever be tried.
        int fd = ::open(dir.at("dh/applications").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < kGenerated; i++) {
            char name[64], body[256];
            snprintf(name, sizeof name, "gen-%05d.desktop", i);
            int n = snprintf(body, sizeof body,
                             "[Desktop Entry]\nType=Application\nName=Generated %d\n"
                             "Exec=no-such-generated-program %%f\n"
                             "MimeType=application/x-generated-%d;\n",
                             i, i);
            int f = openat(fd, name, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(f, 0) << name;
            ASSERT_EQ(write(f, body, (size_t)n), n);
            close(f);
        }
        close(fd);
        dir.mkdir("dh/applications/kde4");
        for (const std::string& id : kUserIds) {
            std::string file = id == "kde4-user.desktop" ? "kde4/user.desktop" : id;
            entry("dh", file, "text/plain;");
        }
    }

    // Opens the document with the ids of removed taken out of text/plain.
    lt::RunResult open(const std::vector<std::string>& removed)
    {
        std::string list = "[Removed Associations]\ntext/plain=";
        for (const std::string& id : removed)
            list += id + ";";
        dir.write("ch/mimeapps.list", list + "\n");
        forget_runs();
        lt::RunOptions o = options();
        o.timeout_seconds = 300;  // valgrind reads 20,000 files slowly
        return lt::run_lanvo({"/wait", "/unix", doc}, o);
    }

    static std::string program_of(const std::string& id)
    {
        std::string name = id.substr(0, id.rfind(".desktop"));
        return name;
    }

    // Opens the document again and again, each time with the entries
    // chosen so far removed: the user's entries come in order, then the
    // system's one.
    void expect_each_user_entry_in_turn(const std::vector<std::string>& order)
    {
        std::vector<std::string> removed;
        for (const std::string& id : order) {
            auto r = open(removed);
            ASSERT_EQ(r.exit_code, kAppExit) << id << r.out << r.err;
            ASSERT_EQ(ran(), (std::vector<std::string>{program_of(id)})) << "expected " << id;
            EXPECT_EQ(args_of(program_of(id)), (xw::Args{"--open", doc}));
            removed.push_back(id);
        }
        auto r = open(removed);
        EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
        EXPECT_EQ(ran(), (std::vector<std::string>{"system"}));
    }

    std::string doc;
};

TEST_F(Scale, EveryUserEntryAmongTwentyThousandIsReachedInIdOrder)
{
    expect_each_user_entry_in_turn(kUserIds);
}

// The same folder known by the desktop's own mimeinfo.cache: the entries
// it names for the type, in its order, and nothing else of the folder.
TEST_F(Scale, AFreshCacheOfTheFolderNamesEveryUserEntry)
{
    if (lt::run({"sh", "-c", "command -v update-desktop-database"}).exit_code != 0)
        GTEST_SKIP() << "update-desktop-database (desktop-file-utils) is not installed";
    auto u = lt::run({"update-desktop-database", dir.at("dh/applications")}, options());
    ASSERT_EQ(u.exit_code, 0) << u.err;
    std::string cache = lt::read_file(dir.at("dh/applications/mimeinfo.cache"));
    size_t at = cache.find("\ntext/plain=");
    ASSERT_NE(at, std::string::npos) << cache.substr(0, 400);
    std::string line = cache.substr(at + 12, cache.find('\n', at + 1) - at - 12);
    std::vector<std::string> order;
    for (const std::string& id : lt::split(line, ';'))
        if (!id.empty())
            order.push_back(id);
    ASSERT_EQ(order.size(), kUserIds.size()) << line;

    // An entry added after the cache was written, under a cache made
    // newer than the folder, is not read: the cache stands for the folder.
    entry("dh", "0-late.desktop", "text/plain;");
    std::filesystem::last_write_time(dir.at("dh/applications/mimeinfo.cache"),
                                     std::filesystem::file_time_type::clock::now() +
                                         std::chrono::seconds(60));
    expect_each_user_entry_in_turn(order);
}

}  // namespace
