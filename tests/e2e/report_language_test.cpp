// A failure report reads in one language: the launcher's message, both of
// its lines, and the platform's system text after it, for direct creation and
// for shell execution, in the language that the locale or LANGUAGE chooses.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "run.h"

namespace {

struct Language {
    const char *name;
    std::map<std::string, std::optional<std::string>> env;
    std::string message;  // MSG_LAUNCH_FAILED, both lines
    std::string no_association_before, no_association_after;
    std::string not_found_before, not_found_after;
};

const Language kLanguages[] = {
    {"German",
     {{"LANG", "de_DE.UTF-8"}},
     "Die Anwendung konnte nicht gestartet werden, oder der angegebenen Datei ist keine Anwendung "
     "zugeordnet.\nShellExecuteEx ist fehlgeschlagen",
     "Für diesen Vorgang ist ",
     " keine Anwendung zugeordnet.\n",
     "Die Datei ",
     " wurde nicht gefunden.\n"},
    {"French",
     {{"LC_MESSAGES", "fr_BE.UTF-8"}, {"LANG", "en_US.UTF-8"}},
     "L'application n'a pas pu être démarrée, ou aucune application n'est associée au fichier "
     "spécifié.\nÉchec de ShellExecuteEx",
     "Aucune application n'est associée à ",
     " pour cette opération.\n",
     "Le fichier ",
     " est introuvable.\n"},
    {"Japanese",
     {{"LANG", "ja_JP.UTF-8"}},
     "アプリケーションを起動できないか、指定されたファイルに関連付けられたアプリケーションが"
     "ありません。\nShellExecuteEx が失敗しました",
     "この操作で ",
     " に関連付けられたアプリケーションはありません。\n",
     "ファイル ",
     " が見つかりません。\n"},
    // The first language of LANGUAGE that lanvo knows, over LANG.
    {"JapaneseByLanguageList",
     {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "eo:ja_JP:fr"}},
     "アプリケーションを起動できないか、指定されたファイルに関連付けられたアプリケーションが"
     "ありません。\nShellExecuteEx が失敗しました",
     "この操作で ",
     " に関連付けられたアプリケーションはありません。\n",
     "ファイル ",
     " が見つかりません。\n"},
};

std::string dos_name(const std::string& host_path)
{
    std::string out = "Z:" + host_path;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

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
    lt::TempDir dir_;
};

// Shell execution of a document that no application takes.
TEST_P(ReportLanguage, NoAssociatedApplication)
{
    std::string doc = dir_.write("notes.zzlanvo", "text\n");
    auto r = lt::run_lanvo({"/wait", "/unix", doc}, options());
    const Language& l = GetParam();
    EXPECT_EQ(r.out, l.message + ": " + l.no_association_before + dos_name(doc) +
                         l.no_association_after + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
}

// Direct creation of a script whose interpreter does not exist.
TEST_P(ReportLanguage, ProgramThatCannotStart)
{
    std::string prog = dir_.write("broken", "#!/nonexistent/lanvo-interpreter\n", 0755);
    auto r = lt::run_lanvo({"/wait", "/b", "/unix", prog}, options());
    const Language& l = GetParam();
    EXPECT_EQ(r.out,
              l.message + ": " + l.not_found_before + dos_name(prog) + l.not_found_after + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Languages, ReportLanguage, ::testing::ValuesIn(kLanguages),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
