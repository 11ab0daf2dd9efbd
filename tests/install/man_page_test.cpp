// The manual page lanvo(1): it formats without a warning, has the sections
// of a Debian manual page in their order, and names every option of the
// usage text and every debug channel that the sources declare.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace {

const std::string kPage = std::string(LANVO_BUILD_DIR) + "/doc/lanvo.1";

// The page as plain text, without overstriking, at 80 columns.
std::string rendered()
{
    auto r =
        lt::run({"groff", "-man", "-Tascii", "-P-c", "-P-b", "-P-o", "-P-u", "-rLL=80n", kPage});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// The text of one section: from its heading at the start of a line to the
// next heading.
std::string section(const std::string& text, const std::string& heading)
{
    auto at = text.find("\n" + heading + "\n");
    if (at == std::string::npos)
        return "";
    at += heading.size() + 2;
    static const std::regex next_heading("\n[A-Z][A-Z ]+\n");
    std::smatch m;
    std::string rest = text.substr(at);
    if (std::regex_search(rest, m, next_heading))
        return rest.substr(0, m.position(0) + 1);
    return rest;
}

// Whether word stands in text with no letter, digit or slash right after it.
bool names(const std::string& text, const std::string& word)
{
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        char next = at + word.size() < text.size() ? text[at + word.size()] : ' ';
        if (!isalnum((unsigned char)next) && next != '/')
            return true;
    }
    return false;
}

TEST(ManPage, FormatsWithoutWarnings)
{
    auto groff = lt::run({"groff", "-ww", "-z", "-man", "-Tutf8", kPage});
    EXPECT_EQ(groff.exit_code, 0);
    EXPECT_EQ(groff.err, "");
    for (const char *width : {"80", "60"}) {
        lt::RunOptions o;
        o.env["MANWIDTH"] = width;
        auto man = lt::run({"man", "--warnings", "-l", kPage}, o);
        EXPECT_EQ(man.exit_code, 0) << width;
        EXPECT_EQ(man.err, "") << width;
    }
    // The NAME line as whatis and apropos read it.
    auto lexgrog = lt::run({"lexgrog", kPage});
    EXPECT_EQ(lexgrog.exit_code, 0) << lexgrog.out << lexgrog.err;
    EXPECT_NE(lexgrog.out.find("\"lanvo - start a program"), std::string::npos) << lexgrog.out;
}

TEST(ManPage, SectionsOfADebianManualPageInOrder)
{
    std::string text = rendered();
    size_t last = 0;
    for (const char *heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "ENVIRONMENT", "FILES", "DIAGNOSTICS", "EXAMPLES", "SEE ALSO"}) {
        auto at = text.find("\n" + std::string(heading) + "\n");
        ASSERT_NE(at, std::string::npos) << heading;
        EXPECT_GT(at, last) << heading << " out of order";
        last = at;
    }
}

// Each option of the usage text, as lanvo /? prints it, is described under
// OPTIONS; so are the GNU-style ones.
TEST(ManPage, DescribesEveryOptionOfTheUsageText)
{
    auto usage = lt::run_lanvo({"/?"});
    ASSERT_EQ(usage.exit_code, 1);
    std::string options = section(rendered(), "OPTIONS");
    ASSERT_FALSE(options.empty());
    std::istringstream lines(usage.out.substr(usage.out.find("Options:\n") + 9));
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        std::string option = line.substr(0, line.find(' '));
        ++count;
        EXPECT_TRUE(names(options, option)) << option << " is not under OPTIONS";
    }
    EXPECT_EQ(count, 20) << "the usage text's option lines were not all read";
    for (const char *gnu : {"--help", "-h", "--version", "/w", "/separate", "/shared"})
        EXPECT_TRUE(names(options, gnu)) << gnu;
}

// Every channel declared in the launcher, its runtime and the platform has
// an entry of its own under DIAGNOSTICS.
TEST(ManPage, DocumentsEveryDebugChannelOfTheSources)
{
    std::set<std::string> channels;
    static const std::regex declaration(R"(VELK_(DEFAULT|DECLARE)_DEBUG_CHANNEL\((\w+)\))");
    for (const char *folder : {"programs", "dlls", "platform"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 std::string(LANVO_SOURCE_DIR) + "/" + folder)) {
            if (entry.path().extension() != ".cpp")
                continue;
            std::ifstream in(entry.path());
            std::stringstream source;
            source << in.rdbuf();
            std::string s = source.str();
            for (std::sregex_iterator m(s.begin(), s.end(), declaration), end; m != end; ++m)
                channels.insert((*m)[2]);
        }
    ASSERT_TRUE(channels.count("lanvo") && channels.count("process") && channels.count("shell"));

    std::string diagnostics = section(rendered(), "DIAGNOSTICS");
    // A tag stands at column 7, alone on its line or with its text from
    // column 14 on: "       lanvo  The launcher", "       job    Job objects".
    std::set<std::string> tags;
    std::istringstream lines(diagnostics);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 8 || line.compare(0, 7, "       ") != 0 || line[7] == ' ')
            continue;
        std::string tag;
        if (line.size() > 14 && line[13] == ' ' && line[14] != ' ')
            tag = line.substr(7, 6);
        else if (line.find("  ", 7) == std::string::npos || line.find_last_not_of(' ') < 14)
            tag = line.substr(7);
        else
            continue;
        tag = tag.substr(0, tag.find_last_not_of(' ') + 1);
        std::istringstream names(tag);
        for (std::string name; std::getline(names, name, ',');)
            tags.insert(name.substr(name.find_first_not_of(' ')));
    }
    for (const auto& channel : channels)
        EXPECT_TRUE(tags.count(channel))
            << "channel " << channel << " has no entry under DIAGNOSTICS";
}

}  // namespace
