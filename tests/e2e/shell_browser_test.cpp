// An http, https or file URL, or an HTML document, that no application
// takes opens in a web browser, as xdg-open opens it: each command of
// BROWSER, then x-www-browser where a window system is there, then
// www-browser in lanvo's terminal. The browsers are scripts on a private
// PATH that record the words they got; the window system is a listening
// socket that WAYLAND_DISPLAY names; the terminal, script(1)'s.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace {

using Words = std::vector<std::string>;

class Browser : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const char *name : {"fb", "other", "x-www-browser", "www-browser"})
            dir_.script("bin/" + std::string(name), "printf '%s\\n' \"$@\" > '" +
                                                        dir_.at(std::string("rec-") + name) +
                                                        "'\nexit 4\n");
        for (const char *d : {"ch", "cs", "dh", "ds"})
            dir_.mkdir(d);
        // The desktop's MIME database, and no application at all.
        std::filesystem::create_symlink("/usr/share/mime", dir_.at("ds/mime"));
        html_ = dir_.write("page.html", "<!DOCTYPE html><html><body>x</body></html>\n");
    }
    void TearDown() override
    {
        if (display_ >= 0)
            close(display_);
    }
    lt::RunOptions options(const std::optional<std::string>& browser, bool window = false)
    {
        lt::RunOptions o;
        o.env["PATH"] = dir_.at("bin") + ":/usr/bin:/bin";
        o.env["BROWSER"] = browser;
        o.env["XDG_CONFIG_HOME"] = dir_.at("ch");
        o.env["XDG_CONFIG_DIRS"] = dir_.at("cs");
        o.env["XDG_DATA_HOME"] = dir_.at("dh");
        o.env["XDG_DATA_DIRS"] = dir_.at("ds");
        o.env["HOME"] = dir_.path();
        o.env["VELKDEBUG"] = "trace+shell";
        o.cwd = dir_.path();
        if (window) {
            std::string path = dir_.at("wl");
            display_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            EXPECT_EQ(bind(display_, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            EXPECT_EQ(listen(display_, 16), 0);
            o.env["WAYLAND_DISPLAY"] = path;
            o.env["XDG_RUNTIME_DIR"] = dir_.path();
        }
        return o;
    }
    // The words a browser got, or nothing when it did not run.
    std::optional<Words> got(const std::string& name)
    {
        std::string file = dir_.at("rec-" + name);
        if (!std::filesystem::exists(file))
            return std::nullopt;
        return lt::split(lt::read_file(file), '\n');
    }
    // The browser steps of the first request (the launcher asks again with
    // each PATHEXT suffix after a name that nothing opens).
    std::vector<std::string> steps(const std::string& err)
    {
        std::vector<std::string> out;
        int requests = 0;
        for (const auto& line : lt::trace_lines(err)) {
            if (line.channel == "shell" && line.message.rfind("request: ", 0) == 0 &&
                ++requests > 1)
                break;
            if (line.channel == "shell" && line.message.rfind("browser ", 0) == 0)
                out.push_back(line.message);
        }
        return out;
    }
    lt::TempDir dir_;
    std::string html_;
    int display_ = -1;
};

const char kUrl[] = "https://www.debian.org/a b;touch PWNED;$(touch PWNED2)'\"";

// Each BROWSER command in turn, split into words without a shell: the URL is
// one argument wherever %s stands, or the last, and nothing in it is run.
TEST_F(Browser, BrowserCommandsInTurnWithTheUrlAsOneArgument)
{
    struct Case {
        std::string browser;
        std::string ran;
        Words words;
        std::vector<std::string> steps;
    };
    const std::string url = kUrl;
    const Case cases[] = {
        {"fb", "fb", {url}, {"browser \"/B/fb\" (\"fb\" of BROWSER)"}},
        {"fb --new-tab",
         "fb",
         {"--new-tab", url},
         {"browser \"/B/fb\" (\"fb --new-tab\" of BROWSER)"}},
        {"nosuch %s:fb  --url=%s\t-x %s%s",
         "fb",
         {"--url=" + url, "-x", url + url},
         {"browser \"nosuch %s\" of BROWSER passed over: not found",
          "browser \"/B/fb\" (\"fb  --url=%s\\t-x %s%s\" of BROWSER)"}},
        {"::other:fb", "other", {url}, {"browser \"/B/other\" (\"other\" of BROWSER)"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir_.at("rec-fb"));
        std::filesystem::remove(dir_.at("rec-other"));
        auto r = lt::run_lanvo({"/wait", url}, options(c.browser));
        EXPECT_EQ(r.exit_code, 4) << c.browser << r.out << r.err;
        EXPECT_EQ(r.out, "") << c.browser;
        EXPECT_EQ(got(c.ran), c.words) << c.browser;
        std::vector<std::string> expected;
        for (auto step : c.steps) {
            auto at = step.find("/B/");
            if (at != std::string::npos)
                step.replace(at, 3, dir_.at("bin") + "/");
            expected.push_back(step);
        }
        EXPECT_EQ(steps(r.err), expected) << c.browser << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir_.at("PWNED")));
        EXPECT_FALSE(std::filesystem::exists(dir_.at("PWNED2")));
    }
}

// With no BROWSER: x-www-browser where a window system is there, and
// www-browser, a console program, in lanvo's terminal, waited for or not;
// without either, the report that no application takes the URL.
TEST_F(Browser, ThenXWwwBrowserThenWwwBrowserInTheTerminal)
{
    const std::string url = "http://www.debian.org/";
    auto windowed = lt::run_lanvo({"/wait", url}, options(std::nullopt, true));
    EXPECT_EQ(windowed.exit_code, 4) << windowed.out << windowed.err;
    EXPECT_EQ(got("x-www-browser"), (Words{url}));
    EXPECT_EQ(steps(windowed.err),
              (std::vector<std::string>{"browser \"" + dir_.at("bin/x-www-browser") +
                                        "\" (x-www-browser)"}));
    EXPECT_FALSE(got("www-browser"));

    // No window system and no terminal: neither can open it.
    std::filesystem::remove(dir_.at("rec-x-www-browser"));
    auto piped = lt::run_lanvo({"/wait", url}, options(std::nullopt));
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_NE(piped.out.find("No application is associated with " + url), std::string::npos)
        << piped.out;
    EXPECT_EQ(steps(piped.err),
              (std::vector<std::string>{
                  "browser x-www-browser passed over: no window system",
                  "browser www-browser passed over: a console program, and no terminal to run "
                  "it in"}));
    EXPECT_FALSE(got("x-www-browser"));
    EXPECT_FALSE(got("www-browser"));

    // In a terminal, waited for: www-browser there.
    lt::RunOptions o = options(std::nullopt);
    o.env["SHELL"] = "/bin/sh";
    std::string command;
    for (const auto& word : lt::lanvo_argv({"/wait", url}))
        command += "'" + word + "' ";
    auto t = lt::run({"script", "-qec", command + "2>/dev/null", "/dev/null"}, o);
    EXPECT_EQ(t.exit_code, 4) << t.out;
    EXPECT_EQ(got("www-browser"), (Words{url}));
    EXPECT_FALSE(got("x-www-browser"));

    // In a terminal, not waited for: www-browser there too, in the
    // terminal's foreground, and lanvo stays until it ends and exits 0.
    std::filesystem::remove(dir_.at("rec-www-browser"));
    command.clear();
    for (const auto& word : lt::lanvo_argv({url}))
        command += "'" + word + "' ";
    auto unwaited = lt::run({"script", "-qec", command + "2>/dev/null", "/dev/null"}, o);
    EXPECT_EQ(unwaited.exit_code, 0) << unwaited.out;
    EXPECT_EQ(got("www-browser"), (Words{url}));
    EXPECT_FALSE(got("x-www-browser"));
}

// An HTML document and a file URL with no application go to the browser:
// the document by its path, the URL as it was given; a mailto URL with no
// handler stays the report that no application takes it.
TEST_F(Browser, HtmlDocumentsAndFileUrlsButNotMailto)
{
    auto doc = lt::run_lanvo({"/wait", "/unix", html_}, options("fb"));
    EXPECT_EQ(doc.exit_code, 4) << doc.out << doc.err;
    EXPECT_EQ(got("fb"), (Words{html_}));

    std::filesystem::remove(dir_.at("rec-fb"));
    std::string other = dir_.write("notes.zzlanvo", "x\n");
    auto file_url = lt::run_lanvo({"/wait", "file://" + other}, options("fb"));
    EXPECT_EQ(file_url.exit_code, 4) << file_url.out << file_url.err;
    EXPECT_EQ(got("fb"), (Words{"file://" + other}));

    // A document of another type with no application is reported.
    std::filesystem::remove(dir_.at("rec-fb"));
    auto plain = lt::run_lanvo({"/wait", "/unix", other}, options("fb"));
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_FALSE(got("fb"));

    auto mail = lt::run_lanvo({"/wait", "mailto:someone@example.org"}, options("fb"));
    EXPECT_EQ(mail.exit_code, 1);
    EXPECT_NE(mail.out.find("No application is associated with mailto:someone@example.org"),
              std::string::npos)
        << mail.out;
    EXPECT_FALSE(got("fb"));
    EXPECT_EQ(steps(mail.err), std::vector<std::string>{});
}

}  // namespace
