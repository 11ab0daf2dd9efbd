// Opening documents and URLs through the shell, end to end: the hosted lanvo
// runs with a private XDG configuration (a small MIME database, mimeapps.list
// files, desktop entries) whose applications are scripts that record their
// arguments and working directory. Each test checks which application ran,
// with exactly which arguments, and what lanvo reported.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "xdg_world.h"

namespace {

using lt::dos_path;
using xw::Args;
using xw::kAppExit;

// Both C globs are case-sensitive, as shared-mime-info writes them: a
// folded match of *.c would conflict with *.C as written.
const char *const kGlobs = "# weight:type:glob\n"
                           "50:application/pdf:*.pdf\n"
                           "50:image/png:*.png\n"
                           "50:text/x-csrc:*.c:cs\n"
                           "50:text/x-c++src:*.C:cs\n"
                           "50:application/gzip:*.gz\n"
                           "50:application/x-compressed-tar:*.tar.gz\n"
                           "50:application/x-special:*.special\n"
                           "50:text/markdown:*.md\n";

// A private desktop whose MIME database is the text files alone: globs, an
// alias and a subclass. work/ is a folder for documents and working
// directories.
class ShellOpen : public ::testing::Test, public xw::World {
  protected:
    // Runs before each test, so a test adds its desktop entries and lists on top of the same small
    // database. In the aliases line the alias comes first and the real type second. In the
    // subclasses line the child comes first and its parent second, so a *.special document can
    // fall back to an application for PDF.
    void SetUp() override
    {
        dir.mkdir("work");
        dir.write("ds/mime/globs2", kGlobs);
        dir.write("ds/mime/aliases", "application/x-pdf application/pdf\n");
        dir.write("ds/mime/subclasses", "application/x-special application/pdf\n");
    }
};

// Both entries declare application/pdf, so the type alone cannot decide and the user's
// mimeapps.list has to pick "other". The document is given as a bare name but must reach the
// application as the full path. The exit code is the application's own, which /wait passes on.
TEST_F(ShellOpen, ADocumentOpensInTheDefaultApplicationOfItsType)
{
    entry("dh", "viewer.desktop", "application/pdf;");
    entry("dh", "other.desktop", "application/pdf;image/png;");
    dir.write("ch/mimeapps.list", "[Default Applications]\napplication/pdf=other.desktop\n");
    std::string doc = dir.write("report.pdf", "%PDF-1.4\n");
    auto r = lt::run_lanvo({"/wait", "report.pdf"}, options());
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ran(), (std::vector<std::string>{"other"}));
    EXPECT_EQ(args_of("other"), (Args{"--open", doc}));
    EXPECT_EQ(cwd_of("other"), dir.path());
}

// Lanvo may end before the application has written its records, so the test first waits for the
// working directory record. Reading the arguments straight after that counts on the application
// recording them before its directory.
TEST_F(ShellOpen, WithoutWaitLanvoEndsAtOnceWithZero)
{
    entry("dh", "viewer.desktop", "application/pdf;");
    std::string doc = dir.write("report.pdf", "x");
    auto r = lt::run_lanvo({"report.pdf"}, options());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(lt::wait_for_file(dir.at("rec/viewer.cwd")));
    EXPECT_EQ(args_of("viewer"), (Args{"--open", doc}));
}

// One desktop entry to create. "where" is the key of the data directory ("dh" or "ds"), "mime" is
// the semicolon-ended type list, and "extra" holds whole lines for the entry, each with its own
// newline. When "exec" is left out, the application is expected to be started with "--open" and
// the document.
struct Entry {
    std::string where, id, mime, extra;
    std::string exec = {};
};
// A file written as it stands, with its path relative to the test's directory. It serves for
// lists, caches and entries that must be malformed or incomplete.
struct File {
    std::string path, content;
};
// One configuration and the single application it must lead to. The cases are filled in by
// position, so one that sets "content" has to give "desktop" as well, even if it is empty.
struct AssocCase {
    std::string label;
    std::vector<Entry> entries;
    std::vector<File> files;
    std::string document;
    std::string expect;  // the application that must run, alone
    // The current desktop as a colon-separated list of names. "GNOME:KDE" makes kde-mimeapps.list
    // count, while "GNOME" alone leaves it unread.
    std::string desktop = "";
    // The content decides the type when no glob matches the name, as with *.unknownsuffix. The
    // default "x" is enough for documents that are typed by name.
    std::string content = "x";
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// AssocCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const AssocCase& c, std::ostream *os)
{
    *os << c.label;
}

// ShellOpen already brings in ::testing::Test, so just the parameter interface is added here.
// SetUp of ShellOpen therefore also runs for each case.
class Associations : public ShellOpen, public ::testing::WithParamInterface<AssocCase> {};

// Entries are written first, then the loose files, then the document, and lanvo is started once
// all are in place. The document is passed by its relative name and expected back as a full path.
TEST_P(Associations, TheExpectedApplicationRunsAloneWithTheDocument)
{
    const AssocCase& c = GetParam();
    for (const Entry& e : c.entries)
        entry(e.where, e.id, e.mime, e.extra, e.exec);
    for (const File& f : c.files)
        dir.write(f.path, f.content);
    std::string doc = dir.write(c.document, c.content);
    auto r = lt::run_lanvo({"/wait", c.document}, options(c.desktop));
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    // The check on the list of runs is fatal because the next line reads the record of the
    // expected application, which need not exist if another one ran. Comparing the whole list also
    // catches a second application started by mistake.
    ASSERT_EQ(ran(), (std::vector<std::string>{c.expect})) << r.out;
    EXPECT_EQ(args_of(c.expect), (Args{"--open", doc}));
}

// The trailing semicolon ends the list, as desktop entries write the MimeType key. This makes the
// constant fit for entries but not for a key in mimeapps.list, where the bare type is written.
const char *const kPdf = "application/pdf;";

// Many cases plant aaa.desktop, first by name, as a decoy: when viewer or zzz runs instead, the
// rule under test decided and not the order of names. In the malformed list the line "nonsense"
// discards the whole file, including its valid default aaa, so the next list's zzz wins. The
// binary content is given a length of 6 (one byte, "ELF", a zero and a one) because the string
// would otherwise stop at the zero after 4. Its literal is split after \x7f since E is a hex digit
// and would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Associations,
    ::testing::Values(
        AssocCase{
            "first installed usable default",
            {{"dh", "broken.desktop", kPdf, "", "broken %z"},
             {"dh", "viewer.desktop", kPdf, ""},
             {"dh", "aaa.desktop", kPdf, ""}},
            {{"ch/mimeapps.list",
              "[Default "
              "Applications]\napplication/pdf=missing.desktop;broken.desktop;viewer.desktop\n"}},
            "a.pdf",
            "viewer"},
        AssocCase{
            "a less important list's default",
            {{"dh", "viewer.desktop", kPdf, ""}, {"ds", "aaa.desktop", kPdf, ""}},
            {{"ch/mimeapps.list", "[Default Applications]\napplication/pdf=missing.desktop\n"},
             {"ds/applications/mimeapps.list",
              "[Default Applications]\napplication/pdf=viewer.desktop\n"}},
            "a.pdf",
            "viewer"},
        AssocCase{
            "an alias as the key",
            {{"dh", "aaa.desktop", kPdf, ""}, {"dh", "viewer.desktop", "image/png;", ""}},
            {{"cs/mimeapps.list", "[Default Applications]\napplication/x-pdf=viewer.desktop\n"}},
            "a.pdf",
            "viewer"},
        AssocCase{"added association before declared ones",
                  {{"dh", "aaa.desktop", kPdf, ""}, {"dh", "viewer.desktop", "image/png;", ""}},
                  {{"ch/mimeapps.list", "[Added Associations]\napplication/pdf=viewer.desktop;\n"}},
                  "a.pdf",
                  "viewer"},
        AssocCase{"removed association",
                  {{"dh", "aaa.desktop", kPdf, ""}, {"dh", "zzz.desktop", kPdf, ""}},
                  {{"ch/mimeapps.list", "[Removed Associations]\napplication/pdf=aaa.desktop\n"}},
                  "a.pdf",
                  "zzz"},
        AssocCase{"removal reaches a less important default",
                  {{"dh", "aaa.desktop", kPdf, ""}, {"dh", "zzz.desktop", kPdf, ""}},
                  {{"ch/mimeapps.list", "[Removed Associations]\napplication/pdf=aaa.desktop\n"},
                   {"cs/mimeapps.list", "[Default Applications]\napplication/pdf=aaa.desktop\n"}},
                  "a.pdf",
                  "zzz"},
        AssocCase{
            "desktop-specific list",
            {{"dh", "kdeapp.desktop", kPdf, ""}, {"dh", "generic.desktop", kPdf, ""}},
            {{"ch/kde-mimeapps.list", "[Default Applications]\napplication/pdf=kdeapp.desktop\n"},
             {"ch/mimeapps.list", "[Default Applications]\napplication/pdf=generic.desktop\n"}},
            "a.pdf",
            "kdeapp",
            "GNOME:KDE"},
        AssocCase{
            "another desktop's list is not read",
            {{"dh", "kdeapp.desktop", kPdf, ""}, {"dh", "generic.desktop", kPdf, ""}},
            {{"ch/kde-mimeapps.list", "[Default Applications]\napplication/pdf=kdeapp.desktop\n"},
             {"ch/mimeapps.list", "[Default Applications]\napplication/pdf=generic.desktop\n"}},
            "a.pdf",
            "generic",
            "GNOME"},
        AssocCase{"malformed list passed over",
                  {{"dh", "aaa.desktop", kPdf, ""}, {"dh", "zzz.desktop", kPdf, ""}},
                  {{"ch/mimeapps.list",
                    "[Default Applications]\napplication/pdf=aaa.desktop\nnonsense\n"},
                   {"cs/mimeapps.list", "[Default Applications]\napplication/pdf=zzz.desktop\n"}},
                  "a.pdf",
                  "zzz"},
        AssocCase{
            "explicit parent type", {{"dh", "viewer.desktop", kPdf, ""}}, {}, "a.special", "viewer"},
        AssocCase{"text types are text/plain",
                  {{"dh", "editor.desktop", "text/plain;", ""}, {"dh", "viewer.desktop", kPdf, ""}},
                  {},
                  "notes.md",
                  "editor"},
        AssocCase{"everything is application/octet-stream",
                  {{"dh", "hexer.desktop", "application/octet-stream;", ""}},
                  {},
                  "a.gz",
                  "hexer"},
        AssocCase{"no glob, text content",
                  {{"dh", "editor.desktop", "text/plain;", ""},
                   {"dh", "hexer.desktop", "application/octet-stream;", ""}},
                  {},
                  "README.unknownsuffix",
                  "editor",
                  "",
                  "plain words\n"},
        AssocCase{"no glob, binary content",
                  {{"dh", "editor.desktop", "text/plain;", ""},
                   {"dh", "hexer.desktop", "application/octet-stream;", ""}},
                  {},
                  "blob.unknownsuffix",
                  "hexer",
                  "",
                  std::string("\x7f"
                              "ELF\0\1",
                              6)},
        AssocCase{"longest of equal-weight globs",
                  {{"dh", "gz.desktop", "application/gzip;", ""},
                   {"dh", "tar.desktop", "application/x-compressed-tar;", ""}},
                  {},
                  "a.tar.gz",
                  "tar"},
        AssocCase{
            "case-sensitive glob",
            {{"dh", "c.desktop", "text/x-csrc;", ""}, {"dh", "cpp.desktop", "text/x-c++src;", ""}},
            {},
            "main.C",
            "cpp"},
        AssocCase{
            "case-insensitive glob",
            {{"dh", "c.desktop", "text/x-csrc;", ""}, {"dh", "cpp.desktop", "text/x-c++src;", ""}},
            {},
            "MAIN.c",
            "c"},
        AssocCase{"case ignored for a plain glob",
                  {{"dh", "png.desktop", "image/png;", ""}},
                  {},
                  "PHOTO.PNG",
                  "png"},
        AssocCase{"Hidden deletes the entry",
                  {{"dh", "viewer.desktop", kPdf, "Hidden=true\n"},
                   {"ds", "viewer.desktop", kPdf, ""},
                   {"ds", "zzz.desktop", kPdf, ""}},
                  {},
                  "a.pdf",
                  "zzz"},
        AssocCase{"missing TryExec",
                  {{"dh", "aaa.desktop", kPdf, "TryExec=/no/such/program\n"},
                   {"dh", "zzz.desktop", kPdf, ""}},
                  {},
                  "a.pdf",
                  "zzz"},
        AssocCase{"entry without Exec",
                  {{"dh", "zzz.desktop", kPdf, ""}},
                  {{"dh/applications/aaa.desktop",
                    "[Desktop Entry]\nType=Application\nName=aaa\nMimeType=application/pdf;\n"}},
                  "a.pdf",
                  "zzz"},
        AssocCase{"mimeinfo.cache order",
                  {{"ds", "aaa.desktop", kPdf, ""}, {"ds", "zzz.desktop", kPdf, ""}},
                  {{"ds/applications/mimeinfo.cache",
                    "[MIME Cache]\napplication/pdf=zzz.desktop;aaa.desktop;\n"}},
                  "a.pdf",
                  "zzz"},
        AssocCase{
            "subdirectory entry by its id",
            {{"ds", "vendor/app.desktop", kPdf, ""}},
            {{"ch/mimeapps.list", "[Default Applications]\napplication/pdf=vendor-app.desktop\n"}},
            "a.pdf",
            "vendor-app"}),
    [](const ::testing::TestParamInfo<AssocCase>& case_info) {
        // GoogleTest accepts letters, digits and underscores in these names, and they must be
        // unique within the suite. "Hidden deletes the entry" becomes "Hidden_deletes_the_entry".
        // Two labels that differ just in punctuation would give the same name, so new labels must
        // differ in more than that.
        std::string name;
        // The cast below matters because isalnum is undefined for negative values, which a plain
        // char can hold.
        for (char c : case_info.param.label)
            name += std::isalnum((unsigned char)c) ? c : '_';
        return name;
    });

// The entry named on the command line declares no type at all, and another entry is the default
// for PNG, so it can be reached by its name alone. The name is accepted with and without the
// ".desktop" suffix.
TEST_F(ShellOpen, ProgIdOpenUsesTheNamedEntryWhateverTheDefault)
{
    entry("dh", "png.desktop", "image/png;");
    entry("dh", "org.example.Viewer.desktop", "");
    dir.write("ch/mimeapps.list", "[Default Applications]\nimage/png=png.desktop\n");
    std::string doc = dir.write("pictures/a.png", "x");
    for (const char *cls : {"org.example.Viewer", "org.example.Viewer.desktop"}) {
        // The records of the previous spelling are cleared, or they would satisfy the checks of
        // this one even if nothing ran.
        forget_runs();
        auto r = lt::run_lanvo({"/wait", "/progIDOpen", cls, doc}, options());
        EXPECT_EQ(r.exit_code, kAppExit) << cls << r.out << r.err;
        ASSERT_EQ(ran(), (std::vector<std::string>{"org.example.Viewer"})) << cls;
        EXPECT_EQ(args_of("org.example.Viewer"), (Args{"--open", doc}));
        EXPECT_EQ(cwd_of("org.example.Viewer"), dir.at("pictures"));  // the document's folder
    }
}

// Three ways to fail: a name with no entry, an entry whose Exec has an unclosed quote, and a name
// with a path in it. The last must not be resolved as a file, although png.desktop exists. The
// default for PNG must not step in either. The message shows the document in its DOS form.
TEST_F(ShellOpen, ProgIdOpenWithAClassThatNamesNoUsableEntryFails)
{
    entry("dh", "png.desktop", "image/png;");
    entry("dh", "broken.desktop", "image/png;", "", "broken \"unterminated %f");
    std::string doc = dir.write("a.png", "x");
    for (const char *cls : {"no.such.Class", "broken", "../png"}) {
        auto r = lt::run_lanvo({"/wait", "/progIDOpen", cls, doc}, options());
        EXPECT_EQ(r.exit_code, 1) << cls;
        EXPECT_NE(r.out.find("ShellExecuteEx failed: No application is associated with " +
                             dos_path(doc) + " for this operation."),
                  std::string::npos)
            << cls << ": " << r.out;
        EXPECT_EQ(ran(), std::vector<std::string>{}) << cls;
    }
}

// The PDF lies in docs while its entry's Path says work, so the two possible folders can be told
// apart. The PNG entry has no Path and falls back to the folder of its document.
TEST_F(ShellOpen, EntryPathIsTheWorkingDirectoryAndUnixNamesGiveTheDocumentsFolder)
{
    entry("dh", "viewer.desktop", kPdf, "Path=" + dir.at("work") + "\n");
    entry("dh", "png.desktop", "image/png;");
    std::string pdf = dir.write("docs/a.pdf", "x");
    std::string png = dir.write("docs/a.png", "x");
    auto r = lt::run_lanvo({"/wait", "/unix", pdf}, options());
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(cwd_of("viewer"), dir.at("work"));
    // No clearing of records is needed between the two runs, because each one is handled by a
    // different application with records of its own.
    r = lt::run_lanvo({"/wait", "/unix", png}, options());
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(cwd_of("png"), dir.at("docs"));
    EXPECT_EQ(args_of("png"), (Args{"--open", png}));
}

// The folder of a name directly under "/" is the root itself: the bare
// drive "Z:" would be the launcher's own directory.
TEST_F(ShellOpen, AUnixNameDirectlyUnderTheRootGetsTheRootAsItsFolder)
{
    // The test relies on /usr being a real directory of the machine, since it cannot create one
    // directly under the root. It is typed as inode/directory, so a folder opens through the same
    // lists as a file.
    entry("dh", "files.desktop", "inode/directory;");
    dir.write("ch/mimeapps.list", "[Default Applications]\ninode/directory=files.desktop\n");
    auto r = lt::run_lanvo({"/wait", "/unix", "/usr"}, options());
    EXPECT_EQ(r.exit_code, kAppExit) << r.out << r.err;
    EXPECT_EQ(args_of("files"), (Args{"--open", "/usr"}));
    EXPECT_EQ(cwd_of("files"), "/");
}

// The document and its application are both usable, so the folder given with /d is the one thing
// that can fail. The error must come before anything is started.
TEST_F(ShellOpen, AMissingWorkingDirectoryFails)
{
    entry("dh", "viewer.desktop", kPdf);
    dir.write("a.pdf", "x");
    auto r = lt::run_lanvo({"/wait", "/d", dir.at("no-such-dir"), "a.pdf"}, options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("ShellExecuteEx failed: The directory name is not valid."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ran(), std::vector<std::string>{});
}

// The first word of "exec" also serves as the name of the application, so it must match no other
// handler in the table with a different command.
struct UrlCase {
    std::string label, url, type, exec;
};

TEST_F(ShellOpen, UrlsOpenInTheirSchemeHandlerAsOneArgument)
{
    // The mailto address holds a space, a semicolon, an ampersand and a command substitution,
    // which would be split or run if the command passed through a shell. The upper-case scheme
    // must find the lower-case handler type while the URL itself reaches the handler unchanged.
    const UrlCase cases[] = {
        {"https", "https://example.org/x?a=1&b=2", "x-scheme-handler/https", "browser %u"},
        {"mailto", "mailto:someone@example.org?subject=a b;c&body=$(id)", "x-scheme-handler/mailto",
         "mailer --compose %U"},
        {"case of the scheme", "HTTPS://example.org/", "x-scheme-handler/https", "browser %u"},
    };
    for (const UrlCase& c : cases) {
        forget_runs();
        // Takes the text before the first space: "mailer --compose %U" has it at index 6, which
        // gives "mailer".
        std::string name = c.exec.substr(0, c.exec.find(' '));
        // A handler that takes only files comes first and is passed over.
        entry("dh", "aaa-files-only.desktop", c.type + ";", "", "aaa-files-only %f");
        entry("dh", name + ".desktop", c.type + ";", "", c.exec);
        auto r = lt::run_lanvo({"/wait", c.url}, options());
        EXPECT_EQ(r.exit_code, kAppExit) << c.label << r.out << r.err;
        ASSERT_EQ(ran(), (std::vector<std::string>{name})) << c.label;
        // An option written in Exec comes before the URL, so the mailer sees two arguments and the
        // browser one.
        Args expected =
            c.exec.find("--compose") != std::string::npos ? Args{"--compose", c.url} : Args{c.url};
        EXPECT_EQ(args_of(name), expected) << c.label;
    }
}

// A file URL names a file on this machine: one that is a program the user
// may run starts, anything else opens by its type, the content read from its
// start even after it was looked at for a program's header.
TEST_F(ShellOpen, AFileUrlStartsAProgramAndOpensAnythingElseByItsType)
{
    struct FileCase {
        const char *label;
        std::string path;
        const char *ran;
    };
    // Creates the executable bin/tool, the one case in which the file itself is started and no
    // desktop entry is used.
    program("tool");
    entry("dh", "viewer.desktop", "application/pdf;");
    entry("dh", "editor.desktop", "text/plain;");
    entry("dh", "folders.desktop", "inode/directory;");
    std::string pdf = dir.write("work/report.pdf", "%PDF-1.4\n");
    std::string exec_pdf = dir.write("work/run.pdf", "%PDF-1.4\n");
    std::string notes = dir.write("work/notes", "plain words\n");
    std::string script = dir.write("work/script", "#!/bin/sh\nexit 3\n");
    // Execute permission alone must not make a file a program. These two files get it but hold PDF
    // data and plain words, while the script has a proper first line but is not given the
    // permission. All three have to open in an application.
    ASSERT_EQ(chmod(exec_pdf.c_str(), 0755), 0);
    ASSERT_EQ(chmod(notes.c_str(), 0755), 0);
    const FileCase cases[] = {
        {"an executable script", dir.at("bin/tool"), "tool"},
        {"a document", pdf, "viewer"},
        {"an executable document", exec_pdf, "viewer"},
        {"an executable text without a suffix", notes, "editor"},
        {"a script that may not be run", script, "editor"},
        {"a folder", dir.at("work"), "folders"},
    };
    for (const FileCase& c : cases) {
        forget_runs();
        auto r = lt::run_lanvo({"/wait", "file://" + c.path}, options());
        EXPECT_EQ(r.exit_code, kAppExit) << c.label << r.out << r.err;
        ASSERT_EQ(ran(), (std::vector<std::string>{c.ran})) << c.label;
        // The program gets no arguments, which its printf records as one
        // empty one.
        Args expected = std::string(c.ran) == "tool" ? Args{""} : Args{"--open", c.path};
        EXPECT_EQ(args_of(c.ran), expected) << c.label;
    }
}

// An application for application/octet-stream is present because it takes files of other types as
// a last resort. A URL must not fall back to it. The message repeats the URL as given and not as a
// DOS path.
TEST_F(ShellOpen, AUrlWithoutAHandlerHasNoAssociation)
{
    entry("dh", "hexer.desktop", "application/octet-stream;");
    auto r = lt::run_lanvo({"/wait", "gopher://example.org/"}, options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("ShellExecuteEx failed: No application is associated with "
                         "gopher://example.org/ for this operation."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ran(), std::vector<std::string>{});
}

// With a terminal of its own and waiting for what it starts, lanvo runs a
// terminal application there.
TEST_F(ShellOpen, ATerminalApplicationRunsInLanvosOwnTerminal)
{
    entry("dh", "term.desktop", kPdf, "Terminal=true\n", "term-app %f");
    std::string rec = dir.at("rec/term-app");
    // This script replaces the usual recorder because it has to print to the terminal too. It ends
    // each argument with a zero byte, so that args_of can read the record and an argument may hold
    // spaces or newlines.
    dir.script("bin/term-app", "printf '%s\\0' \"$@\" > '" + rec +
                                   ".args'\n"
                                   "echo \"from the terminal application: $1\"\nexit 3\n");
    std::string doc = dir.write("a.pdf", "x");
    auto r = xw::run_lanvo_in_pty({"/wait", "a.pdf"}, options());
    EXPECT_FALSE(r.timed_out);
    // The 3 comes from the script's own last line, which shows that lanvo waited for it and passed
    // its code on.
    EXPECT_EQ(r.exit_code, 3);
    // The text is compared with a bare newline. A terminal normally sends a carriage return before
    // it, so this counts on run_lanvo_in_pty giving the output back without one.
    EXPECT_EQ(r.out, "from the terminal application: " + doc + "\n");
    EXPECT_EQ(args_of("term-app"), (Args{doc}));
}

// Each name opens as that one file in the application; nothing else runs.
TEST_F(ShellOpen, HostileFileNamesAreOneArgumentAndRunNothing)
{
    // A more preferred entry that would hand the name to a shell script: it is
    // passed over before anything of it runs.
    entry("dh", "shellish.desktop", kPdf, "",
          "sh -c \"touch " + dir.at("pwned-by-entry") + "; echo %f\"");
    entry("dh", "viewer.desktop", kPdf);
    // Names shellish.desktop first, so it is weighed for each document before viewer.desktop is
    // taken.
    dir.write("ch/mimeapps.list",
              "[Default Applications]\napplication/pdf=shellish.desktop;viewer.desktop\n");
    dir.mkdir("docs");
    // The names cover command substitution, separators, both kinds of quotes, a newline, leading
    // dashes that look like options, bytes that are not valid UTF-8, redirections and a variable.
    // "%f %u.pdf" checks that field codes inside a name are not expanded a second time.
    const std::string names[] = {
        "a b.pdf",           "$(touch pwned).pdf",
        "`touch pwned`.pdf", "a;touch pwned;.pdf",
        "say \"hi\".pdf",    "it's.pdf",
        "line\nbreak.pdf",   "-rf.pdf",
        "--help.pdf",        "\xff\xfe latin1 \xe9.pdf",
        "%f %u.pdf",         "a|b&c>d<e.pdf",
        "${HOME}.pdf",
    };
    for (const std::string& name : names) {
        forget_runs();
        std::string doc = dir.write("docs/" + name, "%PDF");
        // Each name goes in twice, as a full Unix path and as a bare name relative to docs. Both
        // must give the application the same full path.
        for (bool unix_name : {true, false}) {
            lt::RunOptions o = options();
            o.cwd = dir.at("docs");
            auto r = unix_name ? lt::run_lanvo({"/wait", "/unix", doc}, o)
                               : lt::run_lanvo({"/wait", name}, o);
            EXPECT_EQ(r.exit_code, kAppExit) << name << r.out << r.err;
            ASSERT_EQ(ran(), (std::vector<std::string>{"viewer"})) << name;
            EXPECT_EQ(args_of("viewer"), (Args{"--open", doc})) << name;
        }
        // A command hidden in a name would create "pwned" relative to the directory it ran in,
        // hence the look in both the test's directory and docs. The third file would come from the
        // shell command of shellish.desktop.
        for (const char *bad : {"pwned", "docs/pwned", "pwned-by-entry"})
            EXPECT_FALSE(std::filesystem::exists(dir.at(bad))) << name << ": " << bad;
    }
}

// The glob makes a.png an image, and the one installed application takes PDF. The expected text
// includes the newline, so nothing may follow the sentence on its line.
TEST_F(ShellOpen, AFileWithoutAssociationFails)
{
    entry("dh", "viewer.desktop", kPdf);
    std::string doc = dir.write("a.png", "x");
    auto r = lt::run_lanvo({"/wait", "a.png"}, options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("ShellExecuteEx failed: No application is associated with " +
                         dos_path(doc) + " for this operation.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ran(), std::vector<std::string>{});
}

// The two messages differ by what is missing: the file in a folder that exists, or the folder
// itself. A usable PDF application is installed, so the failure cannot be put down to a missing
// association.
TEST_F(ShellOpen, AMissingFileOrFolderFails)
{
    entry("dh", "viewer.desktop", kPdf);
    auto r = lt::run_lanvo({"/wait", "/unix", dir.at("missing.pdf")}, options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("ShellExecuteEx failed: The file " + dos_path(dir.at("missing.pdf")) +
                         " could not be found."),
              std::string::npos)
        << r.out;
    r = lt::run_lanvo({"/wait", "/unix", dir.at("no-folder/missing.pdf")}, options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("ShellExecuteEx failed: The path of " +
                         dos_path(dir.at("no-folder/missing.pdf")) + " could not be found."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ran(), std::vector<std::string>{});
}

TEST_F(ShellOpen, TheShellChannelTracesTheRequestAndTheChoice)
{
    // %z is not a field code of the desktop entry format, which makes this Exec unusable. The
    // entry gives the trace a rejected candidate to report before the chosen one.
    entry("dh", "broken.desktop", kPdf, "", "broken %z");
    entry("dh", "viewer.desktop", kPdf);
    std::string doc = dir.write("a.pdf", "x");
    lt::RunOptions o = options();
    o.env["VELKDEBUG"] = "+shell";
    auto r = lt::run_lanvo({"/wait", "a.pdf"}, o);
    EXPECT_EQ(r.exit_code, kAppExit);
    EXPECT_NE(r.err.find("document \"" + doc + "\" type \"application/pdf\" (by name)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\"broken.desktop\" passed over: broken Exec"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("application \"viewer.desktop\""), std::string::npos) << r.err;
    // Index 2 follows from the command: argv[0] is the program, argv[1] is "--open" and argv[2] is
    // the document.
    EXPECT_NE(r.err.find("argv[2] \"" + doc + "\""), std::string::npos) << r.err;
    // Off by default.
    r = lt::run_lanvo({"/wait", "a.pdf"}, options());
    EXPECT_EQ(r.err.find("shell:"), std::string::npos) << r.err;
}

// The same configurations through xdg-mime, where the two rule sets agree
// (xdg-mime does not read Added or Removed Associations).
TEST_F(ShellOpen, TheChoiceAgreesWithXdgMime)
{
    // The comparison needs the real tool, so the test is skipped and not failed on a machine
    // without it.
    if (access("/usr/bin/xdg-mime", X_OK) != 0)
        GTEST_SKIP() << "xdg-mime is not installed";
    struct Case {
        std::string list_path, list;
    };
    // The first case writes no list, which compares how both choose among entries that merely
    // declare the type. The others set a default at one level at a time.
    const Case cases[] = {
        {"", ""},
        {"ch/mimeapps.list", "[Default Applications]\napplication/pdf=bbb.desktop\n"},
        {"cs/mimeapps.list", "[Default Applications]\napplication/pdf=ccc.desktop\n"},
        {"ds/applications/mimeapps.list", "[Default Applications]\napplication/pdf=ccc.desktop\n"},
    };
    entry("ds", "aaa.desktop", kPdf);
    entry("dh", "bbb.desktop", kPdf);
    entry("ds", "ccc.desktop", kPdf);
    dir.write("a.pdf", "x");
    for (const Case& c : cases) {
        forget_runs();
        // A list left from an earlier case would still count: the one in ch names bbb and would
        // hide the default ccc that the next case puts in cs. Removing a file that does not exist
        // is no error here.
        for (const char *f :
             {"ch/mimeapps.list", "cs/mimeapps.list", "ds/applications/mimeapps.list"})
            std::filesystem::remove(dir.at(f));
        if (!c.list_path.empty())
            dir.write(c.list_path, c.list);
        // The tool gets the same options as lanvo, so that both look at the same private
        // configuration.
        auto q = lt::run({"/usr/bin/xdg-mime", "query", "default", "application/pdf"}, options());
        ASSERT_EQ(q.exit_code, 0) << q.err;
        // Keeps the first line without its newline. If the tool names no application the result is
        // empty, and the comparison below fails.
        std::string expected = q.out.substr(0, q.out.find('\n'));
        auto r = lt::run_lanvo({"/wait", "a.pdf"}, options());
        EXPECT_EQ(r.exit_code, kAppExit) << c.list_path;
        // Fatal, because the next line reads the first element of the list.
        ASSERT_EQ(ran().size(), 1u) << c.list_path;
        EXPECT_EQ(ran()[0] + ".desktop", expected) << c.list_path;
    }
}

}  // namespace
