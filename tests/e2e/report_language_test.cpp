// A failure report reads in one language: the launcher's message, both of
// its lines, and the platform's system text after it, for direct creation and
// for shell execution, in the language that the locale or LANGUAGE chooses.

#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "run.h"

namespace {

struct Language {
    const char *name;
    std::map<std::string, std::optional<std::string>> env;
    std::string message;  // MSG_LAUNCH_FAILED, both lines
    std::string no_association_before, no_association_after;
    std::string not_found_before, not_found_after;
    std::string cannot_run_after;  // after the program's name
};

const Language kJapanese = {
    "Japanese",
    {{"LANG", "ja_JP.UTF-8"}},
    "アプリケーションを起動できないか、指定されたファイルに関連付けられたアプリケーションが"
    "ありません。\nShellExecuteEx が失敗しました",
    "この操作で ",
    " に関連付けられたアプリケーションはありません。\n",
    "ファイル ",
    " が見つかりません。\n",
    " はこのシステムで実行できるプログラムではありません。\n"};

// The texts of a language, chosen by another environment.
Language chosen_by(const Language& texts, const char *name,
                   std::map<std::string, std::optional<std::string>> env)
{
    Language l = texts;
    l.name = name;
    l.env = std::move(env);
    return l;
}

const Language kLanguages[] = {
    {"German",
     {{"LANG", "de_DE.UTF-8"}},
     "Die Anwendung konnte nicht gestartet werden, oder der angegebenen Datei ist keine Anwendung "
     "zugeordnet.\nShellExecuteEx ist fehlgeschlagen",
     "Für diesen Vorgang ist ",
     " keine Anwendung zugeordnet.\n",
     "Die Datei ",
     " wurde nicht gefunden.\n",
     " ist kein Programm, das dieses System ausführen kann.\n"},
    {"French",
     {{"LC_MESSAGES", "fr_BE.UTF-8"}, {"LANG", "en_US.UTF-8"}},
     "L'application n'a pas pu être démarrée, ou aucune application n'est associée au fichier "
     "spécifié.\nÉchec de ShellExecuteEx",
     "Aucune application n'est associée à ",
     " pour cette opération.\n",
     "Le fichier ",
     " est introuvable.\n",
     " n'est pas un programme que ce système peut exécuter.\n"},
    kJapanese,
    // The first language of LANGUAGE that lanvo knows, over LANG.
    chosen_by(kJapanese, "JapaneseByLanguageList",
              {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "eo:ja_JP:fr"}}),
};

class ReportLanguage : public ::testing::TestWithParam<Language> {
  protected:
    lt::RunOptions options()
    {
        lt::RunOptions o;
        o.env = GetParam().env;
        // No desktop entry or MIME type that could claim the test's files.
        for (const char *v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            o.env[v] = dir_.mkdir(std::string("xdg-") + v);
        o.env["XDG_DATA_DIRS"] = dir_.mkdir("xdg-data-dirs");
        o.env["XDG_CONFIG_DIRS"] = dir_.mkdir("xdg-config-dirs");
        return o;
    }
    // The failure report in the test's language, its message and then
    // text, and lanvo's own exit status.
    void expect_report(const lt::RunResult& r, const std::string& text)
    {
        EXPECT_EQ(r.out, GetParam().message + ": " + text + "\n");
        EXPECT_EQ(r.exit_code, 1);
    }
    lt::TempDir dir_;
};

// Shell execution of a document that no application takes.
TEST_P(ReportLanguage, NoAssociatedApplication)
{
    std::string doc = dir_.write("notes.zzlanvo", "text\n");
    auto r = lt::run_lanvo({"/wait", "/unix", doc}, options());
    const Language& l = GetParam();
    expect_report(r, l.no_association_before + lt::dos_path(doc) + l.no_association_after);
    EXPECT_EQ(r.err, "");
}

// A program that is not there.
TEST_P(ReportLanguage, ProgramThatIsMissing)
{
    std::string prog = dir_.at("missing");
    auto r = lt::run_lanvo({"/wait", "/b", "/unix", prog}, options());
    const Language& l = GetParam();
    expect_report(r, l.not_found_before + lt::dos_path(prog) + l.not_found_after);
    EXPECT_EQ(r.err, "");
}

// A script whose interpreter does not exist is there, but this system
// cannot run it; the interpreter is named on the process channel, as the
// host's shells name it ("bad interpreter").
TEST_P(ReportLanguage, ProgramThatCannotStart)
{
    std::string prog = dir_.write("broken", "#!/nonexistent/lanvo-interpreter -x\n", 0755);
    auto r = lt::run_lanvo({"/wait", "/b", "/unix", prog}, options());
    expect_report(r, lt::dos_path(prog) + GetParam().cannot_run_after);
    auto lines = lt::trace_lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].cls, "err");
    EXPECT_EQ(lines[0].channel, "process");
    EXPECT_EQ(lines[0].message, "\"" + prog +
                                    "\": bad interpreter \"/nonexistent/lanvo-interpreter\": No "
                                    "such file or directory")
        << r.err;
}

// Whether the host has the locale, with that character set.
bool host_has_locale(const char *name, const char *codeset)
{
    locale_t locale = newlocale(LC_CTYPE_MASK, name, (locale_t)0);
    if (!locale)
        return false;
    bool same = std::string(nl_langinfo_l(CODESET, locale)) == codeset;
    freelocale(locale);
    return same;
}

// In a locale whose character set is not UTF-8, the report is written in
// that set, as the host's programs write theirs: German's "für" with ü as
// the one byte fc in ISO 8859-1, the document's name with it (given in
// UTF-8, a host name in the set's own bytes as they are), through a pipe
// and on a terminal alike.
TEST(ReportCharacterSet, FollowsTheLocalesCharacterSet)
{
    if (!host_has_locale("de_DE", "ISO-8859-1"))
        GTEST_SKIP() << "the host has no de_DE locale in ISO-8859-1 (tools/install-deps.sh "
                        "generates it: localedef -i de_DE -f ISO-8859-1 de_DE)";
    lt::TempDir dir;
    for (const char *v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
        dir.mkdir(v);
    std::string utf8_doc = dir.write("Gr\xc3\xb6\xc3\x9f"
                                     "e.zzlanvo",
                                     "x\n");
    std::string latin1_doc = dir.write("Gr\xf6\xdf"
                                       "e2.zzlanvo",
                                       "x\n");
    std::string dos = lt::dos_path(dir.path());
    struct Case {
        const char *lang;
        std::string doc, out;
    };
    const std::string latin1 =
        "Die Anwendung konnte nicht gestartet werden, oder der angegebenen Datei ist keine "
        "Anwendung zugeordnet.\nShellExecuteEx ist fehlgeschlagen: F\xfcr diesen Vorgang ist ";
    const Case cases[] = {
        {"de_DE", utf8_doc,
         latin1 + dos +
             "\\Gr\xf6\xdf"
             "e.zzlanvo keine Anwendung zugeordnet.\n\n"},
        {"de_DE", latin1_doc,
         latin1 + dos +
             "\\Gr\xf6\xdf"
             "e2.zzlanvo keine Anwendung zugeordnet.\n\n"},
        {"de_DE.UTF-8", utf8_doc,
         "Die Anwendung konnte nicht gestartet werden, oder der angegebenen Datei ist keine "
         "Anwendung zugeordnet.\nShellExecuteEx ist fehlgeschlagen: F\xc3\xbcr diesen Vorgang "
         "ist " +
             dos +
             "\\Gr\xc3\xb6\xc3\x9f"
             "e.zzlanvo keine Anwendung zugeordnet.\n\n"},
    };
    for (const auto& c : cases) {
        lt::RunOptions o;
        o.env["LANG"] = c.lang;
        for (const char *v :
             {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            o.env[v] = dir.at(v);
        auto r = lt::run_lanvo({"/wait", "/unix", c.doc}, o);
        EXPECT_EQ(r.out, c.out) << c.lang;
        EXPECT_EQ(r.exit_code, 1);
        // On a terminal (script(1)'s), where lanvo writes to the console.
        std::string command;
        for (const auto& word : lt::lanvo_argv({"/wait", "/unix", c.doc}))
            command += "'" + word + "' ";
        o.env["SHELL"] = "/bin/sh";
        auto t = lt::run({"script", "-qec", command, "/dev/null"}, o);
        std::string expected = c.out, got = t.out;
        got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
        EXPECT_EQ(got, expected) << c.lang << " on a terminal";
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ReportLanguage, ::testing::ValuesIn(kLanguages),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
