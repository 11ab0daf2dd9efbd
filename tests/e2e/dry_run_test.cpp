// The dry run, end to end: lanvo --dry-run prints the plan of a start and
// starts nothing; the same command without it then starts, and what the
// started program got (its argument vector, working directory and nice
// value, recorded by a script) must be what the plan said.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_x11.h"
#include "run.h"
#include "xdg_world.h"

namespace {

using Args = std::vector<std::string>;

const int kAppExit = 7;

// The words of a plan line, unquoted as a POSIX shell would: plain words,
// single-quoted pieces, and backslash escapes outside quotes.
Args shell_words(const std::string& text)
{
    Args words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == ' ') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            EXPECT_NE(end, std::string::npos) << "unterminated quote in " << text;
            if (end == std::string::npos)
                break;
            word += text.substr(i + 1, end - i - 1);
            i = end;
            in_word = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// A plan: its lines in order, as (key, rest).
struct Plan {
    std::vector<std::pair<std::string, std::string>> lines;

    explicit Plan(const std::string& out)
    {
        for (const std::string& line : lt::split(out, '\n')) {
            size_t space = line.find(' ');
            lines.emplace_back(line.substr(0, space),
                               space == std::string::npos ? "" : line.substr(space + 1));
        }
    }
    std::vector<std::string> all(const std::string& key) const
    {
        std::vector<std::string> values;
        for (const auto& l : lines)
            if (l.first == key)
                values.push_back(l.second);
        return values;
    }
    std::string one(const std::string& key) const
    {
        auto values = all(key);
        EXPECT_EQ(values.size(), 1u) << "lines with key " << key;
        return values.empty() ? "" : values[0];
    }
    std::string word(const std::string& key) const
    {
        Args words = shell_words(one(key));
        EXPECT_EQ(words.size(), 1u) << key << " " << one(key);
        return words.empty() ? "" : words[0];
    }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> k;
        for (const auto& l : lines)
            k.push_back(l.first);
        return k;
    }
};

std::string canonical(const std::string& path)
{
    std::error_code ec;
    auto c = std::filesystem::canonical(path, ec);
    return ec ? path : c.string();
}

class DryRun : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const char *d :
             {"ch", "cs", "dh/applications", "ds/applications", "bin", "log", "work", "cache"})
            dir_.mkdir(d);
        dir_.write("ds/mime/globs2", "# weight:type:glob\n50:application/pdf:*.pdf\n"
                                     "50:text/markdown:*.md\n");
    }

    // A program that records $0, its arguments, its working directory and
    // its nice value, and exits with kAppExit.
    std::string recorder(const std::string& name)
    {
        std::string rec = dir_.at("log/" + name);
        return dir_.script("bin/" + name, "printf '%s\\0' \"$0\" \"$@\" > '" + rec +
                                              ".tmp'\npwd -P > '" + rec + ".cwd'\nnice > '" + rec +
                                              ".nice'\nmv '" + rec + ".tmp' '" + rec +
                                              ".args'\nexit " + std::to_string(kAppExit) + "\n");
    }

    void entry(const std::string& where, const std::string& id, const std::string& mime,
               const std::string& extra = "")
    {
        std::string name = id.substr(0, id.rfind(".desktop"));
        recorder(name);
        dir_.write(where + "/applications/" + id,
                   "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name +
                       " --open %f\nMimeType=" + mime + "\n" + extra);
    }

    lt::RunOptions options()
    {
        lt::RunOptions o = xw::xdg_options(dir_);
        o.env["XDG_CACHE_HOME"] = dir_.at("cache");
        o.env["XDG_CURRENT_DESKTOP"] = std::nullopt;
        o.env["TERMINAL"] = std::nullopt;
        return o;
    }

    bool ran(const std::string& name) { return access(rec(name, "args").c_str(), F_OK) == 0; }
    std::string rec(const std::string& name, const std::string& what)
    {
        return dir_.at("log/" + name + "." + what);
    }
    std::string recorded(const std::string& name, const std::string& what)
    {
        std::string text = lt::read_file(rec(name, what));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    bool cache_empty() { return std::filesystem::is_empty(dir_.at("cache")); }

    // The dry run of args: exit 0, nothing started, nothing written.
    Plan dry(const Args& args, const std::string& name)
    {
        Args with = {"--dry-run"};
        with.insert(with.end(), args.begin(), args.end());
        auto r = lt::run_lanvo(with, options());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(ran(name)) << "the dry run started " << name;
        EXPECT_TRUE(cache_empty()) << "the dry run wrote in the cache folder";
        return Plan(r.out);
    }

    // The real start of the same command: what the recorder got must be
    // what the plan says.
    void compare(const Plan& plan, const Args& args, const std::string& name)
    {
        auto r = lt::run_lanvo(args, options());
        bool waits = plan.one("wait") == "yes";
        EXPECT_EQ(r.exit_code, waits ? kAppExit : 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(lt::eventually([&] { return ran(name); })) << name << " did not run";
        ASSERT_TRUE(lt::eventually([&] {
            return access(rec(name, "nice").c_str(), F_OK) == 0 && !recorded(name, "nice").empty();
        }));
        Args got = lt::split(lt::read_file(rec(name, "args")), '\0');
        Args planned = shell_words(plan.one("argv"));
        ASSERT_FALSE(planned.empty());
        // A script's $0 is the file executed; the rest are its arguments.
        EXPECT_EQ(got[0], plan.word("program"));
        EXPECT_EQ(Args(got.begin() + 1, got.end()), Args(planned.begin() + 1, planned.end()));
        EXPECT_EQ(recorded(name, "cwd"), canonical(plan.word("directory")));
        EXPECT_EQ(recorded(name, "nice"), plan.one("nice"));
    }

    lt::TempDir dir_;
};

// Each kind of program start, dry and then real. A bare name without a
// suffix is no program to the launcher's search and starts through the
// shell, which knows no priority; rec.sh is found by the search itself.
TEST_F(DryRun, ProgramStartsArePlannedAsTheyRun)
{
    recorder("rec");
    recorder("rec.sh");
    dir_.mkdir("work/sub dir");
    errno = 0;
    int own_nice = getpriority(PRIO_PROCESS, 0);
    struct Case {
        Args args;
        std::string name;
        Args argv_after_0;  // what the plan's argv must hold after the program
        std::string directory;
        int nice;
        bool waits;
    } cases[] = {
        {{"rec", "a b", "it's", "$HOME", ""},
         "rec",
         {"a b", "it's", "$HOME", ""},
         dir_.path(),
         own_nice,
         false},
        {{"rec.sh", "a b", "it's", "$HOME", "\\\"q"},
         "rec.sh",
         {"a b", "it's", "$HOME", "\\\"q"},
         dir_.path(),
         own_nice,
         false},
        {{"/unix", dir_.at("bin/rec"), "x"}, "rec", {"x"}, dir_.at("bin"), own_nice, false},
        {{"/d", dir_.at("work/sub dir"), "rec.sh", "y"},
         "rec.sh",
         {"y"},
         dir_.at("work/sub dir"),
         own_nice,
         false},
        {{"/d", dir_.at("work/sub dir"), "rec"}, "rec", {}, dir_.at("work/sub dir"), own_nice, false},
        {{"/low", "rec.sh"}, "rec.sh", {}, dir_.path(), 19, false},
        {{"/belownormal", "/b", "rec.sh"},
         "rec.sh",
         {},
         dir_.path(),
         10 > own_nice ? 10 : own_nice,
         false},
        {{"/low", "rec"}, "rec", {}, dir_.path(), own_nice, false},
        {{"/wait", "rec.sh", "z"}, "rec.sh", {"z"}, dir_.path(), own_nice, true},
        {{"/wait", "rec"}, "rec", {}, dir_.path(), own_nice, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        for (const char *d : {"log", "cache"}) {
            std::filesystem::remove_all(dir_.at(d));
            dir_.mkdir(d);
        }
        Plan plan = dry(c.args, c.name);
        EXPECT_EQ(plan.keys(), (Args{"program", "argv", "directory", "nice", "console", "wait"}));
        EXPECT_EQ(plan.word("program"), dir_.at("bin/" + c.name));
        Args argv = shell_words(plan.one("argv"));
        ASSERT_FALSE(argv.empty());
        EXPECT_EQ(Args(argv.begin() + 1, argv.end()), c.argv_after_0);
        EXPECT_EQ(canonical(plan.word("directory")), canonical(c.directory));
        EXPECT_EQ(plan.one("nice"), std::to_string(c.nice));
        // No terminal and no window system: the program shares our handles.
        EXPECT_EQ(plan.one("console"), "shared");
        EXPECT_EQ(plan.one("wait"), c.waits ? "yes" : "no");
        compare(plan, c.args, c.name);
    }
}

// Words that need quoting come back as the shell reads them.
TEST_F(DryRun, ArgumentsAreQuotedForTheShell)
{
    recorder("rec");
    Plan plan = dry({"rec", "plain-word_1.x", "two words", "it's", "", "a\"b", "*"}, "rec");
    EXPECT_EQ(plan.one("argv"), shell_words(plan.one("argv"))[0] +
                                    " plain-word_1.x 'two words' 'it'\\''s' '' 'a\"b' '*'");
}

// A program that is not there: the same report and status as the run.
TEST_F(DryRun, AMissingProgramFailsAsTheRunDoes)
{
    auto real = lt::run_lanvo({"nosuchprogram", "x"}, options());
    auto dry_run = lt::run_lanvo({"--dry-run", "nosuchprogram", "x"}, options());
    EXPECT_EQ(real.exit_code, 1);
    EXPECT_EQ(dry_run.exit_code, real.exit_code);
    EXPECT_EQ(dry_run.out, real.out);
    EXPECT_EQ(dry_run.err, real.err);
    EXPECT_NE(dry_run.out.find("nosuchprogram"), std::string::npos) << dry_run.out;
}

// Only as the first argument: after an option it is the program's name.
TEST_F(DryRun, OnlyTheFirstArgumentAsksForIt)
{
    recorder("rec");
    auto r = lt::run_lanvo({"/wait", "rec", "--dry-run"}, options());
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    ASSERT_TRUE(ran("rec"));
    EXPECT_EQ(lt::split(lt::read_file(rec("rec", "args")), '\0'),
              (Args{dir_.at("bin/rec"), "--dry-run"}));
}

// A document: its type and how it was decided, the application and its
// entry, every candidate passed over, then the application's start.
TEST_F(DryRun, ADocumentShowsItsTypeTheChoiceAndWhatWasPassedOver)
{
    entry("dh", "hidden.desktop", "application/pdf;", "Hidden=true\n");
    entry("dh", "tryexec.desktop", "application/pdf;", "TryExec=no-such-program-here\n");
    entry("dh", "interm.desktop", "application/pdf;", "Terminal=true\n");
    entry("ds", "viewer.desktop", "application/pdf;");
    dir_.write("ch/mimeapps.list",
               "[Default Applications]\napplication/pdf=hidden.desktop;tryexec.desktop;"
               "interm.desktop;viewer.desktop\n");
    std::string doc = dir_.write("report.pdf", "%PDF-1.4\n");
    Args args = {"/wait", "report.pdf"};
    Plan plan = dry(args, "viewer");
    for (const char *other : {"hidden", "tryexec", "interm"})
        EXPECT_FALSE(ran(other)) << other;
    EXPECT_EQ(plan.word("document"), doc);
    EXPECT_EQ(plan.one("type"), "application/pdf by name");
    EXPECT_EQ(plan.word("application"), "viewer.desktop");
    EXPECT_EQ(plan.word("entry"), dir_.at("ds/applications/viewer.desktop"));
    auto passed = plan.all("passed-over");
    ASSERT_EQ(passed.size(), 3u) << lt::read_file("/dev/null");
    EXPECT_EQ(passed[0], "hidden.desktop Hidden");
    EXPECT_EQ(passed[1], "tryexec.desktop TryExec not found");
    EXPECT_EQ(passed[2].rfind("interm.desktop ", 0), 0u) << passed[2];
    EXPECT_EQ(plan.one("console"), "shared");
    Args argv = shell_words(plan.one("argv"));
    EXPECT_EQ(argv, (Args{argv.empty() ? "" : argv[0], "--open", doc}));
    compare(plan, args, "viewer");
}

// A URL: its scheme handler.
TEST_F(DryRun, AUrlShowsItsSchemeHandler)
{
    entry("dh", "web.desktop", "x-scheme-handler/https;", "");
    dir_.write("dh/applications/web.desktop",
               "[Desktop Entry]\nType=Application\nName=web\nExec=web %u\n"
               "MimeType=x-scheme-handler/https;\n");
    Args args = {"https://example.org/a b?c=1"};
    Plan plan = dry(args, "web");
    EXPECT_EQ(plan.word("url"), "https://example.org/a b?c=1");
    EXPECT_EQ(plan.one("type"), "x-scheme-handler/https by scheme");
    EXPECT_EQ(plan.word("application"), "web.desktop");
    EXPECT_EQ(plan.one("wait"), "no");
    compare(plan, args, "web");
}

// A URL that no application takes: the browsers tried and passed over, the
// one that would open it.
TEST_F(DryRun, AUrlWithoutAHandlerShowsTheBrowsersTried)
{
    recorder("web");
    auto opts = options();
    opts.env["BROWSER"] = "no-such-browser %s:web";
    Args args = {"https://example.org/x"};
    Args with = {"--dry-run", args[0]};
    auto dry_run = lt::run_lanvo(with, opts);
    EXPECT_EQ(dry_run.exit_code, 0) << dry_run.out << dry_run.err;
    EXPECT_FALSE(ran("web"));
    Plan plan(dry_run.out);
    EXPECT_EQ(plan.one("type"), "x-scheme-handler/https by scheme");
    // Each browser of BROWSER as "command" of BROWSER.
    EXPECT_EQ(plan.all("passed-over"), (Args{"'\"no-such-browser %s\" of BROWSER' not found"}));
    EXPECT_EQ(plan.word("browser"), "\"web\" of BROWSER");
    EXPECT_EQ(plan.word("program"), dir_.at("bin/web"));
    EXPECT_EQ(shell_words(plan.one("argv")).back(), args[0]);

    auto real = lt::run_lanvo(args, opts);
    EXPECT_EQ(real.exit_code, 0) << real.out << real.err;
    ASSERT_TRUE(lt::eventually([&] { return ran("web"); }));
    Args got = lt::split(lt::read_file(rec("web", "args")), '\0');
    Args planned = shell_words(plan.one("argv"));
    EXPECT_EQ(got[0], plan.word("program"));
    EXPECT_EQ(Args(got.begin() + 1, got.end()), Args(planned.begin() + 1, planned.end()));
}

// The dry run of args fails as the run does: the same report on standard
// output (after the plan lines it got to), the same diagnostics and the
// same exit status.
void expect_failing_alike(const Args& args, const lt::RunOptions& options)
{
    SCOPED_TRACE(args[0] + " " + args.back());
    auto real = lt::run_lanvo(args, options);
    Args with = {"--dry-run"};
    with.insert(with.end(), args.begin(), args.end());
    auto dry_run = lt::run_lanvo(with, options);
    EXPECT_EQ(real.exit_code, 1) << real.out;
    EXPECT_EQ(dry_run.exit_code, real.exit_code);
    ASSERT_GE(dry_run.out.size(), real.out.size()) << dry_run.out;
    EXPECT_EQ(dry_run.out.substr(dry_run.out.size() - real.out.size()), real.out) << dry_run.out;
    for (const auto& l : Plan(dry_run.out.substr(0, dry_run.out.size() - real.out.size())).lines)
        EXPECT_TRUE(l.first == "document" || l.first == "url" || l.first == "type" ||
                    l.first == "passed-over")
            << l.first << " " << l.second;
    auto messages = [](const std::string& err) {
        Args m;
        for (const auto& t : lt::trace_lines(err))
            m.push_back(t.cls + ":" + t.channel + ":" + t.function + " " + t.message);
        return m;
    };
    EXPECT_EQ(messages(dry_run.err), messages(real.err));
}

TEST_F(DryRun, AStartThatWouldFailFailsAlike)
{
    recorder("rec.sh");
    dir_.write("notadir", "");
    dir_.write("notes.unknownsuffix", "\x01\x02");
    const Args cases[] = {
        {"/d", dir_.at("missing"), "rec.sh"}, {"/d", dir_.at("notadir"), "rec.sh"},
        {"/d", dir_.at("missing"), "rec"},    {"notes.unknownsuffix"},
        {"/unix", dir_.at("missing.pdf")},
    };
    for (const auto& args : cases)
        expect_failing_alike(args, options());
    EXPECT_FALSE(ran("rec.sh"));
}

// A script whose interpreter is missing: the exec would fail.
TEST_F(DryRun, AMissingInterpreterFailsAlike)
{
    dir_.write("bin/bad.sh", "#!/no/such/interpreter\nexit 0\n", 0755);
    expect_failing_alike({"/wait", "bad.sh"}, options());
}

// A console program in a terminal window of its own: the plan's title and
// show state are what the terminal is given, and its argv what the program
// then gets in the window.
TEST_F(DryRun, ATerminalWindowGetsThePlannedTitleAndState)
{
    recorder("rec.sh");
    std::string words = dir_.at("log/terminal");
    std::string xterm =
        dir_.script("bin/xterm", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + words +
                                     "'; done\n"
                                     "eval \"helper=\\${$(($# - 1))} "
                                     "socket=\\${$#}\"\n"
                                     "exec \"$helper\" \"$socket\"\n");
    ASSERT_EQ(symlink(xterm.c_str(), dir_.at("bin/x-terminal-emulator").c_str()), 0);
    lt::FakeXServer x(dir_.at("x0"), lt::FakeXServer::Answer::Accept);
    auto opts = options();
    opts.env["DISPLAY"] = dir_.at("x0") + ":0";
    opts.env["XDG_RUNTIME_DIR"] = dir_.path();
    opts.env["WAYLAND_DISPLAY"] = std::nullopt;
    Args args = {"\"My title\"", "/max", "/wait", "rec.sh", "it's"};
    Args with = {"--dry-run"};
    with.insert(with.end(), args.begin(), args.end());
    auto dry_run = lt::run_lanvo(with, opts);
    EXPECT_EQ(dry_run.exit_code, 0) << dry_run.out << dry_run.err;
    EXPECT_FALSE(ran("rec.sh"));
    EXPECT_NE(access(words.c_str(), F_OK), 0) << "the dry run opened a terminal";
    Plan plan(dry_run.out);
    EXPECT_EQ(plan.keys(),
              (Args{"program", "argv", "directory", "nice", "console", "title", "show", "wait"}));
    EXPECT_EQ(plan.one("console"), "window");
    EXPECT_EQ(plan.word("title"), "My title");
    EXPECT_EQ(plan.one("show"), "maximized");
    EXPECT_EQ(plan.one("wait"), "yes");

    auto real = lt::run_lanvo(args, opts);
    EXPECT_EQ(real.exit_code, kAppExit) << real.out << real.err;
    ASSERT_TRUE(ran("rec.sh"));
    Args got = lt::split(lt::read_file(words), '\n');
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(Args(got.begin(), got.begin() + 3), (Args{"-T", plan.word("title"), "-maximized"}));
    Args planned = shell_words(plan.one("argv"));
    Args recorded_args = lt::split(lt::read_file(rec("rec.sh", "args")), '\0');
    EXPECT_EQ(recorded_args[0], plan.word("program"));
    EXPECT_EQ(Args(recorded_args.begin() + 1, recorded_args.end()),
              Args(planned.begin() + 1, planned.end()));
    EXPECT_EQ(recorded("rec.sh", "cwd"), canonical(plan.word("directory")));
}

}  // namespace
