// The files of the desktop as untrusted input: desktop-file ids that try to
// leave the applications folders, and FIFOs (or other files that are not
// regular) where a list, a database file or a desktop entry is expected.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "run.h"
#include "xdg_world.h"

namespace {

using xw::Args;
using xw::kAppExit;

const char *const kGlobs = "50:application/pdf:*.pdf\n50:text/plain:*.txt\n";

// Ids whose '-' read as folders would climb out of applications/ to an
// entry that lies outside every one of them.
class HostileIds : public ::testing::Test, public xw::World {
  protected:
    void SetUp() override
    {
        dir.write("dh/mime/globs2", kGlobs);
        dir.mkdir("dh/applications/sub");
        dir.mkdir("ds/applications/sub");
        // dir/outside.desktop and dir/dh/outside.desktop: reachable as
        // sub/../../../outside.desktop and sub/../../outside.desktop.
        program("outside");
        const std::string body =
            "[Desktop Entry]\nType=Application\nName=outside\nExec=outside %f\n"
            "MimeType=application/pdf;\n";
        dir.write("outside.desktop", body);
        dir.write("dh/outside.desktop", body);
        dir.write("ds/outside.desktop", body);
        entry("dh", "sub/inside.desktop", "");
        doc = dir.write("a.pdf", "%PDF-1.4\n");
    }
    std::string doc;
};

const char *const kHostile[] = {
    "sub-..-..-..-outside",   "sub-..-..-outside",  "sub-..-..-..-outside.desktop",
    "sub-.-..-..-..-outside", "sub--..-..-outside",
};

TEST_F(HostileIds, ProgIdOpenNeverLeavesTheApplicationsFolders)
{
    for (const char *id : kHostile) {
        forget_runs();
        auto r = lt::run_lanvo({"/wait", "/progIDOpen", id, doc}, options());
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1) << id << r.out << r.err;
        EXPECT_NE(r.out.find("No application is associated with"), std::string::npos)
            << id << ": " << r.out;
        EXPECT_EQ(ran(), std::vector<std::string>{}) << id;
    }
    // A real subfolder still works.
    auto r = lt::run_lanvo({"/wait", "/progIDOpen", "sub-inside", doc}, options());
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(ran(), (std::vector<std::string>{"sub-inside"}));
}

TEST_F(HostileIds, ListsNeverReachAnEntryOutsideTheApplicationsFolders)
{
    entry("ds", "fallback.desktop", "application/pdf;");
    for (const char *group : {"Default Applications", "Added Associations"}) {
        for (const char *id : kHostile) {
            std::string name = id;
            if (name.find(".desktop") == std::string::npos)
                name += ".desktop";
            for (const char *list : {"ch/mimeapps.list", "ds/applications/mimeapps.list"}) {
                forget_runs();
                std::filesystem::remove(dir.at("ch/mimeapps.list"));
                std::filesystem::remove(dir.at("ds/applications/mimeapps.list"));
                dir.write(list, std::string("[") + group + "]\napplication/pdf=" + name + ";\n");
                auto r = lt::run_lanvo({"/wait", "/unix", doc}, options());
                EXPECT_EQ(r.exit_code, kAppExit) << group << " " << id << r.out << r.err;
                EXPECT_EQ(ran(), (std::vector<std::string>{"fallback"})) << group << " " << id;
            }
        }
    }
}

// Every file that the association machinery reads, as a FIFO nobody
// writes to: lanvo passes over each of them, still finds the application
// through what is readable, and never waits.
TEST(XdgFifos, AFifoWhereAnXdgFileIsExpectedIsPassedOver)
{
    xw::World w;
    w.dir.write("dh/mime/globs2", kGlobs);
    w.entry("dh", "viewer.desktop", "application/pdf;");
    w.dir.mkdir("ds/mime");
    const char *const fifos[] = {
        "ch/mimeapps.list",
        "ch/kde-mimeapps.list",
        "cs/mimeapps.list",
        "ds/mime/globs2",
        "ds/mime/aliases",
        "ds/mime/subclasses",
        "ds/mime/magic",
        "ds/mime/mime.cache",
        "dh/mime/aliases",
        "dh/mime/subclasses",
        "dh/mime/magic",
        "ds/applications/mimeapps.list",
        "ds/applications/mimeinfo.cache",
        "dh/applications/mimeinfo.cache",
        "dh/applications/aaa.desktop",
        "ds/applications/fifo.desktop",
    };
    for (const char *f : fifos)
        ASSERT_EQ(mkfifo(w.dir.at(f).c_str(), 0644), 0) << f;
    // The FIFO entries are named as defaults too, so they are looked up.
    w.dir.write("cs/kde-mimeapps.list",
                "[Default Applications]\napplication/pdf=aaa.desktop;fifo.desktop;\n");
    std::string doc = w.dir.write("a.pdf", "%PDF-1.4\n");
    std::string text = w.dir.write("notes.unknown", "plain words\n");
    w.entry("dh", "editor.desktop", "text/plain;");

    lt::RunOptions o = w.options("KDE");
    auto r = lt::run_lanvo({"/wait", "/unix", doc}, o);
    EXPECT_FALSE(r.timed_out) << "lanvo waited on a FIFO";
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(w.ran(), (std::vector<std::string>{"viewer"}));
    EXPECT_EQ(w.args_of("viewer"), (Args{"--open", doc}));

    // A name that no glob knows: the content is sniffed, with the magic
    // files FIFOs as well.
    w.forget_runs();
    r = lt::run_lanvo({"/wait", "/unix", text}, o);
    EXPECT_FALSE(r.timed_out) << "lanvo waited on a FIFO";
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(w.ran(), (std::vector<std::string>{"editor"}));
}

// A document that is a FIFO is of type inode/fifo, whatever its name says:
// its content is never read (that would wait for a writer), and an
// application for its name's type is not started on it.
TEST(XdgFifos, AFifoDocumentIsAnInodeFifo)
{
    xw::World w;
    w.dir.write("dh/mime/globs2", kGlobs);
    w.entry("dh", "viewer.desktop", "application/pdf;text/plain;application/octet-stream;");
    std::string doc = w.dir.at("a.pdf"), bare = w.dir.at("bare");
    ASSERT_EQ(mkfifo(doc.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(bare.c_str(), 0644), 0);
    lt::RunOptions o = w.options();
    o.env["VELKDEBUG"] = "+shell";
    for (const std::string& fifo : {doc, bare}) {
        w.forget_runs();
        auto r = lt::run_lanvo({"/wait", "/unix", fifo}, o);
        EXPECT_FALSE(r.timed_out) << fifo;
        EXPECT_EQ(xw::traced_type(r.err), "inode/fifo") << r.err;
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("No application is associated with"), std::string::npos) << r.out;
        EXPECT_EQ(w.ran(), std::vector<std::string>{});
    }
    w.entry("dh", "pipes.desktop", "inode/fifo;");
    w.forget_runs();
    auto r = lt::run_lanvo({"/wait", "/unix", doc}, o);
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(w.ran(), (std::vector<std::string>{"pipes"}));
    EXPECT_EQ(w.args_of("pipes"), (Args{"--open", doc}));
}

}  // namespace
