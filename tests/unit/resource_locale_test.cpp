// The choice of the language block: POSIX locale names to Windows language
// ids, the fallback from an id to a block of the string table, and the order
// in which the locale variables are read.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>
#include <hosted/resource.h>

namespace {

struct LocaleCase {
    const char *locale;
    LANGID block;  // the block whose usage text LoadStringW would read
};

std::ostream& operator<<(std::ostream& os, const LocaleCase& c)
{
    return os << '"' << c.locale << '"';
}

std::string hex(LANGID lang)
{
    char buf[8];
    snprintf(buf, sizeof buf, "%04x", lang);
    return buf;
}

LANGID block_for_locale(const char *locale)
{
    LANGID lang = host_langid_from_locale(locale);
    // An unknown language reads as English, as host_user_message_langid says.
    const host_string_resource *r = host_find_string(lang ? lang : 0x0409, 101);
    return r ? r->lang : 0xffff;
}

class LocaleToBlock : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleToBlock, PicksTheBlock)
{
    EXPECT_EQ(hex(block_for_locale(GetParam().locale)), hex(GetParam().block));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleToBlock,
    ::testing::Values(
        LocaleCase{"de_DE.UTF-8", 0x0007}, LocaleCase{"de_AT", 0x0007},
        LocaleCase{"de_CH.ISO-8859-1", 0x0007}, LocaleCase{"de", 0x0007},
        LocaleCase{"de_de.utf8", 0x0007}, LocaleCase{"deu_DE", 0x0007}, LocaleCase{"ger", 0x0007},
        LocaleCase{"de_DE@euro", 0x0007}, LocaleCase{"pt_BR", 0x0416},
        LocaleCase{"pt_PT.UTF-8", 0x0816}, LocaleCase{"pt", 0x0416}, LocaleCase{"pt_AO", 0x0416},
        LocaleCase{"zh_TW", 0x0404}, LocaleCase{"zh_CN.GB18030", 0x0804},
        LocaleCase{"zh_HK", 0x0404}, LocaleCase{"zh_MO", 0x0404}, LocaleCase{"zh_SG", 0x0804},
        LocaleCase{"zh", 0x0804}, LocaleCase{"nb_NO", 0x0414}, LocaleCase{"nb", 0x0414},
        LocaleCase{"no", 0x0414}, LocaleCase{"no_NO", 0x0414}, LocaleCase{"nn", 0x0414},
        LocaleCase{"nn_NO", 0x0414}, LocaleCase{"ast_ES", 0x8018}, LocaleCase{"ast", 0x8018},
        LocaleCase{"ast_ES.UTF-8", 0x8018}, LocaleCase{"ro_RO", 0x0018},
        LocaleCase{"ro_MD", 0x0018}, LocaleCase{"ron", 0x0018}, LocaleCase{"en_US.UTF-8", 0x0409},
        LocaleCase{"en_GB", 0x0009}, LocaleCase{"en_IE.UTF-8@euro", 0x0009},
        LocaleCase{"en", 0x0009}, LocaleCase{"C", 0x0409}, LocaleCase{"POSIX", 0x0409},
        LocaleCase{"C.UTF-8", 0x0409}, LocaleCase{"xx_YY", 0x0409}, LocaleCase{"xx", 0x0409},
        LocaleCase{"", 0x0409}, LocaleCase{"/usr/lib/locale/de", 0x0409},
        LocaleCase{"nl_NL.UTF-8", 0x0013}, LocaleCase{"nl_BE", 0x0013}, LocaleCase{"lt_LT", 0x0027},
        LocaleCase{"he_IL", 0x000d}, LocaleCase{"iw_IL", 0x000d}, LocaleCase{"sr_RS@latin", 0x001a},
        LocaleCase{"sr_RS", 0x001a}, LocaleCase{"bs_BA", 0x001a}, LocaleCase{"hr_HR", 0x001a},
        LocaleCase{"ca_ES@valencia", 0x0003}, LocaleCase{"es_MX", 0x000a},
        LocaleCase{"fr_CA", 0x000c}, LocaleCase{"ja_JP.eucJP", 0x0011}, LocaleCase{"ko_KR", 0x0012},
        LocaleCase{"uk_UA", 0x0022}, LocaleCase{"sv_FI", 0x001d}, LocaleCase{"ar_EG", 0x0001},
        LocaleCase{"gl_ES", 0x0409}));

// The ids themselves, where the territory or modifier matters.
TEST(LocaleToLangid, TerritoriesAndModifiers)
{
    const struct {
        const char *locale;
        LANGID lang;
    } cases[] = {
        {"de_AT.UTF-8", 0x0c07},
        {"de_XX", 0x0007},
        {"pt_BR", 0x0416},
        {"pt_PT", 0x0816},
        {"zh_HK", 0x0c04},
        {"zh_TW.Big5", 0x0404},
        {"nb_NO", 0x0414},
        {"nn_NO", 0x0814},
        {"ast_ES", 0x8018},
        {"ro_RO", 0x0418},
        {"sr_RS", 0x281a},
        {"sr_RS@latin", 0x241a},
        {"sr_RS@cyrillic", 0x281a},
        {"ca_ES@valencia", 0x0803},
        {"ca_ES", 0x0403},
        {"en_US", 0x0409},
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"xx_YY", 0},
        {"", 0},
        {"c", 0},
        {"de_", 0x0007},
        {"_DE", 0},
        {"deutsch", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(host_langid_from_locale(c.locale)), hex(c.lang)) << c.locale;
    EXPECT_EQ(host_langid_from_locale(nullptr), 0);
}

// The fallback chain on ids that no locale above reaches by itself.
TEST(FindString, FallbackOrder)
{
    const struct {
        LANGID wanted;
        LANGID block;
    } cases[] = {
        {0x0007, 0x0007},  // the exact id
        {0x0413, 0x0013},  // the primary language's neutral block
        {0x0014, 0x0414},  // no neutral block: another block of that language
        {0x7c04, 0x0404},  // traditional Chinese (zh-Hant) stays traditional
        {0x0004, 0x0804},  // simplified Chinese (zh-Hans) stays simplified
        {0x8018, 0x8018},  // a sublanguage of its own beside the neutral block
        {0x0418, 0x0018}, {0x0809, 0x0009},
        {0x0000, 0x0409},  // no language: English (United States)
        {0x0425, 0x0409},  // Estonian has no block
        {0x0409, 0x0409},
    };
    for (const auto& c : cases) {
        const host_string_resource *r = host_find_string(c.wanted, 103);
        ASSERT_NE(r, nullptr) << hex(c.wanted);
        EXPECT_EQ(hex(r->lang), hex(c.block)) << hex(c.wanted);
        EXPECT_EQ(r->id, 103);
    }
}

TEST(FindString, UnknownIdsAreNotFound)
{
    for (UINT id : {0u, 1u, 100u, 102u, 105u, 0xffffu, 0x10065u})
        EXPECT_EQ(host_find_string(0x0409, id), nullptr) << id;
}

// Sets and restores the locale variables around each case.
class LocaleEnvironment : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const char *name : kNames) {
            const char *v = getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (size_t i = 0; i < saved_.size(); i++) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    static constexpr const char *kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleEnvironment, FirstSetAndNonEmptyVariableWins)
{
    const struct {
        const char *lc_all;
        const char *lc_messages;
        const char *lang;
        LANGID expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0x0409},
        {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
        {nullptr, "fr_FR", "de_DE", 0x040c},
        {"nl_NL", "fr_FR", "de_DE", 0x0413},
        {"nl_NL", nullptr, "de_DE", 0x0413},
        {"", "fr_FR", "de_DE", 0x040c},
        {"", "", "de_DE", 0x0407},
        {"", "", "", 0x0409},
        {"C", nullptr, "de_DE", 0x0409},
        {"xx_YY", nullptr, "de_DE", 0x0409},  // the first one set decides, known or not
        {nullptr, nullptr, "pt_BR.UTF-8", 0x0416},
    };
    for (const auto& c : cases) {
        auto set = [](const char *name, const char *value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        set("LC_ALL", c.lc_all);
        set("LC_MESSAGES", c.lc_messages);
        set("LANG", c.lang);
        EXPECT_EQ(hex(host_user_message_langid()), hex(c.expected))
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

}  // namespace
