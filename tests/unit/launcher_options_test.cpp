// The launcher's option parser and parameter string, called in the test's
// own process: what each option leaves in the options record, and the
// quoting that the standard command-line splitting undoes. The runs that
// end in the usage text are end-to-end tests (options_test, messages_test).

#include <windows.h>
#include <hosted/cmdline.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lanvo.h"
#include "run.h"

namespace {

// Not a file anywhere: the search leaves it as the file to start.
const char16_t *const kMissing = u"Z:\\lanvo-test\\no\\such\\program";

// A null pointer turns into the text "(null)", so a field the parser left unset can be compared
// like any other and stays distinct from an empty string, which comes back as "".
std::u16string str(const WCHAR *s)
{
    return s ? std::u16string(s) : u"(null)";
}

// parse_command_line over "lanvo" and args, from a zeroed record.
void parse(std::vector<std::u16string> args)
{
    static std::vector<std::u16string> kept;  // the record points into them
    kept = std::move(args);
    // The program name goes in before any pointer is taken. Inserting shifts the strings, and a
    // short string holds its characters inside the object, so pointers collected earlier would no
    // longer match their arguments.
    kept.insert(kept.begin(), u"lanvo");
    static std::vector<WCHAR *> argv;
    argv.clear();
    for (auto& a : kept)
        argv.push_back(a.data());
    // The closing null is not part of the count passed below: for {"/min"} the count is 2 and the
    // array holds 3 pointers.
    argv.push_back(nullptr);
    // Without this, a title, machine or flag from the previous call could pass for a result of
    // this one. What the record points to lasts only until the next call, which replaces the kept
    // strings.
    memset(&opts, 0, sizeof(opts));
    parse_command_line((int)kept.size(), argv.data());
}

// One command line and the record it should leave. The defaults are what a lone operand gives, and
// rows are filled by position, so a row spells out its fields only up to the last one that
// differs: the "/b" row stops at 0 for creation_flags and inherits the rest.
struct OptionCase {
    const char *what;
    std::vector<std::u16string> args;
    DWORD creation_flags = CREATE_NEW_CONSOLE;
    ULONG mask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    int show = SW_SHOWNORMAL;
    USHORT machine = 0;
    // "(null)" expects a null pointer, while the empty params expects a real, empty string:
    // without arguments the parameters are still set.
    std::u16string title = u"(null)", dir = u"(null)", file = kMissing, params = u"";
};

TEST(LauncherOptions, EachOptionSetsItsFieldOfTheRecord)
{
    const std::u16string missing = kMissing;
    // Several rows prove a point by what stays at its default. After "/node /min /affinity /b" the
    // window state is still normal and CREATE_NEW_CONSOLE is still set, because "/min" and "/b"
    // were taken as values. In the "/exec" row the final "/min" follows the operand, so it lands
    // in the parameters and not in the window state.
    const OptionCase cases[] = {
        {"defaults", {missing}},
        {"/b drops the new console", {u"/b", missing}, 0},
        {"priorities and VDM bits add up",
         {u"/low", u"/normal", u"/high", u"/realtime", u"/abovenormal", u"/belownormal",
          u"/separate", u"/shared", missing},
         CREATE_NEW_CONSOLE | IDLE_PRIORITY_CLASS | NORMAL_PRIORITY_CLASS | HIGH_PRIORITY_CLASS |
             REALTIME_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS |
             CREATE_SEPARATE_WOW_VDM | CREATE_SHARED_WOW_VDM},
        {"the last window state counts",
         {u"/MIN", u"/max", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWMAXIMIZED},
        {"/max then /min",
         {u"/max", u"/Min", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWMINIMIZED},
        {"/w and /WAIT",
         {u"/w", u"/WAIT", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS},
        {"ignored options consume their argument",
         {u"/node", u"/min", u"/affinity", u"/b", u"/idle", u"/I", missing}},
        {"/machine, case ignored",
         {u"/machine", u"ARM64", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         IMAGE_FILE_MACHINE_ARM64},
        {"/machine x86",
         {u"/MACHINE", u"x86", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         IMAGE_FILE_MACHINE_I386},
        {"a dotless i folds to I, as the system's comparison folds it",
         {u"/m\u0131n", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWMINIMIZED},
        {"a long s folds to S", {u"/\u017fhared", u"/B", missing}, CREATE_SHARED_WOW_VDM},
        {"an option that takes a value, with a character that folds to a letter",
         {u"/mach\u0131ne", u"arm64", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         IMAGE_FILE_MACHINE_ARM64},
        {"every letter's case mixed",
         {u"/BeLoWnOrMaL", u"/aBoVeNoRmAl", u"/ReAlTiMe", u"/mAcHiNe", u"aRm", missing},
         CREATE_NEW_CONSOLE | BELOW_NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS |
             REALTIME_PRIORITY_CLASS,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         IMAGE_FILE_MACHINE_ARMNT},
        {"the title loses every quotation mark",
         {u"\"My \"big\" title", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         0,
         u"My big title"},
        {"a second quoted argument is the operand",
         {u"\"t\"", u"\"x\"", u"a"},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         0,
         u"t",
         u"(null)",
         u"\"x\"",
         u"a"},
        {"/d with the path attached",
         {u"/dZ:\\work", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         0,
         u"(null)",
         u"Z:\\work"},
        {"/d takes the next argument whatever it is",
         {u"/D", u"/min", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         0,
         u"(null)",
         u"/min"},
        {"/dir is the directory \"ir\"",
         {u"/dir", missing},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         0,
         u"(null)",
         u"ir"},
        {"/exec replaces the flags and the mask",
         {u"/b", u"/wait", u"/exec", missing, u"/min"},
         0,
         SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS,
         SW_SHOWNORMAL,
         0,
         u"(null)",
         u"(null)",
         kMissing,
         u"/min"},
        {"arguments after the operand are the program's",
         {missing, u"/min", u"a b", u""},
         CREATE_NEW_CONSOLE,
         SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC,
         SW_SHOWNORMAL,
         0,
         u"(null)",
         u"(null)",
         kMissing,
         u"/min \"a b\" \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        parse(c.args);
        // The record was zeroed before the call, so a correct size can only come from the parser.
        EXPECT_EQ(opts.sei.cbSize, sizeof(opts.sei));
        EXPECT_EQ(str(opts.sei.lpVerb), u"open");
        EXPECT_EQ(opts.creation_flags, c.creation_flags);
        EXPECT_EQ(opts.sei.fMask, c.mask);
        EXPECT_EQ(opts.sei.nShow, c.show);
        EXPECT_EQ(opts.machine, c.machine);
        EXPECT_EQ(lt::printable(str(opts.title)), lt::printable(c.title));
        EXPECT_EQ(lt::printable(str(opts.sei.lpDirectory)), lt::printable(c.dir));
        EXPECT_EQ(lt::printable(str(opts.sei.lpFile)), lt::printable(c.file));
        EXPECT_EQ(lt::printable(str(opts.sei.lpParameters)), lt::printable(c.params));
        // None of the rows uses /progIDOpen, so the class must stay null throughout.
        EXPECT_EQ(opts.sei.lpClass, nullptr);
    }
}

// The operand here is a Unix path to a file that exists, unlike kMissing, so the parser rewrites
// it as a DOS path and also fills in the directory.
TEST(LauncherOptions, ProgIdOpenNamesTheClassAndTranslatesTheOperand)
{
    lt::TempDir dir;
    std::string doc = dir.write("doc.txt", "x");
    // Widens byte by byte, which is right only while the temporary path is plain ASCII.
    std::u16string unix_name(doc.begin(), doc.end());
    parse({u"/progIDOpen", u"App.Doc", unix_name, u"arg"});
    EXPECT_EQ(str(opts.sei.lpClass), u"App.Doc");
    // The translation clears SEE_MASK_FLAG_NO_UI.
    EXPECT_EQ(opts.sei.fMask, (ULONG)(SEE_MASK_NOASYNC | SEE_MASK_CLASSNAME));
    std::u16string dos = lt::dos_path_u16(doc);
    EXPECT_EQ(lt::printable(str(opts.sei.lpFile)), lt::printable(dos));
    // The expected directory is the translated file name cut before its last backslash, so it
    // carries no trailing one.
    EXPECT_EQ(lt::printable(str(opts.sei.lpDirectory)),
              lt::printable(dos.substr(0, dos.rfind(u'\\'))));
    EXPECT_EQ(str(opts.sei.lpParameters), u"arg");
}

TEST(LauncherOptions, WithoutAnOperandTheFileIsCmdExe)
{
    // Three ways to have no operand: nothing at all, an ordinary option alone, and /exec, which
    // replaces the flags and the mask.
    for (const auto& args : std::vector<std::vector<std::u16string>>{{}, {u"/min"}, {u"/exec"}}) {
        parse(args);
        EXPECT_EQ(str(opts.sei.lpParameters), u"");
        // Searched, and left as it is unless found.
        std::u16string file = str(opts.sei.lpFile);
        // The search may put a folder in front, so only the last seven characters, the length of
        // "cmd.exe", are compared. The name must be at least that long, or substr throws.
        EXPECT_EQ(file.substr(file.size() - 7), u"cmd.exe");
    }
}

// Checks the exact text and then the round trip. Only an empty argument or one with a blank gets
// surrounding quotes. Backslashes are doubled only before a quotation mark or the closing quote:
// x\"y has its one backslash doubled and another added for the mark, giving x\\\"y, while
// back\slash stays as it is.
TEST(LauncherParameters, QuotedSoThatSplittingGivesTheArgumentsBack)
{
    const struct {
        std::vector<std::u16string> args;
        std::u16string expected;
    } cases[] = {
        {{}, u""},
        {{u"a"}, u"a"},
        {{u"a", u"b"}, u"a b"},
        {{u""}, u"\"\""},
        {{u"a b"}, u"\"a b\""},
        {{u"tab\there"}, u"\"tab\there\""},
        {{u"a\"b"}, u"a\\\"b"},
        {{u"x\\\"y"}, u"x\\\\\\\"y"},
        {{u"back\\slash"}, u"back\\slash"},
        {{u"a b\\"}, u"\"a b\\\\\""},
        {{u"a b\\\\"}, u"\"a b\\\\\\\\\""},
        {{u"say \"hi\""}, u"\"say \\\"hi\\\"\""},
        {{u"a", u"b c", u"", u"d"}, u"a \"b c\" \"\" d"},
    };
    for (const auto& c : cases) {
        // The case is const and the pointers are to writable characters, so they are taken from a
        // copy.
        std::vector<std::u16string> args = c.args;
        std::vector<WCHAR *> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // No count is passed to build_command_line, so this null is what ends the list. Unlike in
        // parse, there is no program name in front.
        argv.push_back(nullptr);
        WCHAR *line = build_command_line(argv.data());
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(lt::printable(line), lt::printable(c.expected));
        int n = 0;
        // The line holds arguments only, so the first one must be split by the same rules as the
        // rest, and the empty line of the first case must give a count of 0.
        WCHAR **back = host_split_arguments(line, &n);
        ASSERT_NE(back, nullptr);
        // Copies the strings out before the array and the line are freed.
        std::vector<std::u16string> split(back, back + n);
        EXPECT_EQ(split, c.args) << lt::printable(line);
        free(back);
        free(line);
    }
}

}  // namespace
