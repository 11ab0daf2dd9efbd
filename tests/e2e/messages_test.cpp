// The launcher's messages as a user sees them: the usage text and the
// failure reports, byte for byte on standard output, in the language that
// the locale variables choose, with exit code 1 and a quiet standard error.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "run.h"

namespace {

// Runs the launcher as a separate process, once per table row and test, and compares its whole
// output with the constants below, so a changed word, space or line break in a text fails here. A
// row carries an environment and pointers to the expected texts; with_env turns the environment
// into run options, lt::run_lanvo starts the launcher, and the parameterized test body checks the
// result. Usage, launch failures and Unix name failures each have a suite of this shape, the last
// two sharing one row type. UsageBlock reads trace output as well, because standard output cannot
// tell the German block from the English one.
const std::string kEnglishUsage =
    "Start a program, or open a document in the program normally used for files\n"
    "with that suffix.\n"
    "Usage:\n"
    "lanvo [options] program_filename [...]\n"
    "lanvo [options] document_filename\n"
    "\n"
    "Options:\n"
    "\"title\"        Specifies the title of the child windows.\n"
    "/d directory   Start the program in the specified directory.\n"
    "/b             Don't create a new console for the program.\n"
    "/i             Start the program with fresh environment variables.\n"
    "/min           Start the program minimized.\n"
    "/max           Start the program maximized.\n"
    "/low           Start the program in the idle priority class.\n"
    "/normal        Start the program in the normal priority class.\n"
    "/high          Start the program in the high priority class.\n"
    "/realtime      Start the program in the realtime priority class.\n"
    "/abovenormal   Start the program in the abovenormal priority class.\n"
    "/belownormal   Start the program in the belownormal priority class.\n"
    "/node n        Start the program on the specified NUMA node.\n"
    "/affinity mask Start the program with the specified affinity mask.\n"
    "/machine arch  Force using a specific architecture (x86,arm,amd64,arm64).\n"
    "/wait          Wait for the program to finish, then exit with its exit code.\n"
    "/unix          Use a Unix filename and start the file like Windows Explorer.\n"
    "/exec          Exec the specified file (for internal Velk usage).\n"
    "/ProgIDOpen    Open a document using the specified progID.\n"
    "/?             Display this help and exit.\n";

// The synopsis lines, the option names and their argument names stay in English; only the headings
// and descriptions are translated. A description that needs a second line continues under column
// 15, where the descriptions start, so the spaces at the start of those lines are part of the
// expected bytes.
const std::string kDutchUsage =
    "Start een programma, of open een document in het programma dat gewoonlijk\n"
    "wordt gebruikt voor bestanden met die extensie.\n"
    "Gebruik:\n"
    "lanvo [options] program_filename [...]\n"
    "lanvo [options] document_filename\n"
    "\n"
    "Opties:\n"
    "\"title\"        Geeft de titel van de kindvensters op.\n"
    "/d directory   Start het programma in de opgegeven map.\n"
    "/b             Maak geen nieuwe console aan voor het programma.\n"
    "/i             Start het programma met nieuwe omgevingsvariabelen.\n"
    "/min           Start het programma geminimaliseerd.\n"
    "/max           Start het programma gemaximaliseerd.\n"
    "/low           Start het programma in de prioriteitsklasse idle (laagste\n"
    "               prioriteit).\n"
    "/normal        Start het programma in de prioriteitsklasse normal.\n"
    "/high          Start het programma in de prioriteitsklasse high.\n"
    "/realtime      Start het programma in de prioriteitsklasse realtime\n"
    "               (hoogste prioriteit).\n"
    "/abovenormal   Start het programma in de prioriteitsklasse abovenormal.\n"
    "/belownormal   Start het programma in de prioriteitsklasse belownormal.\n"
    "/node n        Start het programma op de opgegeven NUMA-node.\n"
    "/affinity mask Start het programma met het opgegeven affiniteitsmasker.\n"
    "/machine arch  Dwing het gebruik van een bepaalde architectuur af\n"
    "               (x86,arm,amd64,arm64).\n"
    "/wait          Wacht tot het programma klaar is en sluit dan af met de\n"
    "               afsluitcode van het programma.\n"
    "/unix          Gebruik een Unix-bestandsnaam en start het bestand zoals\n"
    "               Windows Verkenner dat doet.\n"
    "/exec          Voer het opgegeven bestand uit (voor intern gebruik door\n"
    "               Velk).\n"
    "/ProgIDOpen    Open een document met de opgegeven progID.\n"
    "/?             Toon deze hulptekst en sluit af.\n";

// Ends without a line feed because the report goes on in the same line: the launch tests append ":
// " and a system text.
const std::string kLaunchFailedEnglish =
    "Application could not be started, or no application associated with the specified file.\n"
    "ShellExecuteEx failed";
// Adjacent literals are joined with nothing between them, so the space that separates two words
// has to stand at the end of the first piece. The only line break in the output is the one after
// "zugeordnet.".
const std::string kLaunchFailedGerman =
    "Die Anwendung konnte nicht gestartet werden, oder der angegebenen Datei ist keine "
    "Anwendung zugeordnet.\n"
    "ShellExecuteEx ist fehlgeschlagen";
const std::string kLaunchFailedDutch =
    "De toepassing kon niet worden gestart, of er is geen toepassing gekoppeld aan het "
    "opgegeven bestand.\n"
    "ShellExecuteEx is mislukt";
// The accented letters are compared as the bytes they have in this source file, so the rows that
// use this text choose a UTF-8 locale.
const std::string kLaunchFailedFrench =
    "L'application n'a pas pu être démarrée, ou aucune application n'est associée au fichier "
    "spécifié.\n"
    "Échec de ShellExecuteEx";
const std::string kLaunchFailedJapanese =
    "アプリケーションを起動できないか、指定されたファイルに関連付けられたアプリケーションが"
    "ありません。\n"
    "ShellExecuteEx が失敗しました";

const std::string kUnixPathFailedEnglish =
    "Could not translate the specified Unix filename to a DOS filename.";
const std::string kUnixPathFailedFrench =
    "Impossible de convertir le nom de fichier Unix spécifié en nom de fichier DOS.";

// The platform's system texts in the report's language, with the DOS name as
// the insert: a file in a folder that does not exist has no path; a missing
// file in a folder that exists is not found.
struct SystemTexts {
    // A function rather than a prefix, because the place of the name depends on the language: in
    // the middle in German, at the very start in Japanese. The lambdas below capture nothing,
    // which is what lets them convert to plain function pointers. The text brings its own line
    // feed.
    std::string (*path_not_found)(const std::string& dos_name);
    std::string (*not_found)(const std::string& dos_name);
};

// The members are filled by position and have the same type, so swapped lambdas would still
// compile; the path text comes first, the file text second.
const SystemTexts kEnglishTexts = {
    [](const std::string& n) { return "The path of " + n + " could not be found.\n"; },
    [](const std::string& n) { return "The file " + n + " could not be found.\n"; },
};
const SystemTexts kGermanTexts = {
    [](const std::string& n) { return "Der Pfad von " + n + " wurde nicht gefunden.\n"; },
    [](const std::string& n) { return "Die Datei " + n + " wurde nicht gefunden.\n"; },
};
const SystemTexts kDutchTexts = {
    [](const std::string& n) { return "Het pad van " + n + " is niet gevonden.\n"; },
    [](const std::string& n) { return "Het bestand " + n + " is niet gevonden.\n"; },
};
const SystemTexts kFrenchTexts = {
    [](const std::string& n) { return "Le chemin de " + n + " est introuvable.\n"; },
    [](const std::string& n) { return "Le fichier " + n + " est introuvable.\n"; },
};
// The name opens the path text but follows a word in the file text, so the two cannot share a
// common prefix.
const SystemTexts kJapaneseTexts = {
    [](const std::string& n) { return n + " のパスが見つかりません。\n"; },
    [](const std::string& n) { return "ファイル " + n + " が見つかりません。\n"; },
};

// The map replaces the env of a fresh RunOptions as a whole and is not merged into it. It is taken
// by value, so a row's const map is copied at the call and the copy is moved into place.
lt::RunOptions with_env(std::map<std::string, std::optional<std::string>> env)
{
    lt::RunOptions o;
    o.env = std::move(env);
    return o;
}

// The expected text is held by pointer, so many rows can share one constant and copying a row does
// not copy the text. The target has to outlive the tests, which the constants at namespace scope
// do.
struct UsageCase {
    const char *name;
    std::map<std::string, std::optional<std::string>> env;
    const std::string *usage;
};

// GoogleTest prints a parameter through this operator. The suite below has no name generator, so
// its tests are numbered, and this label is what tells a reader which row failed.
std::ostream& operator<<(std::ostream& os, const UsageCase& c)
{
    return os << c.name;
}

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ByteForByteWithExitCodeOne)
{
    auto r = lt::run_lanvo({"/?"}, with_env(GetParam().env));
    // These are EXPECT checks, so a wrong text does not hide a wrong exit code or stray output on
    // standard error.
    EXPECT_EQ(r.out, *GetParam().usage);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
}

// The rows show which variable wins. LC_ALL and LC_MESSAGES each beat LANG, but an empty LC_ALL
// counts as unset, so LC_ALL="" with LANG=nl_NL gives Dutch. LANGUAGE beats LANG: "nl:fr" over
// fr_FR.UTF-8 gives Dutch, the first entry. Under LC_ALL=C the list is ignored, so LANGUAGE=nl
// still gives English. Dutch is the winner in most of these rows because its usage text differs
// from the English one and so proves the choice.
INSTANTIATE_TEST_SUITE_P(
    Locales, Usage,
    ::testing::Values(
        UsageCase{"NoLocale", {}, &kEnglishUsage},
        UsageCase{"CLocale", {{"LANG", "C"}}, &kEnglishUsage},
        UsageCase{"UnknownLanguage", {{"LANG", "xx_YY.UTF-8"}}, &kEnglishUsage},
        // German holds its usage text in English.
        UsageCase{"German", {{"LANG", "de_DE.UTF-8"}}, &kEnglishUsage},
        UsageCase{"Dutch", {{"LANG", "nl_NL.UTF-8"}}, &kDutchUsage},
        UsageCase{"DutchBelgium", {{"LANG", "nl_BE"}}, &kDutchUsage},
        UsageCase{
            "LcAllOverLang", {{"LC_ALL", "nl_NL.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, &kDutchUsage},
        UsageCase{"LcMessagesOverLang", {{"LC_MESSAGES", "nl_NL"}, {"LANG", "en_US"}}, &kDutchUsage},
        UsageCase{"EmptyLcAllSkipped", {{"LC_ALL", ""}, {"LANG", "nl_NL"}}, &kDutchUsage},
        UsageCase{"LcAllOverDutchLang", {{"LC_ALL", "C"}, {"LANG", "nl_NL"}}, &kEnglishUsage},
        UsageCase{
            "LanguageListOverLang", {{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "nl:fr"}}, &kDutchUsage},
        UsageCase{"LanguageListNotUnderC",
                  {{"LC_ALL", "C"}, {"LANG", "fr_FR"}, {"LANGUAGE", "nl"}},
                  &kEnglishUsage}));

// The block that was read shows on the resource channel: German is the
// German block even though its usage text reads as the English one.
TEST(UsageBlock, GermanComesFromTheGermanBlock)
{
    // The trace goes to standard error, so this run cannot expect it to be empty as the Usage
    // suite does. The region is AT here and DE in the row above, and both have to lead to German.
    auto r =
        lt::run_lanvo({"/?"}, with_env({{"LANG", "de_AT.UTF-8"}, {"VELKDEBUG", "trace+resource"}}));
    EXPECT_EQ(r.out, kEnglishUsage);
    EXPECT_EQ(r.exit_code, 1);
    // The first check wants the block that was read for id 101; the second wants no mention of
    // lang 0409 in the whole trace, so a lookup that ended in the English block fails even though
    // the output is the same.
    EXPECT_NE(r.err.find("id 101 lang 0007: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("lang 0409"), std::string::npos) << r.err;
}

// Serves both failure suites. LaunchFailure dereferences texts without a check, so each of its
// rows has to set it; UnixPathFailure does not read it and leaves it null.
struct FailureCase {
    const char *name;
    std::map<std::string, std::optional<std::string>> env;
    const std::string *message;
    const SystemTexts *texts = nullptr;  // the system texts of a launch failure
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

// Both tests below run for each row, so a new language needs its message and both of its system
// texts.
class LaunchFailure : public ::testing::TestWithParam<FailureCase> {};

// Message, a colon and a space, the system text, a line feed.
TEST_P(LaunchFailure, MessageThenSystemText)
{
    // The name is given in Unix form and comes back in DOS form: the root becomes Z: and each
    // slash a backslash. The test relies on the host having no /nonexistent folder, which selects
    // the path text.
    auto r = lt::run_lanvo({"/wait", "/unix", "/nonexistent/file"}, with_env(GetParam().env));
    // In English the output ends "ShellExecuteEx failed: The path of Z:\nonexistent\file could not
    // be found." and two line feeds, one from the system text and one from the report.
    EXPECT_EQ(r.out, *GetParam().message + ": " +
                         GetParam().texts->path_not_found("Z:\\nonexistent\\file") + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
}

TEST_P(LaunchFailure, SystemTextCarriesTheFileName)
{
    // The folder has to exist during the run and missing.txt must not, or the launcher would give
    // the path text or start something.
    lt::TempDir dir;
    std::string missing = dir.at("missing.txt");
    auto r = lt::run_lanvo({"/wait", "/unix", missing}, with_env(GetParam().env));
    // The temporary folder's name is not known beforehand, so the expected DOS name is computed
    // from the same path that was passed in.
    EXPECT_EQ(r.out, *GetParam().message + ": " +
                         GetParam().texts->not_found(lt::dos_path(missing)) + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
}

// The message and the system texts of a row have to be of the same language. In "xx:fr:ja" the
// unknown xx is skipped and fr is taken, so ja is not reached and LANG=de_DE.UTF-8 does not count.
// With LANG=C the list "ja:fr" has no effect and the report is English.
INSTANTIATE_TEST_SUITE_P(
    Locales, LaunchFailure,
    ::testing::Values(
        FailureCase{"English", {}, &kLaunchFailedEnglish, &kEnglishTexts},
        // The report is in one language, its system text included.
        FailureCase{"German", {{"LANG", "de_DE.UTF-8"}}, &kLaunchFailedGerman, &kGermanTexts},
        FailureCase{"Dutch",
                    {{"LC_ALL", "nl_NL.UTF-8"}, {"LANG", "de_DE.UTF-8"}},
                    &kLaunchFailedDutch,
                    &kDutchTexts},
        FailureCase{"French", {{"LANG", "fr_FR.UTF-8"}}, &kLaunchFailedFrench, &kFrenchTexts},
        FailureCase{"Japanese", {{"LANG", "ja_JP.UTF-8"}}, &kLaunchFailedJapanese, &kJapaneseTexts},
        // Hebrew holds every message in English, and so the system texts.
        FailureCase{"Hebrew", {{"LANG", "he_IL.UTF-8"}}, &kLaunchFailedEnglish, &kEnglishTexts},
        // LANGUAGE, the GNU priority list, chooses for both.
        FailureCase{"LanguageList",
                    {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "xx:fr:ja"}},
                    &kLaunchFailedFrench,
                    &kFrenchTexts},
        FailureCase{"LanguageListUnderC",
                    {{"LANG", "C"}, {"LANGUAGE", "ja:fr"}},
                    &kLaunchFailedEnglish,
                    &kEnglishTexts}));

class UnixPathFailure : public ::testing::TestWithParam<FailureCase> {};

// An empty Unix name has no DOS name: the message alone, without a line end.
TEST_P(UnixPathFailure, MessageWithoutLineEnd)
{
    // The empty string is passed as a real argument after /unix. The failure comes from
    // translating the name, so neither ": " nor a system text may follow.
    auto r = lt::run_lanvo({"/unix", ""}, with_env(GetParam().env));
    EXPECT_EQ(r.out, *GetParam().message);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
}

// The rows stop after the message, which leaves texts at its null default. fr_CA shows that a
// region other than France gets the same French text.
INSTANTIATE_TEST_SUITE_P(
    Locales, UnixPathFailure,
    ::testing::Values(FailureCase{"English", {}, &kUnixPathFailedEnglish},
                      FailureCase{"French", {{"LANG", "fr_CA.UTF-8"}}, &kUnixPathFailedFrench},
                      // Asturian holds this message in English.
                      FailureCase{"Asturian", {{"LANG", "ast_ES.UTF-8"}}, &kUnixPathFailedEnglish}));

}  // namespace
