// Folder listings kept between runs: lanvo /wait NAME along a PATH of
// temporary folders whose candidates are scripts that print the host path
// they were started as, with the cache of the listings in a folder of the
// test's own (XDG_CACHE_HOME). A kept listing that answered for a folder as
// it no longer is would run the wrong program, so each test changes the
// folders, or the store itself, between runs and checks what runs; the file
// channel's trace shows whether a folder's listing came from the store.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace {

namespace fs = std::filesystem;

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double changed_at(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    double m = st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
    double c = st.st_ctim.tv_sec + st.st_ctim.tv_nsec / 1e9;
    return std::max(m, c);
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const std::string& bytes, int mode = 0600)
{
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
    chmod(path.c_str(), mode);
}

class KeptListings : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root_ = dir_.real_path();
        ASSERT_FALSE(root_.empty());
        for (const char *d : {"b1", "b2", "work", "cache"})
            dir_.mkdir(d);
        cache_ = at("cache");
    }

    std::string at(const std::string& rel) const { return root_ + "/" + rel; }
    std::string store() const { return cache_ + "/lanvo/listings"; }

    // A candidate: a script that prints the host path it was started as.
    void tool(const std::string& rel) { dir_.script(rel, "printf '%s\\n' \"$0\"\n"); }

    // Waits until the folders' last changes lie well behind the clock, so
    // that a run may keep their listings: one made in the same tick as a
    // change is never kept.
    void settle(const std::vector<std::string>& dirs = {"b1", "b2", "work"})
    {
        ASSERT_TRUE(lt::eventually([&] {
            for (const auto& d : dirs)
                if (now_seconds() < changed_at(at(d)) + 0.05)
                    return false;
            return true;
        }));
    }

    lt::RunOptions options(const std::string& path = "") const
    {
        lt::RunOptions o;
        o.env["PATH"] = path.empty() ? at("b1") + ":" + at("b2") : path;
        o.env["XDG_CACHE_HOME"] = cache_;
        o.env["VELKDEBUG"] = "file";
        o.cwd = at("work");
        return o;
    }

    lt::RunResult launch(const std::string& name = "prog") const
    {
        return lt::run_lanvo({"/wait", name}, options());
    }

    // What the file channel said of folder rel in the run.
    static bool said(const lt::RunResult& r, const std::string& function,
                     const std::string& message)
    {
        for (const auto& m : lt::traced(r.err, "file", function))
            if (m == message)
                return true;
        return false;
    }
    bool from_store(const lt::RunResult& r, const std::string& rel) const
    {
        return said(r, "borrow_listing", "\"" + at(rel) + "\": from the store");
    }
    bool read_because(const lt::RunResult& r, const std::string& rel, const std::string& why) const
    {
        for (const auto& m : lt::traced(r.err, "file", "take_listing"))
            if (m.rfind("\"" + at(rel) + "\": read (" + why + ")", 0) == 0)
                return true;
        return false;
    }

    lt::TempDir dir_;
    std::string root_, cache_;
};

struct Change {
    const char *name;
    std::vector<const char *> before;  // candidates in b1 at first
    std::function<void(const std::string& b1)> change;
    const char *runs;  // what runs after the change, under the temporary root
};

// b2/prog is always there: a run that no longer sees b1's program, or that
// sees one b1 no longer holds, runs that one.
TEST_F(KeptListings, AFolderChangedBetweenRunsIsReadAgain)
{
    auto mv = [](const char *from, const char *to) {
        return [from, to](const std::string& b1) {
            ASSERT_EQ(rename((b1 + "/" + from).c_str(), (b1 + "/" + to).c_str()), 0);
        };
    };
    const Change cases[] = {
        {"added",
         {"other"},
         [](const std::string& b1) {
             std::ofstream(b1 + "/prog") << "#!/bin/sh\nprintf '%s\\n' \"$0\"\n";
             chmod((b1 + "/prog").c_str(), 0755);
         },
         "b1/prog"},
        {"removed",
         {"prog"},
         [](const std::string& b1) { unlink((b1 + "/prog").c_str()); },
         "b2/prog"},
        {"renamed away", {"prog"}, mv("prog", "other"), "b2/prog"},
        {"renamed to the name", {"other"}, mv("other", "prog"), "b1/prog"},
        {"case changed", {"Prog"}, mv("Prog", "pROG"), "b1/pROG"},
        {"a suffix's file added",
         {"prog.sh"},
         [](const std::string& b1) {
             std::ofstream(b1 + "/PROG.Exe") << "#!/bin/sh\nprintf '%s\\n' \"$0\"\n";
             chmod((b1 + "/PROG.Exe").c_str(), 0755);
         },
         "b1/PROG.Exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("b1"));
        fs::remove_all(cache_ + "/lanvo");
        dir_.mkdir("b1");
        tool("b2/prog");
        for (const char *t : c.before)
            tool(std::string("b1/") + t);
        std::string first = std::string(c.before[0]) == "prog"   ? "b1/prog"
                            : std::string(c.before[0]) == "Prog" ? "b1/Prog"
                                                                 : "b2/prog";
        settle();
        lt::RunResult r = launch();
        EXPECT_EQ(r.out, at(first) + "\n") << r.err;
        r = launch();
        EXPECT_EQ(r.out, at(first) + "\n") << r.err;
        EXPECT_TRUE(from_store(r, "b1")) << r.err;

        c.change(at("b1"));
        r = launch();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, at(c.runs) + "\n") << r.err;
        EXPECT_TRUE(read_because(r, "b1", "changed since it was stored")) << r.err;
        settle();
        r = launch();
        EXPECT_EQ(r.out, at(c.runs) + "\n") << r.err;
        r = launch();
        EXPECT_EQ(r.out, at(c.runs) + "\n") << r.err;
        EXPECT_TRUE(from_store(r, "b1")) << r.err;
    }
}

// Changes that follow each other faster than a run lasts, many in one
// second and some in one tick of the clock that stamps folders: each run
// sees the folder as it is.
TEST_F(KeptListings, ChangesWithinOneTickAreSeenByTheNextRun)
{
    tool("b2/prog");
    tool("b1/other");
    settle();
    ASSERT_EQ(launch().out, at("b2/prog") + "\n");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        tool("b1/prog");
        lt::RunResult r = launch();
        EXPECT_EQ(r.out, at("b1/prog") + "\n") << r.err;
        ASSERT_EQ(unlink(at("b1/prog").c_str()), 0);
        r = launch();
        EXPECT_EQ(r.out, at("b2/prog") + "\n") << r.err;
        // Added and taken away again before the next run.
        tool("b1/prog");
        ASSERT_EQ(unlink(at("b1/prog").c_str()), 0);
        r = launch();
        EXPECT_EQ(r.out, at("b2/prog") + "\n") << r.err;
    }
}

// A store made from b1 as it is, then altered so that it says b1 has no
// program: believed when it is the user's alone (the control, which shows
// that the forgery would change what runs), ignored in every other case.
class ForgedStore : public KeptListings {
  protected:
    void SetUp() override
    {
        KeptListings::SetUp();
        tool("b1/prog");
        tool("b2/prog");
        settle();
        lt::RunResult r = launch();
        ASSERT_EQ(r.out, at("b1/prog") + "\n") << r.err;
        // b1's record holds its path, then its names.
        std::string bytes = slurp(store());
        size_t record = bytes.find(at("b1") + std::string("\0", 1));
        ASSERT_NE(record, std::string::npos);
        size_t at_name = bytes.find(std::string("prog\0", 5), record);
        ASSERT_NE(at_name, std::string::npos);
        bytes[at_name + 3] = 'x';
        forged_ = bytes;
    }

    void put_forged() { spit(store(), forged_); }

    std::string forged_;
};

TEST_F(ForgedStore, IsBelievedOnlyWhenTheUsersAlone)
{
    put_forged();
    lt::RunResult r = launch();
    EXPECT_EQ(r.out, at("b2/prog") + "\n") << "the forged store is not used: " << r.err;
    EXPECT_TRUE(from_store(r, "b1")) << r.err;
}

TEST_F(ForgedStore, IsIgnoredWhenNotTheUsersAlone)
{
    const uid_t other = 54321;
    struct Case {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"the store owned by another user",
         [&] {
             put_forged();
             ASSERT_EQ(chown(store().c_str(), other, other), 0);
         }},
        {"the store readable by others",
         [&] {
             put_forged();
             chmod(store().c_str(), 0644);
         }},
        {"the store writable by its group",
         [&] {
             put_forged();
             chmod(store().c_str(), 0620);
         }},
        {"the store with a second link",
         [&] {
             put_forged();
             unlink(at("hard").c_str());
             ASSERT_EQ(link(store().c_str(), at("hard").c_str()), 0);
         }},
        {"the store a link to a private file",
         [&] {
             spit(at("elsewhere"), forged_);
             unlink(store().c_str());
             ASSERT_EQ(symlink(at("elsewhere").c_str(), store().c_str()), 0);
         }},
        {"the folder owned by another user",
         [&] {
             put_forged();
             ASSERT_EQ(chown((cache_ + "/lanvo").c_str(), other, other), 0);
         }},
        {"the folder open to others",
         [&] {
             put_forged();
             chmod((cache_ + "/lanvo").c_str(), 0755);
         }},
        {"the folder a link to a private folder",
         [&] {
             fs::remove_all(at("private"));
             dir_.mkdir("private");
             chmod(at("private").c_str(), 0700);
             spit(at("private/listings"), forged_);
             fs::remove_all(cache_ + "/lanvo");
             ASSERT_EQ(symlink(at("private").c_str(), (cache_ + "/lanvo").c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache_ + "/lanvo");
        mkdir((cache_ + "/lanvo").c_str(), 0700);
        c.make();
        lt::RunResult r = launch();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, at("b1/prog") + "\n") << r.err;
        EXPECT_FALSE(from_store(r, "b1")) << r.err;
        // Nothing was written through a link.
        if (fs::exists(at("elsewhere"))) {
            EXPECT_EQ(slurp(at("elsewhere")), forged_);
        }
        if (fs::exists(at("private/listings"))) {
            EXPECT_EQ(slurp(at("private/listings")), forged_);
        }
        unlink(at("elsewhere").c_str());
        fs::remove_all(at("private"));
        unlink(at("hard").c_str());
    }
}

// A store that is not one (cut short, garbage, empty, a FIFO, a folder) is
// passed over without a wait and replaced by one that the next run uses.
TEST_F(KeptListings, ABrokenStoreIsReplaced)
{
    tool("b1/prog");
    settle();
    ASSERT_EQ(launch().out, at("b1/prog") + "\n");
    std::string good = slurp(store());
    ASSERT_GT(good.size(), 64u);
    std::string garbage(good.size(), '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = (char)(i * 131 + 7);
    std::string wrong_version = good;
    wrong_version[8] ^= 0x40;
    struct Case {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"truncated", [&] { spit(store(), good.substr(0, good.size() / 2)); }},
        {"cut after its header", [&] { spit(store(), good.substr(0, 40)); }},
        {"garbage", [&] { spit(store(), garbage); }},
        {"garbage after a valid header",
         [&] { spit(store(), good.substr(0, 40) + garbage.substr(40)); }},
        {"of another version", [&] { spit(store(), wrong_version); }},
        {"empty", [&] { spit(store(), ""); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(store().c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(store().c_str());
        c.make();
        lt::RunOptions o = options();
        o.timeout_seconds = 20;
        lt::RunResult r = lt::run_lanvo({"/wait", "prog"}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, at("b1/prog") + "\n") << r.err;
        EXPECT_FALSE(from_store(r, "b1")) << r.err;
        r = launch();
        EXPECT_EQ(r.out, at("b1/prog") + "\n") << r.err;
        EXPECT_TRUE(from_store(r, "b1")) << r.err;
    }
}

// A write of the store keeps the records of the folders this run did not
// read as they were, a large one too (copied in many pieces): after b1 is
// read again and the store rewritten, b2's record still answers.
TEST_F(KeptListings, ARecordCarriedOverARewriteStillAnswers)
{
    tool("b1/other");
    tool("b2/prog");
    for (int i = 0; i < 3000; ++i) {
        char name[64];
        snprintf(name, sizeof name, "/document-%04d.txt", i);
        std::ofstream(at("b2") + name) << "";
    }
    settle();
    lt::RunResult r = launch();
    ASSERT_EQ(r.out, at("b2/prog") + "\n") << r.err;
    r = launch();
    EXPECT_TRUE(from_store(r, "b1")) << r.err;
    EXPECT_TRUE(from_store(r, "b2")) << r.err;

    tool("b1/another");
    settle();
    r = launch();
    EXPECT_EQ(r.out, at("b2/prog") + "\n") << r.err;
    EXPECT_TRUE(read_because(r, "b1", "changed since it was stored")) << r.err;
    EXPECT_TRUE(from_store(r, "b2")) << r.err;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        r = launch();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, at("b2/prog") + "\n") << r.err;
        EXPECT_TRUE(from_store(r, "b1")) << r.err;
        EXPECT_TRUE(from_store(r, "b2")) << r.err;
    }
}

// 50 launches at once, each writing the store as it ends, along a PATH of
// 20 folders: every one runs the program of the last folder, and the store
// left behind is whole.
TEST_F(KeptListings, ConcurrentLaunchesFindTheRightProgram)
{
    std::string path;
    for (int i = 0; i < 20; ++i) {
        std::string d = "p" + std::to_string(i);
        dir_.mkdir(d);
        dir_.write(d + "/prog.txt", "not a program\n");
        if (i == 19)
            tool(d + "/prog");
        path += (path.empty() ? "" : ":") + at(d);
    }
    std::vector<std::string> dirs = {"work"};
    for (int i = 0; i < 20; ++i)
        dirs.push_back("p" + std::to_string(i));
    settle(dirs);
    lt::RunOptions o = options(path);
    o.env["VELKDEBUG"] = std::nullopt;
    std::vector<lt::RunResult> results(50);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &o] { r = lt::run_lanvo({"/wait", "prog"}, o); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, at("p19/prog") + "\n") << r.err;
    }
    o.env["VELKDEBUG"] = "file";
    lt::RunResult r = lt::run_lanvo({"/wait", "prog"}, o);
    EXPECT_EQ(r.out, at("p19/prog") + "\n") << r.err;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(from_store(r, "p" + std::to_string(i))) << i << r.err;
}

// A launch killed while it wrote the store leaves its new store behind under
// a name of its own. The next write removes such a file once its writer is
// gone, or once it has not changed for longer than a write lasts, and
// leaves alone a live writer's, any other name, and anything not a file.
TEST_F(KeptListings, WhatAKilledWriteLeftIsRemovedByTheNextWrite)
{
    tool("b1/prog");
    settle();
    ASSERT_EQ(launch().out, at("b1/prog") + "\n");
    ASSERT_TRUE(fs::exists(store()));

    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string folder = cache_ + "/lanvo/";
    const std::string dead = "listings." + std::to_string(gone) + ".0123abcd";
    const std::string ours = "listings." + std::to_string(getpid()) + ".89abcdef";
    const std::string stale = "listings." + std::to_string(getpid()) + ".deadbeef";
    const std::string other = "listings.old";
    const std::string link = "listings." + std::to_string(gone) + ".00000000";
    for (const auto& name : {dead, ours, stale, other})
        spit(folder + name, "a store that was never finished");
    spit(at("target"), "not the store's");
    ASSERT_EQ(symlink(at("target").c_str(), (folder + link).c_str()), 0);
    auto age = [&](const std::string& name, int seconds) {
        timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    age(dead, 60);
    age(stale, 20 * 60);
    age(other, 20 * 60);
    age(link, 20 * 60);

    // b1 changed: the next launch reads it again and writes the store.
    tool("b1/other");
    settle();
    lt::RunResult r = launch();
    EXPECT_EQ(r.out, at("b1/prog") + "\n") << r.err;
    EXPECT_NE(r.err.find(" written: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder + dead)) << "the dead writer's store is left";
    EXPECT_FALSE(fs::exists(folder + stale)) << "a store unchanged for 20 minutes is left";
    EXPECT_TRUE(fs::exists(folder + ours)) << "a live writer's store was removed";
    EXPECT_TRUE(fs::exists(folder + other));
    EXPECT_TRUE(fs::is_symlink(folder + link));
    EXPECT_EQ(slurp(at("target")), "not the store's");
    EXPECT_TRUE(fs::exists(store()));
}

// Where the store cannot be written, or there is no cache at all, the
// search goes on as it would without one.
TEST_F(KeptListings, NoHomeLeavesTheSearchAsItIs)
{
    tool("b1/prog");
    settle();
    lt::RunOptions o = options();
    o.env["XDG_CACHE_HOME"] = std::nullopt;
    o.env["HOME"] = std::nullopt;
    lt::RunResult r = lt::run_lanvo({"/wait", "prog"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, at("b1/prog") + "\n") << r.err;
    EXPECT_TRUE(said(r, "open_store", "listing store not used: no HOME")) << r.err;
}

// unshare(1) gives the command a mount namespace of its own, where the
// test may mount without touching the machine's mounts.
bool can_unshare_mounts(std::string *why)
{
    lt::RunResult r = lt::run({"unshare", "--mount", "--propagation", "private", "true"});
    if (r.exit_code != 0)
        *why = "unshare --mount does not work here: " + r.err;
    return r.exit_code == 0;
}

// lanvo's command as the test support runs it, its first word a full path,
// for a shell whose PATH is the search's.
std::vector<std::string> lanvo_command(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = lt::lanvo_argv(args);
    if (argv[0].find('/') == std::string::npos) {
        lt::RunResult r = lt::run({"sh", "-c", "command -v \"$0\"", argv[0]});
        if (r.exit_code == 0 && !r.out.empty())
            argv[0] = r.out.substr(0, r.out.size() - 1);
    }
    return argv;
}

const char kSystemPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string quoted(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& w : words) {
        std::string q = "'";
        for (char c : w)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += (out.empty() ? "" : " ") + q + "'";
    }
    return out;
}

// A limit on the size of files (ulimit -f) smaller than the store: a write
// past it would end lanvo with SIGXFSZ after it started the program, so the
// store is not written at all.
TEST_F(KeptListings, ALimitOnFileSizesLeavesTheSearchAsItIs)
{
    tool("b1/prog");
    for (int i = 0; i < 40; ++i)
        dir_.write("b1/data-" + std::to_string(i) + ".txt", "");
    settle();
    std::string lanvo = "PATH=" + quoted({at("b1") + ":" + at("b2")}) + " " +
                        quoted(lanvo_command({"/wait", "prog"}));
    lt::RunResult r = lt::run({"sh", "-c", "ulimit -f 1 && " + lanvo}, options(kSystemPath));
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, at("b1/prog") + "\n") << r.err;
    EXPECT_TRUE(said(r, "host_store_flush",
                     "listing store \"" + cache_ +
                         "/lanvo\" not written: larger than the limit "
                         "on files"))
        << r.err;
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(KeptListings, AReadOnlyCacheLeavesTheSearchAsItIs)
{
    std::string why;
    if (!can_unshare_mounts(&why))
        GTEST_SKIP() << why;
    tool("b1/prog");
    settle();
    std::string lanvo = "PATH=" + quoted({at("b1") + ":" + at("b2")}) + " " +
                        quoted(lanvo_command({"/wait", "prog"}));
    lt::RunOptions o = options(kSystemPath);
    // Once with no store folder yet, once with a store to replace.
    for (bool with_store : {false, true}) {
        SCOPED_TRACE(with_store);
        fs::remove_all(cache_ + "/lanvo");
        if (with_store) {
            ASSERT_EQ(launch().out, at("b1/prog") + "\n");
            tool("b1/newer");
            settle();
        }
        std::string before = with_store ? slurp(store()) : "";
        std::string script = "mount --bind " + quoted({cache_, cache_}) +
                             " && mount -o remount,bind,ro " + quoted({cache_}) + " || exit 77; " +
                             lanvo;
        lt::RunResult r =
            lt::run({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}, o);
        if (r.exit_code == 77)
            GTEST_SKIP() << "a read-only bind mount cannot be made here: " << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, at("b1/prog") + "\n") << r.err;
        bool not_written = false;
        for (const auto& m : lt::traced(r.err, "file", "host_store_flush"))
            not_written |= m.find("not written") != std::string::npos;
        EXPECT_TRUE(not_written) << r.err;
        EXPECT_EQ(with_store ? slurp(store()) : std::string(), before);
        EXPECT_EQ(fs::exists(cache_ + "/lanvo"), with_store);
    }
}

// A folder on a file system in user space (bindfs over FUSE) is read on
// every run and never kept: its server, not the kernel, says what its times
// are.
TEST_F(KeptListings, AUserSpaceFileSystemIsReadEveryTime)
{
    std::string why;
    if (!can_unshare_mounts(&why))
        GTEST_SKIP() << why;
    if (lt::run({"sh", "-c", "command -v bindfs"}).exit_code != 0)
        GTEST_SKIP() << "bindfs is not installed";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse";
    dir_.mkdir("src");
    dir_.mkdir("mnt");
    tool("src/other");
    tool("b2/prog");
    settle({"src", "b2", "work"});
    lt::RunOptions o = options(kSystemPath);
    std::string lanvo = "PATH=" + quoted({at("mnt") + ":" + at("b2")}) + " " +
                        quoted(lanvo_command({"/wait", "prog"}));
    // Run twice with the program missing, then twice with it there.
    std::string script = "bindfs " + quoted({at("src"), at("mnt")}) + " || exit 77; " + lanvo +
                         "; " + lanvo + "; cp " + quoted({at("b2/prog"), at("src/prog")}) + "; " +
                         lanvo + "; " + lanvo + "; status=$?; umount " + quoted({at("mnt")}) +
                         "; exit $status";
    lt::RunResult r =
        lt::run({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}, o);
    if (r.exit_code == 77)
        GTEST_SKIP() << "bindfs cannot mount here: " << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string b2 = at("b2/prog") + "\n", mnt = at("mnt/prog") + "\n";
    EXPECT_EQ(r.out, b2 + b2 + mnt + mnt) << r.err;
    // Each run reads it; none stores it (a run just after the change may
    // say that it is too young before it asks what it is on).
    int reads = 0, unreliable = 0;
    for (const auto& m : lt::traced(r.err, "file", "take_listing")) {
        if (m.rfind("\"" + at("mnt") + "\": read (", 0) != 0)
            continue;
        reads++;
        EXPECT_NE(m.find("not stored: "), std::string::npos) << m;
        unreliable +=
            m.find("its file system's folder times are not reliable") != std::string::npos;
    }
    EXPECT_GE(reads, 4) << r.err;
    EXPECT_GE(unreliable, 2) << r.err;
    EXPECT_FALSE(said(r, "borrow_listing", "\"" + at("mnt") + "\": from the store")) << r.err;
}

}  // namespace
