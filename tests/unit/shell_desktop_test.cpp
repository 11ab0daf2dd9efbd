// Desktop entries: the key-file syntax, value escapes, the Exec line
// (quoting, escapes, field codes, what makes it broken), lookup by
// desktop-file id, and what makes an entry usable.
#include <hosted/shell_desktop.h>
#include <hosted/shell_xdg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace {

using Argv = std::vector<std::string>;

// Copies the strings out before freeing the list, so a test can compare with an ordinary vector
// and has nothing left to release. A zeroed list gives an empty vector, because the range from
// null to null plus 0 is empty.
std::vector<std::string> take(shell_str_list *list)
{
    std::vector<std::string> out(list->items, list->items + list->count);
    shell_str_list_free(list);
    return out;
}

// nullopt: the line is refused with that error, and for a broken line the
// fault is at offset at.
struct ExecCase {
    // The line as the expander receives it, after C++ has resolved its own escapes. Offsets in at
    // count these characters, so \" in the source is one character.
    const char *exec;
    std::optional<Argv> argv;
    // Read only for refused lines. Each such row sets it, so the default never takes part in a
    // comparison.
    int at = -1;
    DWORD error = ERROR_INVALID_DATA;
};

// The blank is deliberate: an expansion that split on blanks after inserting the path would give
// two arguments and fail the comparison.
const char *const kFile = "/home/u/a b.pdf";

// Most faults are reported where they begin: in viewer "unterminated the program takes offsets 0
// to 5, the blank 6, and the open quote is at 7. A program word that is empty or holds the
// document is reported at its end instead: 2 for a lone %f, 4 for x%uy. An empty or blank line is
// reported at its length, so three blanks give 3.
const ExecCase exec_cases[] = {
    {"viewer %f", Argv{"viewer", kFile}},
    {"viewer %F", Argv{"viewer", kFile}},
    {"viewer %u", Argv{"viewer", kFile}},
    {"viewer %U --new", Argv{"viewer", kFile, "--new"}},
    {"viewer", Argv{"viewer", kFile}},  // no file code: the document goes last
    {"viewer --open=%f", Argv{"viewer", std::string("--open=") + kFile}},
    {"  viewer\t\t-x   %f  ", Argv{"viewer", "-x", kFile}},
    {"viewer 100%% %f", Argv{"viewer", "100%", kFile}},
    {"viewer %i %f", Argv{"viewer", "--icon", "viewer-icon", kFile}},
    {"viewer %c %f", Argv{"viewer", "Viewer Name", kFile}},
    {"viewer %k %f", Argv{"viewer", "/apps/viewer.desktop", kFile}},
    {"viewer %d %D %n %N %v %m %f", Argv{"viewer", kFile}},  // deprecated: gone
    {"viewer -x%d %f", Argv{"viewer", "-x", kFile}},
    // Double quotes.
    {"\"/opt/my viewer/bin\" %f", Argv{"/opt/my viewer/bin", kFile}},
    {"viewer \"a b\" %f", Argv{"viewer", "a b", kFile}},
    {"viewer \"\" %f", Argv{"viewer", "", kFile}},
    {"viewer \"say \\\"hi\\\"\" %f", Argv{"viewer", "say \"hi\"", kFile}},
    {"viewer \"\\$HOME \\`x\\` \\\\\" %f", Argv{"viewer", "$HOME `x` \\", kFile}},
    {"viewer \"50%%\" %f", Argv{"viewer", "50%", kFile}},
    {"viewer a\"b c\"d %f", Argv{"viewer", "ab cd", kFile}},
    {"viewer \"bad \\q escape\" %f", Argv{"viewer", "bad \\q escape", kFile}},
    {"viewer \"a 'b' c\" %u", Argv{"viewer", "a 'b' c", kFile}},
    {"viewer \"joined\\\nline\" %f", Argv{"viewer", "joinedline", kFile}},
    // Single quotes.
    {"viewer 'single quoted' %f", Argv{"viewer", "single quoted", kFile}},
    {"'/opt/my app/bin' %f", Argv{"/opt/my app/bin", kFile}},
    {"viewer 'a \"b\" \\ c $d `e`' %f", Argv{"viewer", "a \"b\" \\ c $d `e`", kFile}},
    {"viewer 'it'\\''s' %f", Argv{"viewer", "it's", kFile}},
    {"viewer '' %f", Argv{"viewer", "", kFile}},
    {"sh -c 'exec cat \"$1\"' sh %f", Argv{"sh", "-c", "exec cat \"$1\"", "sh", kFile}},
    {"sh -c 'echo 100%%' x", Argv{"sh", "-c", "echo 100%", "x", kFile}},
    // Backslashes outside quotes.
    {"viewer a\\ b %f", Argv{"viewer", "a b", kFile}},
    {"viewer \\\"x\\\" \\'y\\' %f", Argv{"viewer", "\"x\"", "'y'", kFile}},
    {"viewer \\%f", Argv{"viewer", "%f", kFile}},  // an ordinary '%': no field code
    {"viewer \\\n%f", Argv{"viewer", kFile}},
    // Nothing else is special: no shell reads any of it.
    {"viewer \"\\$HOME\" '$HOME' $HOME %f", Argv{"viewer", "$HOME", "$HOME", "$HOME", kFile}},
    {"viewer `id` %f", Argv{"viewer", "`id`", kFile}},
    {"viewer ; | > < & * ? # ( ) ~ %f",
     Argv{"viewer", ";", "|", ">", "<", "&", "*", "?", "#", "(", ")", "~", kFile}},
    {"viewer %f # not a comment", Argv{"viewer", kFile, "#", "not", "a", "comment"}},
    // Broken lines, and where.
    {"viewer \"unterminated", std::nullopt, 7},
    {"viewer \"ends in backslash\\", std::nullopt, 7},
    {"viewer 'unterminated", std::nullopt, 7},
    {"viewer 'unterminated %f", std::nullopt, 21},  // the first fault counts
    {"viewer \"%f\"", std::nullopt, 8},             // a field code inside quotes
    {"sh -c \"cat %f\"", std::nullopt, 11},
    {"sh -c 'cat %f'", std::nullopt, 11},
    {"viewer --file='%u'", std::nullopt, 15},
    {"viewer %F '%U'", std::nullopt, 11},
    {"viewer \\", std::nullopt, 7},
    {"viewer %x", std::nullopt, 7},  // unknown code
    {"viewer %", std::nullopt, 7},
    {"viewer %f %u", std::nullopt, 10},  // two file codes
    {"viewer %f %f", std::nullopt, 10},
    {"viewer --x%i", std::nullopt, 10},  // %i inside a word
    {"viewer %i--x", std::nullopt, 7},
    {"%f", std::nullopt, 2},  // the document as the program
    {"%i viewer", std::nullopt, 0},
    {"x%uy", std::nullopt, 4},
    {"\"\" %f", std::nullopt, 2},
    {"'' %f", std::nullopt, 2},
    {"", std::nullopt, 0},
    {"   ", std::nullopt, 3},
};

// Gives the test below one run per row of exec_cases, so a failing line is reported without
// stopping the others.
class ExecExpand : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecExpand, SplitsQuotesAndExpandsIntoOneArgumentPerWord)
{
    const ExecCase& c = GetParam();
    // Zeroing leaves url null, so %u and %U in the table have only the file to work from.
    shell_exec_document doc = {};
    doc.file = kFile;
    doc.name = "Viewer Name";
    doc.icon = "viewer-icon";
    doc.entry_path = "/apps/viewer.desktop";
    shell_str_list argv = {};
    // Both start values are ones a reported fault cannot have, so a refusal that fails to fill in
    // the struct fails the checks on at and what.
    shell_exec_fault fault = {(size_t)-1, nullptr};
    DWORD err = shell_exec_expand(c.exec, &doc, &argv, &fault);
    // Taken before the result is examined, so the list is freed on success and on refusal alike.
    // It starts zeroed, which keeps this valid when nothing was added.
    Argv got = take(&argv);
    if (c.argv) {
        // The text may still be null here, and streaming a null char pointer is undefined, hence
        // the fallback to an empty string.
        EXPECT_EQ(err, 0u) << c.exec << ": " << (fault.what ? fault.what : "");
        EXPECT_EQ(got, *c.argv) << c.exec;
    } else {
        EXPECT_EQ(err, c.error) << c.exec;
        // An offset means something only for a malformed line. A row expecting another error would
        // be checked on the code alone.
        if (c.error == ERROR_INVALID_DATA) {
            EXPECT_EQ(fault.at, (size_t)c.at) << c.exec << ": " << (fault.what ? fault.what : "");
            EXPECT_NE(fault.what, nullptr) << c.exec;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecExpand, ::testing::ValuesIn(exec_cases));

// Shortens the calls below, which vary the document and don't look at the fault position; the null
// last argument says so. The error goes out through err, which is set before the function returns
// and so can be checked in the next statement.
Argv expand(const char *exec, const shell_exec_document& doc, DWORD *err)
{
    shell_str_list argv = {};
    *err = shell_exec_expand(exec, &doc, &argv, nullptr);
    return take(&argv);
}

TEST(ExecExpandDocuments, UrlsGoOnlyToUrlCodesAndNoDocumentLeavesNoArgument)
{
    // Only url is set and file stays null, the reverse of the table cases.
    shell_exec_document url = {};
    url.url = "https://example.org/x?a=1&b=2";
    DWORD err;
    // The parentheses around Argv{...} are needed: the preprocessor doesn't treat braces as
    // grouping, so the comma inside would split the macro's arguments.
    EXPECT_EQ(expand("browser %u", url, &err), (Argv{"browser", url.url}));
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(expand("browser", url, &err), (Argv{"browser", url.url}));
    EXPECT_EQ(err, 0u);
    // %f asks for a local file and a URL is not one. The line itself is well formed, so the error
    // differs from the one for broken syntax, and the returned arguments are ignored.
    expand("viewer %f", url, &err);
    EXPECT_EQ(err, (DWORD)ERROR_NOT_SUPPORTED);

    shell_exec_document none = {};
    // With nothing to insert, the word holding %f disappears altogether; an empty string in its
    // place would reach the program as an argument.
    EXPECT_EQ(expand("viewer %f --x", none, &err), (Argv{"viewer", "--x"}));
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(expand("viewer %i", none, &err), (Argv{"viewer"}));  // no icon: no arguments
    EXPECT_EQ(err, 0u);
}

TEST(ExecExpandDocuments, HostileNamesStayOneArgument)
{
    // Each name would change meaning if it were read again after insertion: by a shell, by the
    // quote rules, as UTF-8, or as field codes. The last one shows that inserted text is not
    // scanned for %f or %u.
    const char *names[] = {"/t/$(touch pwned)", "/t/`touch pwned`", "/t/a;b",      "/t/-rf",
                           "/t/\"q\" 'q'",      "/t/line\nbreak",   "/t/\xff\xfe", "/t/%f %u"};
    for (const char *name : names) {
        shell_exec_document doc = {};
        doc.file = name;
        DWORD err;
        // --x stands before the document, so a name such as /t/a;b must come out as exactly the
        // third and last argument, byte for byte.
        EXPECT_EQ(expand("viewer --x %f", doc, &err), (Argv{"viewer", "--x", name})) << name;
        EXPECT_EQ(err, 0u);
    }
}

TEST(KeyFile, ParsesGroupsKeysAndBlanks)
{
    // The parser gets a heap copy it can modify and keep. The test never frees data itself;
    // shell_keyfile_free at the end is the only release.
    char *data = strdup("# comment\n"
                        "\n"
                        "[Desktop Entry]\n"
                        "Name = Viewer  \n"
                        "Name[de]=Betrachter\r\n"
                        "Exec=viewer %f\n"
                        "[Other Group]\n"
                        "Exec=other\n"
                        "Empty=\n");
    shell_keyfile kf;
    ASSERT_EQ(shell_keyfile_parse(data, &kf), 0u);
    // The blanks on both sides of the equals sign and at the end of the line are not part of the
    // key or value.
    EXPECT_STREQ(shell_keyfile_get(&kf, "Desktop Entry", "Name"), "Viewer");
    // The bracketed locale belongs to the key as stored, so a lookup must spell it out. The
    // carriage return of a CRLF line ending is dropped from the value.
    EXPECT_STREQ(shell_keyfile_get(&kf, "Desktop Entry", "Name[de]"), "Betrachter");
    EXPECT_STREQ(shell_keyfile_get(&kf, "Desktop Entry", "Exec"), "viewer %f");
    // Both groups define Exec, so this and the lookup above prove that groups are kept apart.
    EXPECT_STREQ(shell_keyfile_get(&kf, "Other Group", "Exec"), "other");
    // A key with an empty value gives an empty string and an absent key gives null, so callers can
    // tell the two apart.
    EXPECT_STREQ(shell_keyfile_get(&kf, "Other Group", "Empty"), "");
    EXPECT_EQ(shell_keyfile_get(&kf, "Desktop Entry", "Missing"), nullptr);
    shell_keyfile_free(&kf);
}

TEST(KeyFile, RefusesMalformedFiles)
{
    // In order: a key before any group, a line without an equals sign, an unclosed header, text
    // after the closing bracket, an empty group name and an empty key. One bad line refuses the
    // whole file.
    const char *bad[] = {"Key=before any group\n[G]\n",
                         "[G]\njust words\n",
                         "[G\nA=b\n",
                         "[G]x\nA=b\n",
                         "[]\nA=b\n",
                         "[G]\n=value\n"};
    for (const char *text : bad) {
        shell_keyfile kf;
        EXPECT_EQ(shell_keyfile_parse(strdup(text), &kf), (DWORD)ERROR_INVALID_DATA) << text;
    }
}

TEST(KeyFile, ReadsAreBoundedAndRefuseNulBytes)
{
    lt::TempDir dir;
    // One byte over the limit, while the file named ok has exactly the limit: together they pin
    // the bound as inclusive.
    std::string big = dir.write("big", std::string(SHELL_MAX_FILE_SIZE + 1, 'a'));
    // The explicit length 10 counts the embedded NUL. Without it the string would end at that
    // byte, after 7 characters, and the file would hold nothing to refuse.
    std::string nul = dir.write("nul", std::string("[G]\nA=b\0c\n", 10));
    std::string ok = dir.write("ok", std::string(SHELL_MAX_FILE_SIZE, 'a'));
    char *data = nullptr;
    size_t size = 0;
    EXPECT_EQ(shell_read_file(big.c_str(), &data, &size), (DWORD)ERROR_INVALID_DATA);
    EXPECT_EQ(shell_read_file(nul.c_str(), &data, &size), (DWORD)ERROR_INVALID_DATA);
    // A directory is refused with its own error, distinct from a missing path and from
    // unacceptable content.
    EXPECT_EQ(shell_read_file(dir.path().c_str(), &data, &size), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(shell_read_file(dir.at("missing").c_str(), &data, &size),
              (DWORD)ERROR_FILE_NOT_FOUND);
    // An assertion, since the size check and the free below need a buffer that was really filled.
    // The caller owns that buffer.
    ASSERT_EQ(shell_read_file(ok.c_str(), &data, &size), 0u);
    EXPECT_EQ(size, (size_t)SHELL_MAX_FILE_SIZE);
    free(data);
}

TEST(KeyFile, UnescapesValuesAndLists)
{
    char out[64];
    shell_unescape_value("a\\sb\\tc\\nd\\re\\\\f", out, FALSE);
    EXPECT_STREQ(out, "a b\tc\nd\re\\f");
    // Escapes other than those for blank, tab, newline, carriage return and backslash keep their
    // backslash. The Exec quoting rules run on the result and still need to see \" and \$.
    shell_unescape_value("keep \\\" and \\$ and \\;", out, FALSE);
    EXPECT_STREQ(out, "keep \\\" and \\$ and \\;");
    shell_str_list items = {};
    // The blank after the first separator is trimmed, the empty item between two semicolons is
    // skipped, and an escaped semicolon belongs to its item. Five separators in the text, one of
    // them escaped, thus give three items.
    ASSERT_EQ(shell_split_list("a.desktop; b.desktop;;c\\;d.desktop;", &items), 0u);
    EXPECT_EQ(take(&items), (std::vector<std::string>{"a.desktop", "b.desktop", "c;d.desktop"}));
}

TEST(DesktopId, OnlyPlainDesktopNames)
{
    EXPECT_TRUE(shell_desktop_id_valid("org.example.Viewer.desktop"));
    EXPECT_TRUE(shell_desktop_id_valid("kde4-okular.desktop"));
    // The suffix alone names nothing, so something must come before it.
    EXPECT_FALSE(shell_desktop_id_valid(".desktop"));
    EXPECT_FALSE(shell_desktop_id_valid("viewer"));
    // An id is joined to directory names during lookup, so a slash or a leading dot is refused;
    // otherwise an id could lead out of the applications directory.
    EXPECT_FALSE(shell_desktop_id_valid("../../etc/x.desktop"));
    EXPECT_FALSE(shell_desktop_id_valid("a/b.desktop"));
    EXPECT_FALSE(shell_desktop_id_valid(".hidden.desktop"));
}

// Supplies a temporary tree with two data directories. GoogleTest builds a new fixture object for
// each test, so entries written by one are not seen by another.
class DesktopFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The order of insertion is the order of precedence: high is searched before low.
        for (const char *d : {"high", "low"})
            ASSERT_EQ(shell_str_list_add(&dirs_, dir_.at(d).c_str(), -1), 0u);
        dir_.mkdir("high/applications");
        dir_.mkdir("low/applications");
    }
    void TearDown() override { shell_str_list_free(&dirs_); }

    // Turns a lookup into one comparable string: the path below the temporary directory, or the
    // word error with the code. Expected values then don't depend on where the temporary directory
    // lies.
    std::string find(const char *id)
    {
        char *path = nullptr;
        DWORD err = shell_desktop_find(&dirs_, id, &path);
        if (err)
            return "error " + std::to_string(err);
        std::string out = path;
        free(path);
        // The extra 1 drops the slash after the directory name, so the result starts with high or
        // low.
        return out.substr(dir_.path().size() + 1);
    }

    lt::TempDir dir_;
    shell_str_list dirs_ = {};
};

// A dash in an id may stand for a directory separator. kde4-okular.desktop is found as
// kde4/okular.desktop, while in org-example-deep-name.desktop the first two dashes are separators
// and the third belongs to the file name.
TEST_F(DesktopFiles, FindsByIdWithTheDashRuleAndDirectoryOrder)
{
    dir_.write("low/applications/plain.desktop", "");
    dir_.write("high/applications/plain.desktop", "");
    dir_.write("low/applications/only-low.desktop", "");
    dir_.write("low/applications/kde4/okular.desktop", "");
    dir_.write("high/applications/org/example/deep-name.desktop", "");
    // Both directories hold this file, so the result shows which one wins.
    EXPECT_EQ(find("plain.desktop"), "high/applications/plain.desktop");
    EXPECT_EQ(find("only-low.desktop"), "low/applications/only-low.desktop");
    EXPECT_EQ(find("kde4-okular.desktop"), "low/applications/kde4/okular.desktop");
    EXPECT_EQ(find("org-example-deep-name.desktop"),
              "high/applications/org/example/deep-name.desktop");
    EXPECT_EQ(find("missing.desktop"), "error 2");
    // A directory of this name exists under low/applications, but without the .desktop suffix it
    // is not an entry. Code 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(find("kde4"), "error 2");
}

// One entry body, appended to a common group header, with the expected verdict. The reason is
// compared only when the entry is refused, so usable rows leave it at its default.
struct Usability {
    const char *body;
    bool usable;
    shell_pass why = SHELL_PASS_NOT_INSTALLED;  // when not usable
};

TEST_F(DesktopFiles, OnlyUsableEntriesGiveACommand)
{
    std::string script = dir_.script("bin/viewer", "exit 0\n");
    std::string bin = dir_.at("bin");
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // The script's directory goes first, so the bare name viewer resolves to it even if the
    // machine has a program of that name. The environment belongs to the whole process, hence the
    // saved value put back at the end.
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    const std::string head = "[Desktop Entry]\nName=V\n";
    // Kept in a named string because the last row stores only a pointer to its characters, which
    // must stay valid through the loop.
    const std::string absolute = "Type=Application\nExec=" + script + " %f\n";
    const Usability cases[] = {
        {"Type=Application\nExec=viewer %f\n", true},
        {"Type=Application\nExec="
         "\\s\\sviewer %f\n",
         true},  // escapes come first
        {"Type=Application\nExec=viewer %f\nTryExec=viewer\n", true},
        {"Type=Application\nExec=viewer %f\nTryExec=no-such-program-here\n", false,
         SHELL_PASS_TRY_EXEC_MISSING},
        {"Type=Application\nExec=viewer %f\nHidden=true\n", false, SHELL_PASS_HIDDEN},
        {"Type=Link\nExec=viewer %f\n", false, SHELL_PASS_NOT_APPLICATION},
        {"Exec=viewer %f\n", false, SHELL_PASS_NOT_APPLICATION},
        {"Type=Application\n", false, SHELL_PASS_NO_EXEC},
        {"Type=Application\nExec=\n", false, SHELL_PASS_NO_EXEC},
        {"Type=Application\nExec=viewer %z\n", false, SHELL_PASS_BROKEN_EXEC},
        {"Type=Application\nExec=viewer \"%f\n", false, SHELL_PASS_BROKEN_EXEC},
        {"Type=Application\nExec=no-such-program-here %f\n", false, SHELL_PASS_PROGRAM_MISSING},
        {"Type=Application\nExec=bin/viewer %f\n", false,
         SHELL_PASS_PROGRAM_MISSING},  // relative with a slash
        {absolute.c_str(), true},
    };
    int n = 0;
    for (const Usability& c : cases) {
        // The counter gives each row its own file: e0.desktop, e1.desktop and so on.
        std::string path = dir_.write("e" + std::to_string(n++) + ".desktop", head + c.body);
        shell_desktop_entry entry;
        ASSERT_EQ(shell_desktop_load(path.c_str(), &entry), 0u) << c.body;
        shell_exec_document doc = {};
        doc.file = "/d/x.pdf";
        shell_str_list argv = {};
        char *program = nullptr, *work_dir = nullptr;
        // Starts outside the expected reasons, so a refusal that leaves why untouched fails the
        // comparison below.
        shell_pass why = (shell_pass)-1;
        DWORD err = shell_desktop_command(&entry, &doc, &argv, &program, &work_dir, &why, nullptr);
        EXPECT_EQ(err == 0, c.usable) << c.body << shell_pass_text(why);
        if (err) {
            EXPECT_EQ(why, c.why) << c.body << shell_pass_text(why);
        } else {
            // The program comes back as a full path whether Exec gave the bare name or the
            // absolute one, so all usable rows expect the same script.
            EXPECT_EQ(std::string(program), script) << c.body;
            // All usable rows end in %f, which puts the document last. Wrapping it in std::string
            // compares text instead of pointers.
            EXPECT_EQ(argv.items[argv.count - 1], std::string("/d/x.pdf"));
        }
        // The cleanup runs for refused entries too. program and work_dir start as null, and free
        // ignores null.
        shell_str_list_free(&argv);
        free(program);
        free(work_dir);
        shell_desktop_free(&entry);
    }
    setenv("PATH", old_path.c_str(), 1);
}

// The first file is well-formed syntax but lacks the required group; the second has the group but
// a line without an equals sign. Loading reports both with the same error.
TEST_F(DesktopFiles, LoadRefusesFilesWithoutTheEntryGroup)
{
    std::string path = dir_.write("x.desktop", "[Something Else]\nExec=viewer\n");
    shell_desktop_entry entry;
    EXPECT_EQ(shell_desktop_load(path.c_str(), &entry), (DWORD)ERROR_INVALID_DATA);
    path = dir_.write("y.desktop", "[Desktop Entry]\nExec viewer\n");
    EXPECT_EQ(shell_desktop_load(path.c_str(), &entry), (DWORD)ERROR_INVALID_DATA);
}

TEST_F(DesktopFiles, NameFollowsTheMessageLocale)
{
    std::string path = dir_.write("n.desktop", "[Desktop Entry]\nName=Viewer\nName[de]=Betrachter\n"
                                               "Name[de_AT]=Anzeiger\n");
    shell_desktop_entry entry;
    ASSERT_EQ(shell_desktop_load(path.c_str(), &entry), 0u);
    // The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
    // decides, as it does for the platform's own messages.
    const std::optional<std::string> unset;
    // Traced examples: de_AT.UTF-8 loses its codeset and matches Name[de_AT]; de_CH has no entry
    // of its own and falls back to Name[de]; fr_FR matches neither and takes the plain Name. The
    // last row shows that an unmatched language does not pass the choice on to the next variable.
    struct {
        std::optional<std::string> lc_all, lc_messages, lang;
        const char *name;
    } cases[] = {
        {unset, unset, "de_AT.UTF-8", "Anzeiger"}, {unset, unset, "de_CH", "Betrachter"},
        {unset, unset, "fr_FR", "Viewer"},         {unset, unset, "C", "Viewer"},
        {unset, unset, unset, "Viewer"},           {unset, "de_AT", "fr_FR", "Anzeiger"},
        {"de_DE", "de_AT", "fr_FR", "Betrachter"}, {"", "", "de_AT", "Anzeiger"},
        {"C", "de_AT", "de_AT", "Viewer"},         {"fr_FR", unset, "de_AT", "Viewer"},
    };
    for (auto& c : cases) {
        // All three variables are set for each row, with nullopt for unset, so the locale of the
        // machine running the tests cannot influence the result.
        lt::ScopedEnv lc_all("LC_ALL", c.lc_all);
        lt::ScopedEnv lc_messages("LC_MESSAGES", c.lc_messages);
        lt::ScopedEnv lang("LANG", c.lang);
        char *name = nullptr;
        // The entry was loaded once, before the loop, so the locale has to be read at this call
        // and not at load time.
        EXPECT_EQ(shell_desktop_name(&entry, &name), 0u);
        // A dash marks an unset variable in the failure text, which keeps it distinct from one set
        // to an empty string.
        EXPECT_STREQ(name, c.name) << c.lc_all.value_or("-") << " " << c.lc_messages.value_or("-")
                                   << " " << c.lang.value_or("-");
        free(name);
    }
    shell_desktop_free(&entry);
}

}  // namespace

namespace {

// A Terminal=true entry: a window system gives it a terminal window;
// without one it needs lanvo's own terminal, waiting or not.
TEST(TerminalDecision, UsableWithAWindowOrInTheLaunchersOwnTerminal)
{
    struct Case {
        BOOL window, terminal, usable;
    };
    // All four combinations are listed; only the one with neither a window system nor a terminal
    // is refused.
    const Case cases[] = {
        {TRUE, FALSE, TRUE},
        {TRUE, TRUE, TRUE},
        {FALSE, TRUE, TRUE},
        {FALSE, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        const char *why = nullptr;
        EXPECT_EQ(shell_desktop_terminal_usable(c.window, c.terminal, &why), c.usable)
            << c.window << c.terminal;
        // The reason is compared only on refusal; for usable rows nothing is assumed about why.
        if (!c.usable) {
            EXPECT_STREQ(why, "Terminal=true without a terminal");
        }
    }
}

}  // namespace
