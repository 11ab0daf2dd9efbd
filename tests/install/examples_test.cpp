// The examples of the README and of the manual page, run as written by
// sh in a home of their own: programs that record where and how they ran
// (make, ctest, configure, a shell), a desktop whose applications record what
// they opened, and, for the examples that open a terminal window, a window
// system (a stand-in X server that accepts the connection) with an
// x-terminal-emulator that records its words. Every example found in the
// two documents has a row here, and each does what its text says.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fake_x11.h"
#include "run.h"

namespace {

const std::string kSource = LANVO_SOURCE_DIR;

using Lines = std::vector<std::string>;

// The home, its programs and desktop, and what they recorded.
class Home {
  public:
    Home()
    {
        home_ = dir_.mkdir("home");
        project_ = dir_.mkdir("home/src/project");
        dir_.mkdir("home/Downloads");
        dir_.write("home/report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        dir_.write("home/notes.txt", "notes\n");
        dir_.mkdir("rec");
        // Each records its folder, its nice value and its words.
        for (const char *name :
             {"make", "ctest", "shell", "vim", "viewer", "files", "browser", "editor"})
            recorder("bin/" + std::string(name), name);
        recorder("home/src/project/configure", "configure");
        // x-terminal-emulator as Debian's alternatives make it, a link to
        // the terminal, here an xterm.
        dir_.script("bin/xterm", "printf '%s\\n' \"$@\" > '" + dir_.at("rec/terminal") +
                                     "'\n"
                                     "eval \"helper=\\${$(($# - 1))} socket=\\${$#}\"\n"
                                     "exec \"$helper\" \"$socket\"\n");
        std::filesystem::create_symlink("xterm", dir_.at("bin/x-terminal-emulator"));
        std::filesystem::create_symlink(lt::lanvo_binary(), dir_.at("bin/lanvo"));
        dir_.mkdir("home/src/project/build/hosted");
        std::filesystem::create_symlink(lt::lanvo_binary(),
                                        dir_.at("home/src/project/build/hosted/lanvo"));
        desktop("viewer", "application/pdf");
        desktop("files", "inode/directory");
        desktop("browser", "x-scheme-handler/https");
        desktop("org.gnome.TextEditor", "text/plain", "editor");
        desktop("vim", "text/plain", "vim", "Terminal=true\n");
        dir_.write("home/.config/mimeapps.list", "[Default Applications]\n"
                                                 "application/pdf=viewer.desktop\n"
                                                 "inode/directory=files.desktop\n"
                                                 "x-scheme-handler/https=browser.desktop\n"
                                                 "text/plain=vim.desktop\n");
        dir_.mkdir("none");
    }

    lt::RunOptions options(bool window)
    {
        lt::RunOptions o;
        o.cwd = project_;
        o.env["HOME"] = home_;
        o.env["PATH"] = dir_.at("bin") + ":/usr/bin:/bin";
        o.env["SHELL"] = dir_.at("bin/shell");
        o.env["XDG_CONFIG_HOME"] = home_ + "/.config";
        o.env["XDG_CONFIG_DIRS"] = dir_.at("none");
        o.env["XDG_DATA_HOME"] = home_ + "/.local/share";
        o.env["XDG_DATA_DIRS"] = "/usr/share";
        o.env["XDG_RUNTIME_DIR"] = dir_.path();
        o.env["BROWSER"] = std::nullopt;
        o.env["WAYLAND_DISPLAY"] = std::nullopt;
        o.env["DISPLAY"] = std::nullopt;
        o.env["TERMINAL"] = std::nullopt;
        if (window)
            o.env["DISPLAY"] = display();
        o.timeout_seconds = 60;
        return o;
    }

    // What a program recorded: its folder, its nice value, then its words,
    // once it has run.
    Lines recorded(const std::string& name)
    {
        std::string file = dir_.at("rec/" + name);
        if (!lt::eventually([&] { return std::filesystem::exists(file + ".done"); }))
            return {"<" + name + " did not run>"};
        return lt::split(lt::read_file(file), '\n');
    }
    bool ran(const std::string& name) { return std::filesystem::exists(dir_.at("rec/" + name)); }
    Lines terminal_words()
    {
        if (!lt::eventually([&] { return std::filesystem::exists(dir_.at("rec/terminal")); }))
            return {};
        return lt::split(lt::read_file(dir_.at("rec/terminal")), '\n');
    }

    const std::string& home() const { return home_; }
    const std::string& project() const { return project_; }

  private:
    void recorder(const std::string& path, const std::string& name)
    {
        std::string rec = dir_.at("rec/" + name);
        dir_.script(
            path,
            "{ pwd; cut -d' ' -f19 /proc/self/stat; [ $# = 0 ] || printf '%s\\n' \"$@\"; } > '" +
                rec + "'\n: > '" + rec + ".done'\n[ \"$1\" = test ] && exit 3\nexit 0\n");
    }
    void desktop(const std::string& id, const std::string& type, const std::string& program = "",
                 const std::string& extra = "")
    {
        dir_.write("home/.local/share/applications/" + id + ".desktop",
                   "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" +
                       (program.empty() ? id : program) + " %u\nMimeType=" + type + ";\n" + extra);
    }
    std::string display()
    {
        if (!display_)
            display_ =
                std::make_unique<lt::FakeXServer>(dir_.at("x0"), lt::FakeXServer::Answer::Accept);
        return dir_.at("x0") + ":0";
    }

    lt::TempDir dir_;
    std::string home_, project_;
    std::unique_ptr<lt::FakeXServer> display_;
};

struct Example {
    bool window;  // a window system is there
    std::function<void(Home&, const lt::RunResult&)> check;
    bool terminal = false;  // run in a terminal (script(1)'s pseudo-terminal)
};

// A started program: in the folder, at the nice value, with the words.
void started(Home& h, const std::string& name, const std::string& folder, const std::string& nice,
             const Lines& words)
{
    Lines expected = {folder, nice};
    expected.insert(expected.end(), words.begin(), words.end());
    EXPECT_EQ(h.recorded(name), expected) << name;
}

void exits(const lt::RunResult& r, int code, const std::string& out = "")
{
    EXPECT_EQ(r.exit_code, code) << r.out << r.err;
    EXPECT_EQ(r.out, out) << r.err;
}

// The name in the home: a leading "~" is the home's folder.
std::string in_home(const Home& h, const std::string& name)
{
    return name.rfind('~', 0) == 0 ? h.home() + name.substr(1) : name;
}

// An example that exits with 0 and OUT and starts NAME in FOLDER at the
// NICE value with WORDS, the folder and each word taken in the home.
Example starts(const std::string& name, const std::string& folder, const std::string& nice,
               const Lines& words, const std::string& out = "")
{
    return {false, [=](Home& h, const lt::RunResult& r) {
                exits(r, 0, out);
                Lines in = words;
                for (auto& w : in)
                    w = in_home(h, w);
                started(h, name, in_home(h, folder), nice, in);
            }};
}

// An example run in a terminal that opens ~/notes.txt in vim, a terminal
// application, in that terminal and not in a window of its own.
Example notes_in_vim_here()
{
    return {false,
            [](Home& h, const lt::RunResult& r) {
                EXPECT_EQ(r.exit_code, 0) << r.out;
                started(h, "vim", h.home(), "0", {h.home() + "/notes.txt"});
                EXPECT_FALSE(h.ran("terminal"));
            },
            true};
}

// Trace lines of these channels on standard error, and env's output.
void traces(const lt::RunResult& r, const std::set<std::string>& channels)
{
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\nHOME="), std::string::npos) << r.out;
    std::set<std::string> seen;
    for (const auto& line : lt::trace_lines(r.err))
        if (line.cls == "trace")
            seen.insert(line.channel);
    for (const auto& channel : channels)
        EXPECT_TRUE(seen.count(channel)) << "no " << channel << " trace: " << r.err;
}

// A title and a window state given to the terminal, and the program run in
// it.
void windowed(Home& h, const std::string& title, const std::string& state)
{
    Lines words = h.terminal_words();
    auto at = std::find(words.begin(), words.end(), "-T");
    ASSERT_NE(at, words.end()) << testing::PrintToString(words);
    EXPECT_EQ(*(at + 1), title);
    if (!state.empty()) {
        EXPECT_NE(std::find(words.begin(), words.end(), state), words.end())
            << testing::PrintToString(words);
    }
}

const std::map<std::string, Example>& examples()
{
    static const std::map<std::string, Example> table = {
        // The README's everyday tasks.
        {"lanvo /d ~/src/project /low make -j4", starts("make", "~/src/project", "19", {"-j4"})},
        {"lanvo /wait /b make test; echo $?",
         starts("make", "~/src/project", "0", {"test"}, "3\n")},
        {"lanvo /wait /unix ./configure --prefix=/opt",
         starts("configure", "~/src/project", "0", {"--prefix=/opt"})},
        {"lanvo /unix ~/report.pdf", starts("viewer", "~", "0", {"~/report.pdf"})},
        {"lanvo /unix ~/Downloads", starts("files", "~", "0", {"~/Downloads"})},
        {"lanvo https://www.debian.org/",
         starts("browser", "~/src/project", "0", {"https://www.debian.org/"})},
        {"lanvo /progIDOpen org.gnome.TextEditor ~/notes.txt",
         starts("editor", "~", "0", {"~/notes.txt"})},
        {"lanvo '\"Build shell\"' /max",
         {true,
          [](Home& h, const lt::RunResult& r) {
              exits(r, 0);
              windowed(h, "Build shell", "-maximized");
              started(h, "shell", h.project(), "0", {});
          }}},
        {"lanvo '\"Tests\"' /wait ctest --preset hosted",
         {true,
          [](Home& h, const lt::RunResult& r) {
              exits(r, 0);
              windowed(h, "Tests", "");
              started(h, "ctest", h.project(), "0", {"--preset", "hosted"});
          }}},
        {"VELKDEBUG=trace+lanvo,+process,+shell lanvo /wait /b env",
         {false,
          [](Home&, const lt::RunResult& r) {
              traces(r, {"lanvo", "process"});
          }}},
        // The README's examples with the hosted build.
        {"build/hosted/lanvo /wait /unix /bin/sh -c 'exit 7'; echo $?",
         {false, [](Home&, const lt::RunResult& r) { exits(r, 0, "7\n"); }}},
        {"build/hosted/lanvo /wait /d /tmp /low sh -c 'pwd; nice'",
         {false, [](Home&, const lt::RunResult& r) { exits(r, 0, "/tmp\n19\n"); }}},
        {"build/hosted/lanvo /wait /unix ~/notes.txt", notes_in_vim_here()},
        {"VELKDEBUG=trace+lanvo build/hosted/lanvo /wait env",
         {false,
          [](Home&, const lt::RunResult& r) {
              traces(r, {"lanvo"});
              bool search = false;
              for (const auto& line : lt::trace_lines(r.err))
                  search |=
                      line.channel == "lanvo" && line.message.find("env") != std::string::npos;
              EXPECT_TRUE(search) << r.err;
          }}},
        // The manual's examples.
        {"lanvo /wait /d ~/src/project /low make -j4; echo $?",
         starts("make", "~/src/project", "19", {"-j4"}, "0\n")},
        {"lanvo /wait /unix /usr/bin/printf '%s\\n' \"two words\"",
         {false, [](Home&, const lt::RunResult& r) { exits(r, 0, "two words\n"); }}},
        {"lanvo /unix .", starts("files", "~/src", "0", {"~/src/project"})},
        {"lanvo /progIDOpen vim ~/notes.txt", notes_in_vim_here()},
        {"VELKDEBUG=trace+lanvo,+process lanvo /wait /b env",
         {false,
          [](Home&, const lt::RunResult& r) {
              traces(r, {"lanvo", "process"});
          }}},
    };
    return table;
}

// The commands of the README: the second column of the everyday tasks
// table and the lines of the block of examples with the hosted build, each
// without its comment.
std::set<std::string> readme_examples()
{
    std::string readme = lt::read_file(kSource + "/README.md");
    std::set<std::string> commands;
    std::regex row(R"(^\| [^|]+ \| `([^`]+)` \|$)");
    std::smatch m;
    bool table = false;
    for (const auto& line : lt::split(readme, '\n')) {
        if (line == "| task | command |")
            table = true;
        else if (table && line.empty())
            table = false;
        if (table && std::regex_match(line, m, row))
            commands.insert(m[1]);
    }
    auto block = readme.find("```sh\n", readme.find("Examples with the hosted build"));
    EXPECT_NE(block, std::string::npos);
    std::string text = readme.substr(block + 6, readme.find("```", block + 6) - block - 6);
    for (auto line : lt::split(text, '\n')) {
        auto comment = line.find("  #");
        if (comment != std::string::npos)
            line = line.substr(0, comment);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        commands.insert(line);
    }
    return commands;
}

// The commands of the manual's EXAMPLES, unescaped from roff.
std::set<std::string> manual_examples()
{
    std::string page = lt::read_file(kSource + "/doc/lanvo.1.in");
    auto begin = page.find("\n.SH EXAMPLES\n");
    EXPECT_NE(begin, std::string::npos);
    std::string section = page.substr(begin, page.find("\n.SH ", begin + 1) - begin);
    std::set<std::string> commands;
    for (const auto& line : lt::split(section, '\n')) {
        if (line.rfind(".B ", 0) != 0 || line.find("lanvo ") == std::string::npos)
            continue;
        std::string command = line.substr(3);
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}})
            for (auto at = command.find(from); at != std::string::npos;
                 at = command.find(from, at + to.size()))
                command.replace(at, from.size(), to);
        commands.insert(command);
    }
    return commands;
}

TEST(Examples, EveryExampleOfTheReadmeAndTheManualIsRun)
{
    std::set<std::string> documented = readme_examples();
    std::set<std::string> manual = manual_examples();
    EXPECT_GE(documented.size(), 14u);
    EXPECT_GE(manual.size(), 8u);
    documented.insert(manual.begin(), manual.end());
    for (const auto& command : documented)
        EXPECT_TRUE(examples().count(command)) << "no test runs the example: " << command;
    for (const auto& [command, example] : examples())
        EXPECT_TRUE(documented.count(command)) << "no longer documented: " << command;
}

class EachExample : public ::testing::TestWithParam<std::string> {};

TEST_P(EachExample, DoesWhatItsTextSays)
{
    const Example& example = examples().at(GetParam());
    Home home;
    std::vector<std::string> argv = {"sh", "-c", GetParam()};
    if (example.terminal)
        argv = {"env", "SHELL=/bin/sh", "script", "-qec", GetParam(), "/dev/null"};
    lt::RunOptions o = home.options(example.window);
    if (getenv("LANVO_EXAMPLES_DEBUG"))
        o.env["VELKDEBUG"] = getenv("LANVO_EXAMPLES_DEBUG");
    auto r = lt::run(argv, o);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    if (getenv("LANVO_EXAMPLES_DEBUG"))
        std::cerr << r.out << r.err;
    example.check(home, r);
}

std::vector<std::string> commands()
{
    std::vector<std::string> out;
    for (const auto& [command, example] : examples())
        out.push_back(command);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Documented, EachExample, ::testing::ValuesIn(commands()),
                         [](const testing::TestParamInfo<std::string>& case_info) {
                             std::string name;
                             for (char c : case_info.param)
                                 name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + "_" + std::to_string(case_info.index);
                         });

}  // namespace
