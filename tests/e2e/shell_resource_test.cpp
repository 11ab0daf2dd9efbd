// A document opened while the system refuses memory or descriptors: every
// run either opens the right application with the right arguments, or ends
// with the report of the resource that failed, starting nothing. It never
// opens another application, nor the document as another type.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "xdg_world.h"

namespace {

using xw::Args;

const char *const kNoMemory = "There is not enough memory to complete the operation.";
const char *const kOutOfMemory = "The system ran out of memory for this operation.";
const char *const kTooManyFiles = "Too many files are open to open ";
// The launcher's own report when the Unix name cannot be made a DOS one,
// whatever the reason, as its design has it.
const char *const kNotTranslated = "Could not translate the specified Unix filename";

// A document of a type of its own whose default is "right"; each wrong
// choice has an application of its own: another entry declaring the type,
// one for its parent and one for any file.
class Resources : public ::testing::Test, public xw::World {
  protected:
    void SetUp() override
    {
        dir.write("ds/mime/globs2", "50:text/x-notes:*.notes\n");
        dir.write("ds/mime/subclasses", "text/x-notes text/plain\n");
        dir.write("ds/mime/aliases", "text/x-old-notes text/x-notes\n");
        doc = dir.write("list.notes", "milk\neggs\n");
        app("dh", "right.desktop", "text/x-notes;");
        app("dh", "other.desktop", "text/x-old-notes;");
        app("ds", "system.desktop", "text/x-notes;");
        app("ds", "plain.desktop", "text/plain;");
        app("ds", "any.desktop", "application/octet-stream;");
        dir.write("ch/mimeapps.list", "[Default Applications]\ntext/x-old-notes=right.desktop;\n");
    }

    // An entry whose program records its arguments in rec/NAME.args.
    void app(const std::string& where, const std::string& id, const std::string& mime)
    {
        std::string name = id.substr(0, id.rfind(".desktop"));
        dir.write(where + "/applications/" + id, "[Desktop Entry]\nType=Application\nName=" + name +
                                                     "\nExec=" LANVO_REPORT_ARGS " " +
                                                     dir.at("rec/" + name + ".args") +
                                                     " --open %f\nMimeType=" + mime + "\n");
    }

    // What one run came to: "right", or the report, or what went wrong.
    std::string outcome(const lt::RunResult& r, const char *resource,
                        const char *also = kNotTranslated)
    {
        std::vector<std::string> apps = ran();
        if (r.exit_code == xw::kAppExit && apps == std::vector<std::string>{"right"} &&
            args_of("right") == Args{"--open", doc})
            return "right";
        bool reported = r.out.find(resource) != std::string::npos ||
                        (also && r.out.find(also) != std::string::npos);
        if (r.exit_code == 1 && apps.empty() && reported &&
            r.out.find("No application is associated") == std::string::npos)
            return "report";
        std::string what = "exit " + std::to_string(r.exit_code) + ", ran:";
        for (const std::string& a : apps)
            what += " " + a;
        return what + "\n" + r.out + r.err.substr(0, 2000);
    }

    std::string doc;
};

std::vector<std::string> with_limit(int descriptors, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {LANVO_FD_LIMIT, std::to_string(descriptors),
                                     lt::lanvo_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Four descriptors leave one free beside the standard ones: the document
// holds it while it is typed, so the MIME database cannot be read then.
TEST_F(Resources, FewDescriptorsOpenTheRightApplicationOrReportTheLimit)
{
    int reports = 0;
    for (int limit = 4; limit <= 12; limit++) {
        for (bool by_class : {false, true}) {
            forget_runs();
            std::vector<std::string> args = {"/wait", "/unix", doc};
            if (by_class)
                args = {"/wait", "/progIDOpen", "right", doc};
            auto r = lt::run(with_limit(limit, args), options());
            std::string got = outcome(r, kTooManyFiles);
            EXPECT_TRUE(got == "right" || got == "report")
                << limit << " descriptors" << (by_class ? ", by class: " : ": ") << got;
            reports += got == "report";
            if (limit == 4 && !by_class) {
                EXPECT_EQ(got, "report") << "typed without its database";
            }
        }
    }
    // With room to spare, it opens.
    forget_runs();
    EXPECT_EQ(outcome(lt::run(with_limit(64, {"/wait", "/unix", doc}), options()), kTooManyFiles),
              "right");
    EXPECT_GT(reports, 0);
}

#if !defined(__SANITIZE_ADDRESS__)
// The k-th allocation refused, for every k of a run that opens the
// document (sampled when there are many): by its default, by the index of
// declared types, and by class.
TEST_F(Resources, OutOfMemoryAtAnyAllocationOpensTheRightApplicationOrReportsIt)
{
    struct Mode {
        const char *what;
        std::vector<std::string> args;
        bool by_default;
    };
    const Mode modes[] = {
        {"the default", {"/wait", "/unix", doc}, true},
        {"the declared entries", {"/wait", "/unix", doc}, false},
        {"the class", {"/wait", "/progIDOpen", "right", doc}, true},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        if (!m.by_default) {
            std::filesystem::remove(dir.at("ch/mimeapps.list"));
            std::filesystem::remove(dir.at("dh/applications/other.desktop"));
        }
        lt::RunOptions o = options();
        o.env["LD_PRELOAD"] = LANVO_MALLOC_FAIL_SO;
        o.env["LANVO_COUNT_MALLOC"] = dir.at("count");
        forget_runs();
        auto counted = lt::run_lanvo(m.args, o);
        ASSERT_EQ(outcome(counted, kNoMemory), "right");
        long calls = std::stol(lt::read_file(dir.at("count")));
        ASSERT_GT(calls, 10) << "the allocator's calls were not counted";
        o.env.erase("LANVO_COUNT_MALLOC");

        long step = std::max(1L, calls / 300);
        int reports = 0;
        for (long k = 1; k <= calls; k += step) {
            forget_runs();
            o.env["LANVO_FAIL_MALLOC_CALL"] = std::to_string(k);
            auto r = lt::run_lanvo(m.args, o);
            std::string got = outcome(r, kNoMemory, kOutOfMemory);
            if (got != "right" && got != "report")
                got = outcome(r, kNoMemory);
            ASSERT_TRUE(got == "right" || got == "report") << "allocation " << k << ": " << got;
            reports += got == "report";
        }
        EXPECT_GT(reports, 0) << "no refused allocation was reported";
    }
}
#endif

}  // namespace
