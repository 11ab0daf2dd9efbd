// The system texts in the languages of the program's string table: every
// code that process creation and shell execution can end in has a text in
// each language the string table holds, with the inserts of the English text,
// and a language id finds its texts by the rules that find its string block.

#include <windows.h>
#include <hosted/error.h>
#include <hosted/resource.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "run.h"

namespace {

// The codes with translated texts, as the platform holds them: every code
// that the launcher can report.
std::vector<DWORD> translated_codes()
{
    const DWORD *ids;
    size_t count = host_translated_text_ids(&ids);
    return std::vector<DWORD>(ids, ids + count);
}

// The raw text (inserts left as they stand) in an explicit language, or
// "<error N>".
std::u16string raw_text(DWORD id, DWORD lang)
{
    WCHAR buf[512];
    SetLastError(0);
    DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               id, lang, buf, 512, nullptr);
    if (!len) {
        std::string e = "<error " + std::to_string(GetLastError()) + ">";
        return std::u16string(e.begin(), e.end());
    }
    return std::u16string(buf, len);
}

std::set<LANGID> string_table_languages()
{
    std::set<LANGID> langs;
    for (unsigned i = 0; i < host_string_table_size; i++)
        langs.insert(host_string_table[i].lang);
    return langs;
}

bool is_english_block(LANGID lang)
{
    // Hebrew holds the launcher's messages in English, and so its texts.
    return PRIMARYLANGID(lang) == 0x09 || PRIMARYLANGID(lang) == 0x0d;
}

TEST(SystemTexts, EveryReportedCodeInEveryLanguageOfTheStringTable)
{
    std::set<LANGID> langs = string_table_languages();
    ASSERT_GE(langs.size(), 31u);
    for (DWORD id : translated_codes()) {
        std::u16string english = raw_text(id, 0x0409);
        ASSERT_NE(english.front(), u'<') << "no English text for " << id;
        bool english_has_insert = english.find(u"%1") != std::u16string::npos;
        for (LANGID lang : langs) {
            std::u16string t = raw_text(id, lang);
            ASSERT_NE(t.front(), u'<')
                << std::hex << lang << " " << std::dec << id << " " << lt::printable(t);
            EXPECT_EQ(t.back(), u'\n') << std::hex << lang << " " << std::dec << id;
            EXPECT_EQ(t.find(u'\r'), std::u16string::npos) << std::hex << lang;
            EXPECT_EQ(t.find(u"%1") != std::u16string::npos, english_has_insert)
                << std::hex << lang << " " << std::dec << id << " " << lt::printable(t);
            // No insert but %1: the launcher's argument array has one entry.
            for (size_t at = t.find(u'%'); at != std::u16string::npos; at = t.find(u'%', at + 1))
                EXPECT_TRUE(t[at + 1] == u'1' && !(t[at + 2] >= u'0' && t[at + 2] <= u'9'))
                    << std::hex << lang << " " << std::dec << id;
            if (is_english_block(lang))
                EXPECT_EQ(t, english) << std::hex << lang;
            else
                EXPECT_NE(t, english) << std::hex << lang << " " << std::dec << id;
        }
    }
}

// Within one language the texts are all different: a row shifted by one
// against the codes would repeat or misplace them.
TEST(SystemTexts, NoLanguageRepeatsAText)
{
    for (LANGID lang : string_table_languages()) {
        std::set<std::u16string> seen;
        for (DWORD id : translated_codes())
            EXPECT_TRUE(seen.insert(raw_text(id, lang)).second)
                << std::hex << lang << " " << std::dec << id;
    }
}

TEST(SystemTexts, RegionalIdsFollowTheStringTableRules)
{
    const struct {
        LANGID asked, same_as;
    } cases[] = {
        {0x0c07, 0x0007},                    // German (Austria): the neutral German texts
        {0x040c, 0x000c}, {0x0c04, 0x0404},  // Chinese (Hong Kong): traditional characters
        {0x1004, 0x0804},                    // Chinese (Singapore): simplified
        {0x0004, 0x0804},                    // Chinese without a territory: simplified
        {0x7814, 0x0414},  // Norwegian Nynorsk reads Bokmal, as its string block does
        {0x0016, 0x0416},  // Portuguese: the first block of the language
        {0x0418, 0x0018},  // Romanian, not Asturian, which shares its primary language
    };
    for (const auto& c : cases)
        EXPECT_EQ(raw_text(ERROR_FILE_NOT_FOUND, c.asked), raw_text(ERROR_FILE_NOT_FOUND, c.same_as))
            << std::hex << c.asked;
    EXPECT_NE(raw_text(ERROR_FILE_NOT_FOUND, 0x0816), raw_text(ERROR_FILE_NOT_FOUND, 0x0416));
    EXPECT_NE(raw_text(ERROR_FILE_NOT_FOUND, 0x8018), raw_text(ERROR_FILE_NOT_FOUND, 0x0018));
    EXPECT_EQ(raw_text(ERROR_FILE_NOT_FOUND, 0x0007), u"Die Datei %1 wurde nicht gefunden.\n");
}

TEST(SystemTexts, AnExplicitLanguageWithoutTheTextHasNone)
{
    // Greek is no language of the string table.
    EXPECT_EQ(raw_text(ERROR_FILE_NOT_FOUND, 0x0408), u"<error 1815>");
    // A code outside the translated ones has no German text of its own.
    EXPECT_EQ(raw_text(ERROR_BROKEN_PIPE, 0x0407), u"<error 1815>");
    EXPECT_NE(raw_text(ERROR_BROKEN_PIPE, 0x0409).front(), u'<');
}

}  // namespace
