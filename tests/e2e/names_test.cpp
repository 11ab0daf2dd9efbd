// Host file names that a DOS name cannot hold, end to end: every character a
// DOS name cannot hold, control characters, trailing dots and spaces, the
// private-use characters that carry them, bytes that are not UTF-8, and '"'
// and '\' in folder and file names. Each name is run as a program (a Unix
// name, a bare name along PATH, a name with a path part) and opened as a
// document, beside decoys that a name mapped onto another one would reach.
// The programs record the path they were started as and their arguments, so
// the test sees exactly which file ran and with exactly which arguments.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace {

using Args = std::vector<std::string>;

const int kExit = 7;
const Args kGiven = {"a", "b c", "\"q\"", "x\\\"y"};

// The UTF-8 bytes of a code point.
std::string utf8(unsigned cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xc0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        s += static_cast<char>(0xe0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return s;
}

// What a user types to name the host file on the DOS side: the name itself,
// private-use characters included, which name themselves and never the
// characters that they carry in a DOS name. A name that holds '\' or ':',
// or ends in a dot or a space, cannot be typed so; it is reached by its Unix
// name.
std::optional<std::string> typed(const std::string& name)
{
    if (name.find_first_of("\\:") != std::string::npos || name.back() == '.' || name.back() == ' ')
        return std::nullopt;
    return name;
}

struct Name {
    const char *what;
    std::string name;
    std::vector<std::string> decoys;  // where a wrong mapping would lead
};

const std::vector<Name>& names()
{
    static const std::vector<Name> table = {
        {"backslash", "a\\b", {"a/b"}},
        {"backslash climbing out", "x\\..\\..\\..\\..\\..\\..\\..\\..\\usr\\bin\\id", {}},
        {"colon", "c:d", {"c"}},
        {"star", "s*t", {"st"}},
        {"question mark", "q?u", {"qu"}},
        {"quotation mark", "dq\"x", {"dq"}},
        {"arguments in quotation marks", "e\" INJECTED \"z", {"e"}},
        {"one quotation mark", "f\"g", {"f"}},
        {"angle brackets", "lt<gt>", {"lt"}},
        {"bar", "p|q", {"p"}},
        {"control characters", "c\x01t\x1fl", {}},
        {"tab and line feed", "t\tn\nl", {}},
        {"trailing dot", "prog.", {"prog"}},
        {"trailing space", "tool ", {"tool"}},
        {"trailing dots and spaces", "z. .", {"z. ", "z"}},
        {"document-like, trailing dot", "a.txt.", {"a.txt"}},
        {"document-like, trailing space", "b.txt ", {"b.txt"}},
        {"private-use quotation mark", "pu" + utf8(0xf022) + "x", {"pu\"x"}},
        {"private-use backslash", "pv" + utf8(0xf05c) + "w", {"pv\\w", "pv/w"}},
        {"private-use dot at the end", "pd" + utf8(0xf02e), {"pd.", "pd"}},
        {"private-use, first and last of the block", "pz" + utf8(0xf000) + utf8(0xf0ff), {"pz"}},
        {"not UTF-8", "caf\xe9", {}},
        {"not UTF-8, surrogate bytes", "\xed\xa0\x80s", {}},
    };
    return table;
}

class HostNames : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root_ = dir_.real_path();
        ASSERT_FALSE(root_.empty());
        for (const char *d : {"ch", "dh/applications", "ds/mime", "rec", "docs", "bin"})
            dir_.mkdir(d);
        dir_.write("ds/mime/globs2", "50:application/pdf:*.pdf\n");
        record_ = at("rec/ran");
        dir_.script("bin/viewer", "printf '%s\\0' \"$0\" \"$@\" > '" + record_ + "'\nexit " +
                                      std::to_string(kExit) + "\n");
        dir_.write("dh/applications/viewer.desktop",
                   "[Desktop Entry]\nType=Application\nName=V\nExec=" + at("bin/viewer") +
                       " --open %f\nMimeType=text/plain;\n");
        dir_.write("ch/mimeapps.list", "[Default Applications]\ntext/plain=viewer.desktop\n");
    }

    std::string at(const std::string& rel) const { return root_ + "/" + rel; }

    // A program that records the path it was started as and its arguments.
    void program(const std::string& rel)
    {
        dir_.script(rel, "printf '%s\\0' \"$0\" \"$@\" > '" + record_ + "'\nexit " +
                             std::to_string(kExit) + "\n");
    }

    lt::RunOptions options(const std::optional<std::string>& path) const
    {
        lt::RunOptions o;
        o.cwd = root_;
        o.env["PATH"] = path;
        lt::private_desktop(o, root_);
        o.env["XDG_CURRENT_DESKTOP"] = std::nullopt;
        return o;
    }

    // Runs lanvo /wait with args and returns what the started program
    // recorded: the path it ran as, then its arguments.
    Args run(const std::vector<std::string>& args, const std::optional<std::string>& path)
    {
        unlink(record_.c_str());
        std::vector<std::string> all{"/wait"};
        all.insert(all.end(), args.begin(), args.end());
        last_ = lt::run_lanvo(all, options(path));
        EXPECT_EQ(last_.exit_code, kExit) << last_.out << last_.err;
        struct stat st;
        if (stat(record_.c_str(), &st) != 0)
            return {"<nothing recorded>"};
        return lt::split(lt::read_file(record_), '\0');
    }

    static Args with_given(std::string first, const Args& rest = kGiven)
    {
        Args out{std::move(first)};
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }

    lt::TempDir dir_;
    std::string root_, record_;
    lt::RunResult last_;
};

TEST_F(HostNames, EachNameRunsExactlyItsOwnProgram)
{
    for (const Name& n : names()) {
        SCOPED_TRACE(n.what);
        for (const auto& d : n.decoys)
            program("bin/" + d);
        program("bin/" + n.name);
        std::string host = at("bin/" + n.name);

        std::vector<std::string> unix_args{"/unix", host};
        unix_args.insert(unix_args.end(), kGiven.begin(), kGiven.end());
        EXPECT_EQ(run(unix_args, at("bin")), with_given(host)) << last_.out;

        if (auto t = typed(n.name)) {
            std::vector<std::string> bare{*t};
            bare.insert(bare.end(), kGiven.begin(), kGiven.end());
            EXPECT_EQ(run(bare, at("bin")), with_given(host)) << "along PATH: " << last_.out;

            std::vector<std::string> part{"bin/" + *t};
            part.insert(part.end(), kGiven.begin(), kGiven.end());
            EXPECT_EQ(run(part, std::nullopt), with_given(host)) << "path part: " << last_.out;
        }
        for (const auto& d : n.decoys)
            unlink(at("bin/" + d).c_str());
        unlink(host.c_str());
    }
}

TEST_F(HostNames, EachNameOpensExactlyItsOwnDocument)
{
    for (const Name& n : names()) {
        SCOPED_TRACE(n.what);
        for (const auto& d : n.decoys)
            dir_.write("docs/" + d, "decoy\n");
        std::string doc = dir_.write("docs/" + n.name, "the document\n");

        EXPECT_EQ(run({"/unix", doc}, at("bin")), (Args{at("bin/viewer"), "--open", doc}))
            << last_.out;
        if (auto t = typed(n.name)) {
            EXPECT_EQ(run({"docs/" + *t}, at("bin")), (Args{at("bin/viewer"), "--open", doc}))
                << last_.out;
        }
        for (const auto& d : n.decoys)
            unlink(at("docs/" + d).c_str());
        unlink(doc.c_str());
    }
}

// Folders with such names, as the folder of a Unix name, as a PATH entry and
// as the path part of a name.
TEST_F(HostNames, FoldersWithSuchNamesLeadToTheirOwnPrograms)
{
    for (const std::string& folder :
         std::vector<std::string>{"d\"x", "d\\y", "dot.", "e\" \"f", "sp ", "w" + utf8(0xf05c)}) {
        SCOPED_TRACE(folder);
        program("bin/" + folder + "/p");
        program("bin/p");
        std::string host = at("bin/" + folder + "/p");
        std::vector<std::string> unix_args{"/unix", host};
        unix_args.insert(unix_args.end(), kGiven.begin(), kGiven.end());
        EXPECT_EQ(run(unix_args, std::nullopt), with_given(host)) << last_.out;

        std::vector<std::string> bare{"p"};
        bare.insert(bare.end(), kGiven.begin(), kGiven.end());
        EXPECT_EQ(run(bare, at("bin/" + folder) + ":" + at("bin")), with_given(host)) << last_.out;

        if (auto t = typed(folder)) {
            std::vector<std::string> part{"bin/" + *t + "/p"};
            part.insert(part.end(), kGiven.begin(), kGiven.end());
            EXPECT_EQ(run(part, std::nullopt), with_given(host)) << last_.out;
        }
    }
}

// The Unix mode takes ".." as the host does: after the link before it.
TEST_F(HostNames, DotDotInAUnixNameFollowsTheLinkBeforeIt)
{
    dir_.mkdir("real/sub");
    program("real/t/prog");
    program("t/prog");
    ASSERT_EQ(symlink(at("real/sub").c_str(), at("lnk").c_str()), 0);
    // lnk/.. is real, not the current directory.
    EXPECT_EQ(run({"/unix", "lnk/../t/prog", "a"}, std::nullopt), (Args{at("real/t/prog"), "a"}));
    // A link as the final component is the name itself.
    ASSERT_EQ(symlink(at("t/prog").c_str(), at("real/sub/last").c_str()), 0);
    EXPECT_EQ(run({"/unix", "real/sub/../sub/last"}, std::nullopt), (Args{at("real/sub/last")}));

    // ".." after a name that does not exist names nothing the host could
    // open: the Unix name cannot be translated, and nothing starts.
    unlink(record_.c_str());
    auto r = lt::run_lanvo({"/wait", "/unix", "missing/../t/prog"}, options(std::nullopt));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    struct stat st;
    EXPECT_NE(stat(record_.c_str(), &st), 0);
}

}  // namespace
