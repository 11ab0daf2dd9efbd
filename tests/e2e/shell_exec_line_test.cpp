// Exec lines as the desktops split them, end to end: the default's line,
// with single and double quotes, backslashes, sh -c scripts and field codes
// in and out of quotes, starts a program that records the arguments it
// got, the document (whose name a shell would misread) always exactly one
// of them. A line that cannot be split is passed over for the next
// application, and the shell channel says which character broke it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run.h"
#include "xdg_world.h"

namespace {

using xw::Args;

const char *const kDoc = "DOC";  // stands for the document in an expected vector

struct LineCase {
    const char *exec;             // as written in the desktop file
    std::optional<Args> argv;     // what lineapp gets; nullopt: the line is broken
    const char *fault = nullptr;  // for a broken line, the trace's account of it
};

const LineCase kCases[] = {
    {"lineapp %f", Args{kDoc}},
    {"lineapp --open=%u", Args{"--open=DOC"}},
    {"lineapp 'single quoted' \"double quoted\" %F", Args{"single quoted", "double quoted", kDoc}},
    {"sh -c 'exec lineapp \"$0\" \"$@\"' first %f", Args{"first", kDoc}},
    {"sh -c 'exec lineapp \"$@\"' sh %U", Args{kDoc}},
    {"lineapp 'it'\\\\''s' a\\\\ b \"\\\\$HOME\" '$HOME' %U",
     Args{"it's", "a b", "$HOME", "$HOME", kDoc}},
    {"lineapp \"100%%\" 'x%%y'", Args{"100%", "x%y", kDoc}},
    {"lineapp", Args{kDoc}},
    {"lineapp \\\\%f", Args{"%f", kDoc}},
    {"lineapp ; `id` # %f", Args{";", "`id`", "#", kDoc}},
    {"sh -c 'lineapp %f'", std::nullopt,
     "broken Exec: a field code inside quotes: \"%\" at offset 15 of \"sh -c 'lineapp %f'\""},
    {"lineapp \"%u\"", std::nullopt,
     "broken Exec: a field code inside quotes: \"%\" at offset 9 of \"lineapp \\\"%u\\\"\""},
    {"lineapp 'unclosed", std::nullopt,
     "broken Exec: a single quote that is not closed: \"'\" at offset 8"},
    {"lineapp \"unclosed %%", std::nullopt,
     "broken Exec: a double quote that is not closed: \"\\\"\" at offset 8"},
    {"lineapp \\\\", std::nullopt,
     "broken Exec: a backslash at the end of the line: \"\\\\\" at offset 8"},
    {"lineapp %f %u", std::nullopt,
     "broken Exec: a second file or URL field code: \"%\" at offset 11"},
};

class ExecLine : public ::testing::Test, public xw::World {
  protected:
    void SetUp() override
    {
        dir.write("ds/mime/globs2", "50:text/plain:*.txt\n");
        doc = dir.write("it's a \"test\" $HOME; `id` x.txt", "text\n");
        program("lineapp");
        entry("ds", "fallback.desktop", "text/plain;");
        dir.write("ch/mimeapps.list", "[Default Applications]\ntext/plain=line.desktop;\n");
    }
    std::string doc;
};

TEST_F(ExecLine, EachLineGivesItsArgumentsOrIsPassedOverSayingWhy)
{
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(c.exec);
        entry("dh", "line.desktop", "text/plain;", "", c.exec);
        forget_runs();
        lt::RunOptions o = options();
        o.env["VELKDEBUG"] = "+shell";
        auto r = lt::run_lanvo({"/wait", "/unix", doc}, o);
        EXPECT_EQ(r.exit_code, xw::kAppExit) << r.out << r.err;
        if (c.argv) {
            Args want = *c.argv;
            for (std::string& a : want)
                if (a == kDoc)
                    a = doc;
                else if (a == "--open=DOC")
                    a = "--open=" + doc;
            EXPECT_EQ(ran(), (std::vector<std::string>{"lineapp"})) << r.err;
            if (ran() == std::vector<std::string>{"lineapp"}) {
                EXPECT_EQ(args_of("lineapp"), want);
            }
        } else {
            EXPECT_EQ(ran(), (std::vector<std::string>{"fallback"})) << r.err;
            EXPECT_NE(r.err.find("\"line.desktop\" passed over: " + std::string(c.fault)),
                      std::string::npos)
                << r.err;
        }
    }
}

}  // namespace
