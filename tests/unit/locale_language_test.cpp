// The user's message languages: LANGUAGE, the GNU priority list, over the
// locale's language, except under the C and POSIX locales.

#include <windows.h>
#include <hosted/resource.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace {

std::vector<LANGID> langids()
{
    LANGID list[HOST_MAX_MESSAGE_LANGUAGES];
    size_t n = host_user_message_langids(list, HOST_MAX_MESSAGE_LANGUAGES);
    return std::vector<LANGID>(list, list + n);
}

struct Case {
    std::optional<std::string> lc_all, lang, language;
    std::vector<LANGID> expected;
};

TEST(MessageLanguages, LanguageListOverTheLocale)
{
    const std::nullopt_t unset = std::nullopt;
    const Case cases[] = {
        {unset, "de_DE.UTF-8", unset, {0x0407}},
        {unset, "de_DE.UTF-8", "", {0x0407}},
        {unset, "de_DE.UTF-8", "fr:nl", {0x000c, 0x0013}},
        {unset, "de_DE.UTF-8", "fr_CA:fr:ja_JP", {0x0c0c, 0x000c, 0x0411}},
        // Unknown entries are passed over, repeats and empty entries too.
        {unset, "de_DE.UTF-8", "xx:fr::fr:", {0x000c}},
        // A list that names nothing known leaves the messages in English.
        {unset, "de_DE.UTF-8", "xx:yy_ZZ", {0x0409}},
        // The locale decides whether the list counts, whatever its language.
        {unset, "xx_YY.UTF-8", "nl", {0x0013}},
        {unset, "C", "fr", {0x0409}},
        {unset, "C.UTF-8", "fr", {0x0409}},
        {unset, "POSIX", "fr", {0x0409}},
        {unset, unset, "fr", {0x0409}},
        {"C", "de_DE.UTF-8", "fr", {0x0409}},
        {"nl_BE", "C", "fr:de", {0x000c, 0x0007}},
    };
    for (const auto& c : cases) {
        lt::ScopedEnv lc_all("LC_ALL", c.lc_all);
        lt::ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
        lt::ScopedEnv lang("LANG", c.lang);
        lt::ScopedEnv language("LANGUAGE", c.language);
        EXPECT_EQ(langids(), c.expected) << c.lc_all.value_or("-") << " " << c.lang.value_or("-")
                                         << " " << c.language.value_or("-");
    }
}

TEST(MessageLanguages, ListIsBoundedByTheCallersRoom)
{
    lt::ScopedEnv lc_all("LC_ALL", std::nullopt);
    lt::ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
    lt::ScopedEnv lang("LANG", "de_DE.UTF-8");
    lt::ScopedEnv language("LANGUAGE", "fr:nl:ja:ko:it:es:pl:ru:uk:cs:da:fi");
    LANGID list[3] = {0, 0, 0};
    ASSERT_EQ(host_user_message_langids(list, 2), 2u);
    EXPECT_EQ(list[0], 0x000c);
    EXPECT_EQ(list[1], 0x0013);
    EXPECT_EQ(list[2], 0);
    EXPECT_EQ(host_user_message_langids(list, 0), 0u);

    // An entry longer than any locale name is passed over, not cut short.
    lt::ScopedEnv long_entry("LANGUAGE", std::string(100, 'd') + ":fr");
    EXPECT_EQ(langids(), std::vector<LANGID>{0x000c});
}

}  // namespace
