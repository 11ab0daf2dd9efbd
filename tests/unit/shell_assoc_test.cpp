// Associations: the order of the mimeapps.list files, and the order in which
// the candidates for a type are offered (defaults, added, removed,
// mimeinfo.cache and MimeType=, parent types), each once.
#include <hosted/shell_assoc.h>
#include <hosted/shell_xdg.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "run.h"

namespace {

using Ids = std::vector<std::string>;

// The caller owns the list and frees it with shell_str_list_free or hands it to take. EXPECT is
// used because gtest's ASSERT macros cannot return from a function that has a result.
shell_str_list make_list(const std::vector<std::string>& items)
{
    shell_str_list list = {};
    for (const auto& item : items)
        EXPECT_EQ(shell_str_list_add(&list, item.c_str(), -1), 0u);
    return list;
}

// Copies the items into strings before freeing the list they belong to, so an expectation can use
// the result while the list is already released.
std::vector<std::string> take(shell_str_list *list)
{
    std::vector<std::string> out(list->items, list->items + list->count);
    shell_str_list_free(list);
    return out;
}

TEST(MimeappsPaths, DesktopListsFirstInEachDirectoryConfigBeforeData)
{
    shell_str_list config = make_list({"/c/home", "/c/sys"});
    shell_str_list data = make_list({"/d/home", "/d/sys"});
    shell_str_list paths = {};
    // The desktop names are lowercased and keep their order; the empty one and "../x", which would
    // lead out of the directory, are dropped. Three names and the generic list make 4 files in
    // each of 4 directories, 16 paths, and the data directories get "applications/" in between.
    ASSERT_EQ(shell_mimeapps_paths(&config, &data, "GNOME:ubuntu::../x:KDE", &paths), 0u);
    EXPECT_EQ(
        take(&paths),
        (std::vector<std::string>{
            "/c/home/gnome-mimeapps.list", "/c/home/ubuntu-mimeapps.list",
            "/c/home/kde-mimeapps.list", "/c/home/mimeapps.list", "/c/sys/gnome-mimeapps.list",
            "/c/sys/ubuntu-mimeapps.list", "/c/sys/kde-mimeapps.list", "/c/sys/mimeapps.list",
            "/d/home/applications/gnome-mimeapps.list", "/d/home/applications/ubuntu-mimeapps.list",
            "/d/home/applications/kde-mimeapps.list", "/d/home/applications/mimeapps.list",
            "/d/sys/applications/gnome-mimeapps.list", "/d/sys/applications/ubuntu-mimeapps.list",
            "/d/sys/applications/kde-mimeapps.list", "/d/sys/applications/mimeapps.list"}));
    paths = {};
    // Without desktop names only the generic list of each directory remains.
    ASSERT_EQ(shell_mimeapps_paths(&config, &data, nullptr, &paths), 0u);
    EXPECT_EQ(take(&paths),
              (std::vector<std::string>{"/c/home/mimeapps.list", "/c/sys/mimeapps.list",
                                        "/d/home/applications/mimeapps.list",
                                        "/d/sys/applications/mimeapps.list"}));
    shell_str_list_free(&config);
    shell_str_list_free(&data);
}

// Puts the environment back when the test ends, also when an ASSERT leaves it early, since the
// destructor does the work.
struct EnvGuard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // A null value unsets the variable, while "" sets it to empty; the tests below need both
    // states.
    void set(const char *name, const char *value)
    {
        const char *old = getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        // Backwards, because a name may have been set more than once: XDG_CONFIG_HOME is saved
        // first with its original value and then with "relative/config". The original is written
        // last and stays.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
    }
};

TEST(XdgDirs, DefaultsRelativeEntriesAndRepeats)
{
    EnvGuard env;
    env.set("HOME", "/home/u");
    env.set("XDG_DATA_HOME", nullptr);
    // Empty counts like unset, so the two default directories are expected after the home one.
    env.set("XDG_DATA_DIRS", "");
    shell_str_list dirs = {};
    ASSERT_EQ(shell_xdg_dirs(SHELL_XDG_DATA, &dirs), 0u);
    EXPECT_EQ(take(&dirs),
              (std::vector<std::string>{"/home/u/.local/share", "/usr/local/share", "/usr/share"}));
    env.set("XDG_CONFIG_HOME", "relative/config");
    // Relative and empty entries are dropped. "/etc/a/" loses its slash, which makes the later
    // "/etc/a" a repeat. The relative XDG_CONFIG_HOME is dropped as well, without the default
    // under HOME taking its place.
    env.set("XDG_CONFIG_DIRS", "/etc/a/:relative::/etc/b:/etc/a");
    ASSERT_EQ(shell_xdg_dirs(SHELL_XDG_CONFIG, &dirs), 0u);
    EXPECT_EQ(take(&dirs), (std::vector<std::string>{"/etc/a", "/etc/b"}));
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("XDG_CONFIG_DIRS", nullptr);
    ASSERT_EQ(shell_xdg_dirs(SHELL_XDG_CONFIG, &dirs), 0u);
    EXPECT_EQ(take(&dirs), (std::vector<std::string>{"/home/u/.config", "/etc/xdg"}));
}

// A configuration of two config and two data directories; candidates are
// recorded and, unless named in accept, refused.
class Offer : public ::testing::Test {
  protected:
    // The lists run from the most to the least important directory, and the expected orders below
    // rest on that. The mime files make application/x-pdf an alias of application/pdf and
    // application/x-special a subtype of it.
    void SetUp() override
    {
        config_ = make_list({dir_.at("config-home"), dir_.at("config-sys")});
        data_ = make_list({dir_.at("data-home"), dir_.at("data-sys")});
        dir_.write("data-sys/mime/aliases", "application/x-pdf application/pdf\n");
        dir_.write("data-sys/mime/subclasses", "application/x-special application/pdf\n");
    }
    void TearDown() override
    {
        shell_str_list_free(&config_);
        shell_str_list_free(&data_);
    }
    // Writes a desktop entry below the given data directory. The extra text lands after MimeType=
    // in the same group, so "Hidden=true\n" is a key of the entry itself.
    void entry(const std::string& where, const std::string& id, const std::string& types,
               const std::string& extra = "")
    {
        dir_.write(where + "/applications/" + id,
                   "[Desktop Entry]\nType=Application\nExec=true\nMimeType=" + types + "\n" +
                       extra);
    }

    // Sets the modification time of a file or folder a minute ahead.
    void newer_than_now(const std::string& name)
    {
        // Element 0 is the access time and 1 the modification time; both are set. A full minute
        // keeps the comparison of cache and folder independent of the clock's resolution and of
        // how fast the test writes. Call it after the last write, since creating a file in a
        // folder, or rewriting the file, sets the time back to now.
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec += 60;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, dir_.at(name).c_str(), times, 0), 0) << name;
    }

    // The offered and types vectors grow together, so the same index in both belongs to one offer.
    // The accept set is the only input; the rest is filled by the callbacks.
    struct Recorder {
        Ids offered;
        Ids passed;
        std::vector<std::string> types;
        std::set<std::string> accept;
    };
    // Setting taken is what ends the search. A refusal still returns ERROR_SUCCESS, because it is
    // an ordinary answer and not an error.
    static DWORD record(void *ctx, const char *id, const char *type, BOOL *taken)
    {
        auto *r = static_cast<Recorder *>(ctx);
        r->offered.push_back(id);
        r->types.push_back(type);
        *taken = r->accept.count(id) ? TRUE : FALSE;
        return ERROR_SUCCESS;
    }
    // Stores "id: reason" as one string, the form in which AFreshCacheStandsForItsFolder compares
    // it.
    static void passed_over(void *ctx, const char *id, const char *, shell_pass why)
    {
        static_cast<Recorder *>(ctx)->passed.push_back(std::string(id) + ": " +
                                                       shell_pass_text(why));
    }

    // Loads the mime data and opens the associations anew on each call, so a test may change files
    // between two calls and see the effect. Returns the ids in the order offered; the accept set
    // names those to take, and an empty one makes the search run to its end.
    Ids offer(const char *type, const char *desktops = nullptr, std::set<std::string> accept = {},
              BOOL *taken = nullptr, std::vector<std::string> *types = nullptr)
    {
        shell_mime_db *db = nullptr;
        EXPECT_EQ(shell_mime_db_load(&data_, &db), 0u);
        shell_assoc *assoc = nullptr;
        EXPECT_EQ(shell_assoc_open(db, &config_, &data_, desktops, &assoc), 0u);
        Recorder r;
        r.accept = std::move(accept);
        // Starts as a nonzero value so that the check below fails if shell_assoc_offer leaves it
        // untouched.
        DWORD err = 1;
        // The client points at the local recorder, so it must not be used after this call returns.
        shell_assoc_client client = {record, passed_over, &r};
        BOOL got = shell_assoc_offer(assoc, type, TRUE, &client, &err);
        EXPECT_EQ(err, 0u);
        if (taken)
            *taken = got;
        if (types)
            *types = r.types;
        passed_ = r.passed;
        // Closed before the mime database, which it was opened on.
        shell_assoc_close(assoc);
        shell_mime_db_free(db);
        return r.offered;
    }

    lt::TempDir dir_;
    shell_str_list config_ = {}, data_ = {};
    // Replaced by each offer, not added to.
    Ids passed_;  // what the last offer passed over, and why
};

TEST_F(Offer, DefaultsThenAddedThenDeclaredInDirectoryOrder)
{
    dir_.write("config-home/mimeapps.list",
               "[Default Applications]\napplication/pdf=missing.desktop;home-default.desktop\n"
               "[Added Associations]\napplication/pdf=home-added.desktop;\n");
    dir_.write("config-sys/mimeapps.list",
               "[Default Applications]\napplication/pdf=sys-default.desktop\n"
               "[Added Associations]\napplication/pdf=sys-added.desktop;home-added.desktop\n");
    dir_.write("data-home/applications/mimeapps.list",
               "[Default Applications]\napplication/x-pdf=data-default.desktop\n");
    entry("data-home", "b-declares.desktop", "application/pdf;");
    entry("data-home", "a-declares.desktop", "application/x-pdf;");  // the alias counts
    entry("data-sys", "sys-declares.desktop", "image/png;application/pdf;");
    entry("data-sys", "other.desktop", "image/png;");
    // The defaults of all lists come before any added association. missing.desktop is offered
    // although no such file exists, home-added.desktop is not repeated for the second list, and
    // within data-home the entries come by id, not in the order they were written.
    EXPECT_EQ(offer("application/pdf"),
              (Ids{"missing.desktop", "home-default.desktop", "sys-default.desktop",
                   "data-default.desktop", "home-added.desktop", "sys-added.desktop",
                   "a-declares.desktop", "b-declares.desktop", "sys-declares.desktop"}));
}

TEST_F(Offer, TheFirstTakenCandidateEndsTheSearch)
{
    dir_.write("config-home/mimeapps.list",
               "[Default Applications]\napplication/pdf=a.desktop;b.desktop;c.desktop\n");
    BOOL taken = FALSE;
    EXPECT_EQ(offer("application/pdf", nullptr, {"b.desktop"}, &taken),
              (Ids{"a.desktop", "b.desktop"}));
    EXPECT_TRUE(taken);
    // No list or entry knows this type. The variable still holds TRUE from the call before, so the
    // FALSE below must come from this one.
    EXPECT_EQ(offer("image/x-nothing", nullptr, {}, &taken), Ids{});
    EXPECT_FALSE(taken);
}

TEST_F(Offer, DesktopSpecificListsComeBeforeTheGenericOne)
{
    dir_.write("config-home/mimeapps.list",
               "[Default Applications]\napplication/pdf=generic.desktop\n");
    dir_.write("config-home/kde-mimeapps.list",
               "[Default Applications]\napplication/pdf=kde.desktop\n");
    dir_.write("config-home/gnome-mimeapps.list",
               "[Default Applications]\napplication/pdf=gnome.desktop\n");
    // The order follows the desktop string, not the alphabet: kde comes before gnome here. Without
    // a desktop string neither specific list is used.
    EXPECT_EQ(offer("application/pdf", "KDE:GNOME"),
              (Ids{"kde.desktop", "gnome.desktop", "generic.desktop"}));
    EXPECT_EQ(offer("application/pdf", "GNOME"), (Ids{"gnome.desktop", "generic.desktop"}));
    EXPECT_EQ(offer("application/pdf"), (Ids{"generic.desktop"}));
}

// Removals act on what comes later in the search. config-home removes kept-here.desktop yet still
// offers it from its own added group; gone.desktop and declared.desktop, which only appear further
// on, are left out. fine.desktop comes first because the defaults of both lists precede the added
// associations of either.
TEST_F(Offer, RemovedAssociationsHoldForTheRestOfTheSearch)
{
    dir_.write("config-home/mimeapps.list",
               "[Added Associations]\napplication/pdf=kept-here.desktop\n"
               "[Removed "
               "Associations]\napplication/pdf=gone.desktop;kept-here.desktop;declared.desktop\n");
    dir_.write("config-sys/mimeapps.list",
               "[Default Applications]\napplication/pdf=gone.desktop;fine.desktop\n"
               "[Added Associations]\napplication/pdf=kept-here.desktop;gone.desktop\n"
               "[Removed Associations]\napplication/pdf=fine.desktop\n");
    entry("data-home", "declared.desktop", "application/pdf;");
    entry("data-home", "fine.desktop", "application/pdf;");
    entry("data-home", "still.desktop", "application/pdf;");
    // fine.desktop, removed only by the less important list, was already
    // offered as a default of that same list.
    EXPECT_EQ(offer("application/pdf"),
              (Ids{"fine.desktop", "kept-here.desktop", "still.desktop"}));
}

// A data directory's list applies to the entries of its own directory and
// of the less important ones: the entries of a directory before it come
// first, and it can neither add nor remove associations for them.
TEST_F(Offer, ADataDirectorysListRanksAfterTheEntriesBeforeIt)
{
    entry("data-home", "home-declares.desktop", "application/pdf;");
    entry("data-home", "home-other.desktop", "image/png;");
    entry("data-sys", "sys-added.desktop", "image/png;");
    entry("data-sys", "sys-declares.desktop", "application/pdf;");
    entry("data-sys", "sys-removed.desktop", "application/pdf;");
    dir_.write(
        "data-sys/applications/mimeapps.list",
        "[Added Associations]\napplication/pdf=sys-added.desktop;home-other.desktop;\n"
        "[Removed Associations]\napplication/pdf=sys-removed.desktop;home-declares.desktop;\n");
    // home-declares.desktop was offered before the data-sys list had any say, so its removal there
    // changes nothing, and home-other.desktop cannot be added from there. For its own directory
    // the list does count: sys-added.desktop comes in and sys-removed.desktop stays out.
    EXPECT_EQ(offer("application/pdf"),
              (Ids{"home-declares.desktop", "sys-added.desktop", "sys-declares.desktop"}));
}

// DESKTOP-mimeapps.list may give defaults only: its added and removed
// associations are not read.
TEST_F(Offer, ADesktopSpecificListGivesDefaultsOnly)
{
    for (const char *where : {"config-home", "data-sys/applications"}) {
        SCOPED_TRACE(where);
        // Both places are cleared so that the lists of the first round do not take part in the
        // second.
        std::filesystem::remove_all(dir_.at("config-home"));
        std::filesystem::remove_all(dir_.at("data-sys/applications"));
        entry("data-home", "viewer.desktop", "application/pdf;");
        dir_.write(std::string(where) + "/kde-mimeapps.list",
                   "[Default Applications]\napplication/pdf=kde-default.desktop\n"
                   "[Added Associations]\napplication/pdf=kde-added.desktop\n"
                   "[Removed Associations]\napplication/pdf=viewer.desktop;later.desktop\n");
        dir_.write(std::string(where) + "/mimeapps.list",
                   "[Default Applications]\napplication/pdf=later.desktop\n");
        // later.desktop and viewer.desktop are offered although the kde list removes them, and
        // kde-added.desktop is missing: only the defaults of that list had an effect.
        EXPECT_EQ(offer("application/pdf", "KDE"),
                  (Ids{"kde-default.desktop", "later.desktop", "viewer.desktop"}));
    }
}

TEST_F(Offer, RemovalIsPerType)
{
    // The removal names the subtype only. The search goes on to its parent, application/pdf, where
    // viewer.desktop is still declared, and the recorded type shows which of the two matched.
    dir_.write("config-home/mimeapps.list",
               "[Removed Associations]\napplication/x-special=viewer.desktop\n");
    entry("data-home", "viewer.desktop", "application/pdf;application/x-special");
    std::vector<std::string> types;
    EXPECT_EQ(offer("application/x-special", nullptr, {}, nullptr, &types),
              (Ids{"viewer.desktop"}));
    EXPECT_EQ(types, (std::vector<std::string>{"application/pdf"}));  // found through the parent
}

TEST_F(Offer, ParentTypesAfterTheTypeItselfEndingInOctetStream)
{
    dir_.write("config-home/mimeapps.list", "[Default Applications]\n"
                                            "application/octet-stream=hex.desktop\n"
                                            "text/plain=editor.desktop\n"
                                            "application/pdf=pdf.desktop\n");
    std::vector<std::string> types;
    // No subclass line names text/x-csrc; a text type has text/plain as its parent anyway, and
    // application/octet-stream comes last.
    EXPECT_EQ(offer("text/x-csrc", nullptr, {}, nullptr, &types),
              (Ids{"editor.desktop", "hex.desktop"}));
    EXPECT_EQ(types, (std::vector<std::string>{"text/plain", "application/octet-stream"}));
    // Here the parent comes from the subclasses file written in SetUp. inode/directory does not
    // reach application/octet-stream, so hex.desktop is not offered for a folder.
    EXPECT_EQ(offer("application/x-special"), (Ids{"pdf.desktop", "hex.desktop"}));
    EXPECT_EQ(offer("inode/directory"), Ids{});
}

// A cache older than its folder is read with the folder: its order first,
// then the other entries by id, each counting by its own MimeType= line.
TEST_F(Offer, AStaleCacheOrdersFirstThenTheFolderIsRead)
{
    dir_.write("data-sys/applications/mimeinfo.cache",
               "[MIME Cache]\napplication/pdf=z-cached.desktop;stale.desktop;gone.desktop;\n");
    entry("data-sys", "z-cached.desktop", "application/pdf;");
    entry("data-sys", "stale.desktop", "image/png;");  // the cache is out of date
    entry("data-sys", "a-scanned.desktop", "application/pdf;");
    // A file in a subfolder gets its id by joining the path with a dash: kde4/sub.desktop is
    // offered as kde4-sub.desktop.
    entry("data-sys", "kde4/sub.desktop", "application/pdf;");
    // Makes the folder newer than its cache, and has to follow the last entry written into it.
    newer_than_now("data-sys/applications");
    // z-cached.desktop leads only because the cache names it; by id it would come last.
    // stale.desktop falls out by its own MimeType= line, and gone.desktop has no file.
    EXPECT_EQ(offer("application/pdf"),
              (Ids{"z-cached.desktop", "a-scanned.desktop", "kde4-sub.desktop"}));
}

// A cache not older than its folder stands for it: only the entries it
// names are read, and each still counts by its own file.
TEST_F(Offer, AFreshCacheStandsForItsFolder)
{
    entry("data-sys", "z-cached.desktop", "application/pdf;");
    entry("data-sys", "stale.desktop", "image/png;");
    entry("data-sys", "hidden.desktop", "application/pdf;", "Hidden=true\n");
    // Declares the type but is not named by the cache. Its absence from both the offered and the
    // passed ids shows that the folder was not scanned.
    entry("data-sys", "unnamed.desktop", "application/pdf;");
    dir_.write("data-sys/applications/broken.desktop", "not a key file\n");
    dir_.write("data-sys/applications/mimeinfo.cache",
               "[MIME Cache]\napplication/pdf=stale.desktop;z-cached.desktop;hidden.desktop;"
               "gone.desktop;broken.desktop;../x.desktop;\n");
    newer_than_now("data-sys/applications/mimeinfo.cache");
    EXPECT_EQ(offer("application/pdf"), (Ids{"z-cached.desktop"}));
    // The reasons come in the cache's order. "../x.desktop" is neither offered nor listed here.
    EXPECT_EQ(passed_, (Ids{"stale.desktop: its MimeType= no longer declares the type",
                            "hidden.desktop: Hidden", "gone.desktop: not installed",
                            "broken.desktop: unreadable or malformed"}));
}

// An id of a more important folder hides the entry of a less important
// one, whether that folder is known by its cache or read: Hidden, with no
// types, or declaring others.
TEST_F(Offer, AnIdOfAMoreImportantFolderHidesTheCachedOne)
{
    entry("data-home", "deleted.desktop", "application/pdf;", "Hidden=true\n");
    entry("data-home", "other.desktop", "image/png;");
    entry("data-sys", "deleted.desktop", "application/pdf;");
    entry("data-sys", "other.desktop", "application/pdf;");
    entry("data-sys", "kept.desktop", "application/pdf;");
    dir_.write("data-sys/applications/mimeinfo.cache",
               "[MIME Cache]\napplication/pdf=deleted.desktop;other.desktop;kept.desktop;\n");
    newer_than_now("data-sys/applications/mimeinfo.cache");
    // The second round adds a cache to data-home that does not mention deleted.desktop. The entry
    // must still hide the one in data-sys, so a folder's cache does not settle alone which ids the
    // folder holds.
    for (bool home_cache : {false, true}) {
        SCOPED_TRACE(home_cache ? "home known by its cache" : "home read");
        if (home_cache) {
            dir_.write("data-home/applications/mimeinfo.cache",
                       "[MIME Cache]\nimage/png=other.desktop;\n");
            newer_than_now("data-home/applications/mimeinfo.cache");
        }
        EXPECT_EQ(offer("application/pdf"), (Ids{"kept.desktop"}));
        EXPECT_EQ(offer("image/png"), (Ids{"other.desktop"}));
    }
}

// Neither folder has a cache here, so both are read. The file in data-home hides its namesake in
// data-sys in all three cases: with another type, with Hidden, and even when it cannot be parsed.
TEST_F(Offer, MoreImportantEntriesHideAndHiddenOnesDelete)
{
    entry("data-home", "masked.desktop", "image/png;");
    entry("data-sys", "masked.desktop", "application/pdf;");
    entry("data-home", "deleted.desktop", "application/pdf;", "Hidden=true\n");
    entry("data-sys", "deleted.desktop", "application/pdf;");
    dir_.write("data-home/applications/broken.desktop", "not a key file\n");
    entry("data-sys", "broken.desktop", "application/pdf;");
    entry("data-sys", "visible.desktop", "application/pdf;");
    EXPECT_EQ(offer("application/pdf"), (Ids{"visible.desktop"}));
}

TEST_F(Offer, AMalformedOrUnreadableListIsPassedOverForTheNext)
{
    // One bad line discards the whole list, including the well-formed default above it.
    dir_.write(
        "config-home/mimeapps.list",
        "[Default Applications]\napplication/pdf=from-broken.desktop\nthis line is broken\n");
    static const char with_nul[] = "[Default Applications]\napplication/pdf=nul.desktop\0\n";
    // The explicit length keeps the embedded zero, at which a plain C string would end; the 1
    // subtracted is the terminator the compiler appends.
    dir_.write("config-sys/mimeapps.list", std::string(with_nul, sizeof(with_nul) - 1));
    dir_.mkdir("data-home/applications/mimeapps.list");  // a folder, not a file
    dir_.write("data-sys/applications/mimeapps.list",
               "[Default Applications]\napplication/pdf=from-good.desktop\n");
    // offer also expects an error code of 0, so lists that cannot be used do not make the search
    // fail.
    EXPECT_EQ(offer("application/pdf"), (Ids{"from-good.desktop"}));
}

TEST_F(Offer, IdsThatCouldLeaveApplicationsAreNeverOffered)
{
    dir_.write(
        "config-home/mimeapps.list",
        "[Default Applications]\napplication/pdf=../../x.desktop;a/b.desktop;noext;ok.desktop\n");
    // An id with a slash is refused even without "..", and so is one lacking the .desktop suffix.
    // The rest of the same line is still used, so ok.desktop remains.
    EXPECT_EQ(offer("application/pdf"), (Ids{"ok.desktop"}));
}

}  // namespace
