/* kernel32 on the hosted platform: the user's locale as Windows language
 * ids, POSIX locale names mapped through tables of ISO 639 languages and
 * their territories, for the string table's blocks and the system texts
 * alike. */

#include <windows.h>
#include <hosted/locale.h>
#include <velk/debug.h>

#include <stdlib.h>
#include <string.h>

VELK_DEFAULT_DEBUG_CHANNEL(resource);

#define LANGID_ENGLISH_US 0x0409
#define LANG_CHINESE 0x04

namespace {

/* Two-letter ISO 639-1 code, three-letter ISO 639-2 code and one more
 * code that names the language too (the bibliographic ISO 639-2 code, or a
 * retired one), with the id that the language has without a territory. */
struct host_language {
    const char *code;
    const char *code3;
    const char *other;
    LANGID lang;
};

const struct host_language languages[] = {
    {"ar", "ara", nullptr, 0x0001},
    {"ca", "cat", nullptr, 0x0003},
    {"cs", "ces", "cze", 0x0005},
    {"da", "dan", nullptr, 0x0006},
    {"de", "deu", "ger", 0x0007},
    {"en", "eng", nullptr, 0x0009},
    {"es", "spa", nullptr, 0x000a},
    {"fi", "fin", nullptr, 0x000b},
    {"fr", "fra", "fre", 0x000c},
    {"he", "heb", "iw", 0x000d}, /* iw: the code Hebrew had before 1989 */
    {"hu", "hun", nullptr, 0x000e},
    {"it", "ita", nullptr, 0x0010},
    {"ja", "jpn", nullptr, 0x0011},
    {"ko", "kor", nullptr, 0x0012},
    {"nl", "nld", "dut", 0x0013},
    {"no", "nor", nullptr, 0x0014},
    {"nb", "nob", nullptr, 0x7c14},
    {"nn", "nno", nullptr, 0x7814},
    {"pl", "pol", nullptr, 0x0015},
    {"pt", "por", nullptr, 0x0016},
    {"ro", "ron", "rum", 0x0018},
    {"ru", "rus", nullptr, 0x0019},
    {"hr", "hrv", nullptr, 0x001a},
    {"sr", "srp", nullptr, 0x7c1a},
    {"bs", "bos", nullptr, 0x781a},
    {"sv", "swe", nullptr, 0x001d},
    {"tr", "tur", nullptr, 0x001f},
    {"uk", "ukr", nullptr, 0x0022},
    {"sl", "slv", nullptr, 0x0024},
    {"lt", "lit", nullptr, 0x0027},
    /* Without a territory Chinese is taken as simplified (zh-Hans). */
    {"zh", "zho", "chi", 0x0004},
    /* Asturian has no two-letter code; its id lies in Romanian's primary
     * language, as the string table files it. */
    {nullptr, "ast", nullptr, 0x8018},
};

/* Language (its first code in the table above), ISO 3166 territory and an
 * optional modifier, with the Windows id of that combination. */
struct host_territory {
    const char *language;
    const char *territory;
    const char *modifier;
    LANGID lang;
};

const struct host_territory territories[] = {
    {"ar", "SA", nullptr, 0x0401},
    {"ar", "IQ", nullptr, 0x0801},
    {"ar", "EG", nullptr, 0x0c01},
    {"ar", "LY", nullptr, 0x1001},
    {"ar", "DZ", nullptr, 0x1401},
    {"ar", "MA", nullptr, 0x1801},
    {"ar", "TN", nullptr, 0x1c01},
    {"ar", "OM", nullptr, 0x2001},
    {"ar", "YE", nullptr, 0x2401},
    {"ar", "SY", nullptr, 0x2801},
    {"ar", "JO", nullptr, 0x2c01},
    {"ar", "LB", nullptr, 0x3001},
    {"ar", "KW", nullptr, 0x3401},
    {"ar", "AE", nullptr, 0x3801},
    {"ar", "BH", nullptr, 0x3c01},
    {"ar", "QA", nullptr, 0x4001},
    {"ca", "ES", nullptr, 0x0403},
    {"ca", "ES", "valencia", 0x0803},
    {"cs", "CZ", nullptr, 0x0405},
    {"da", "DK", nullptr, 0x0406},
    {"de", "DE", nullptr, 0x0407},
    {"de", "CH", nullptr, 0x0807},
    {"de", "AT", nullptr, 0x0c07},
    {"de", "LU", nullptr, 0x1007},
    {"de", "LI", nullptr, 0x1407},
    {"en", "US", nullptr, 0x0409},
    {"en", "GB", nullptr, 0x0809},
    {"en", "AU", nullptr, 0x0c09},
    {"en", "CA", nullptr, 0x1009},
    {"en", "NZ", nullptr, 0x1409},
    {"en", "IE", nullptr, 0x1809},
    {"en", "ZA", nullptr, 0x1c09},
    {"en", "JM", nullptr, 0x2009},
    {"en", "BZ", nullptr, 0x2809},
    {"en", "TT", nullptr, 0x2c09},
    {"en", "ZW", nullptr, 0x3009},
    {"en", "PH", nullptr, 0x3409},
    {"en", "IN", nullptr, 0x4009},
    {"en", "MY", nullptr, 0x4409},
    {"en", "SG", nullptr, 0x4809},
    {"es", "ES", nullptr, 0x0c0a},
    {"es", "MX", nullptr, 0x080a},
    {"es", "GT", nullptr, 0x100a},
    {"es", "CR", nullptr, 0x140a},
    {"es", "PA", nullptr, 0x180a},
    {"es", "DO", nullptr, 0x1c0a},
    {"es", "VE", nullptr, 0x200a},
    {"es", "CO", nullptr, 0x240a},
    {"es", "PE", nullptr, 0x280a},
    {"es", "AR", nullptr, 0x2c0a},
    {"es", "EC", nullptr, 0x300a},
    {"es", "CL", nullptr, 0x340a},
    {"es", "UY", nullptr, 0x380a},
    {"es", "PY", nullptr, 0x3c0a},
    {"es", "BO", nullptr, 0x400a},
    {"es", "SV", nullptr, 0x440a},
    {"es", "HN", nullptr, 0x480a},
    {"es", "NI", nullptr, 0x4c0a},
    {"es", "PR", nullptr, 0x500a},
    {"es", "US", nullptr, 0x540a},
    {"fi", "FI", nullptr, 0x040b},
    {"fr", "FR", nullptr, 0x040c},
    {"fr", "BE", nullptr, 0x080c},
    {"fr", "CA", nullptr, 0x0c0c},
    {"fr", "CH", nullptr, 0x100c},
    {"fr", "LU", nullptr, 0x140c},
    {"fr", "MC", nullptr, 0x180c},
    {"he", "IL", nullptr, 0x040d},
    {"hu", "HU", nullptr, 0x040e},
    {"it", "IT", nullptr, 0x0410},
    {"it", "CH", nullptr, 0x0810},
    {"ja", "JP", nullptr, 0x0411},
    {"ko", "KR", nullptr, 0x0412},
    {"nl", "NL", nullptr, 0x0413},
    {"nl", "BE", nullptr, 0x0813},
    /* glibc's old no_NO is Bokmål. */
    {"no", "NO", nullptr, 0x0414},
    {"nb", "NO", nullptr, 0x0414},
    {"nn", "NO", nullptr, 0x0814},
    {"pl", "PL", nullptr, 0x0415},
    {"pt", "BR", nullptr, 0x0416},
    {"pt", "PT", nullptr, 0x0816},
    {"ro", "RO", nullptr, 0x0418},
    {"ro", "MD", nullptr, 0x0818},
    {"ru", "RU", nullptr, 0x0419},
    {"ru", "MD", nullptr, 0x0819},
    {"hr", "HR", nullptr, 0x041a},
    {"hr", "BA", nullptr, 0x101a},
    {"sr", "RS", nullptr, 0x281a},
    {"sr", "RS", "latin", 0x241a},
    {"sr", "ME", nullptr, 0x301a},
    {"sr", "ME", "latin", 0x2c1a},
    {"sr", "BA", nullptr, 0x1c1a},
    {"sr", "BA", "latin", 0x181a},
    {"bs", "BA", nullptr, 0x141a},
    {"sv", "SE", nullptr, 0x041d},
    {"sv", "FI", nullptr, 0x081d},
    {"tr", "TR", nullptr, 0x041f},
    {"uk", "UA", nullptr, 0x0422},
    {"sl", "SI", nullptr, 0x0424},
    {"lt", "LT", nullptr, 0x0427},
    {"zh", "TW", nullptr, 0x0404},
    {"zh", "CN", nullptr, 0x0804},
    {"zh", "HK", nullptr, 0x0c04},
    {"zh", "SG", nullptr, 0x1004},
    {"zh", "MO", nullptr, 0x1404},
    {"ast", "ES", nullptr, 0x8018},
};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

int ascii_lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

int ascii_upper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

/* Whether the len bytes at s equal word, the case of s folded by fold. */
int part_equals(const char *s, size_t len, const char *word, int (*fold)(int))
{
    if (!word || strlen(word) != len)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (fold((unsigned char)s[i]) != word[i])
            return 0;
    return 1;
}

const struct host_language *find_language(const char *code, size_t len)
{
    for (size_t i = 0; i < COUNT(languages); i++) {
        const struct host_language *l = &languages[i];
        if (part_equals(code, len, l->code, ascii_lower) ||
            part_equals(code, len, l->code3, ascii_lower) ||
            part_equals(code, len, l->other, ascii_lower))
            return l;
    }
    return nullptr;
}

/* The territory's id, preferring the row of the same modifier over the row
 * without one; 0 when the table has neither. */
LANGID find_territory(const struct host_language *language, const char *territory,
                      size_t territory_len, const char *modifier, size_t modifier_len)
{
    const char *key = language->code ? language->code : language->code3;
    LANGID plain = 0;
    for (size_t i = 0; i < COUNT(territories); i++) {
        const struct host_territory *t = &territories[i];
        if (strcmp(t->language, key) != 0 ||
            !part_equals(territory, territory_len, t->territory, ascii_upper))
            continue;
        if (!t->modifier)
            plain = t->lang;
        else if (part_equals(modifier, modifier_len, t->modifier, ascii_lower))
            return t->lang;
    }
    return plain;
}

/* "C" or "POSIX", optionally with a codeset or modifier ("C.UTF-8"). */
int is_portable_locale(const char *locale, size_t language_len)
{
    return (language_len == 1 && locale[0] == 'C') ||
           (language_len == 5 && memcmp(locale, "POSIX", 5) == 0);
}

}  // namespace

LANGID host_langid_from_locale(const char *locale)
{
    if (!locale || !*locale)
        return LANG_NEUTRAL;
    size_t language_len = strcspn(locale, "_.@");
    if (is_portable_locale(locale, language_len))
        return LANGID_ENGLISH_US;
    const struct host_language *language = find_language(locale, language_len);
    if (!language)
        return LANG_NEUTRAL;

    const char *rest = locale + language_len;
    const char *territory = "";
    size_t territory_len = 0;
    if (*rest == '_') {
        territory = rest + 1;
        territory_len = strcspn(territory, ".@");
        rest = territory + territory_len;
    }
    const char *modifier = strchr(rest, '@');
    modifier = modifier ? modifier + 1 : "";
    size_t modifier_len = strlen(modifier);

    LANGID lang = find_territory(language, territory, territory_len, modifier, modifier_len);
    return lang ? lang : language->lang;
}

/* The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty. */
const char *host_message_locale(void)
{
    static const char *const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (size_t i = 0; i < COUNT(variables); i++) {
        const char *value = getenv(variables[i]);
        if (value && *value)
            return value;
    }
    return nullptr;
}

LANGID host_user_message_langid(void)
{
    LANGID lang = host_langid_from_locale(host_message_locale());
    return lang ? lang : LANGID_ENGLISH_US;
}

namespace {

BOOL is_listed(const LANGID *list, size_t count, LANGID lang)
{
    for (size_t i = 0; i < count; i++)
        if (list[i] == lang)
            return TRUE;
    return FALSE;
}

}  // namespace

/* LANGUAGE, the GNU priority list ("de_CH:de:fr"), overrides the locale's
 * language, but only where a locale other than C or POSIX is in effect:
 * under C the messages stay untranslated whatever the list says. */
size_t host_user_message_langids(LANGID *list, size_t max)
{
    const char *locale = host_message_locale();
    const char *priority = getenv("LANGUAGE");
    size_t count = 0;

    if (!max)
        return 0;
    if (!locale || is_portable_locale(locale, strcspn(locale, "_.@"))) {
        list[0] = LANGID_ENGLISH_US;
        return 1;
    }
    for (const char *p = priority; p && *p && count < max;) {
        size_t len = strcspn(p, ":");
        char entry[64];
        if (len && len < sizeof(entry)) {
            memcpy(entry, p, len);
            entry[len] = 0;
            LANGID lang = host_langid_from_locale(entry);
            if (lang && !is_listed(list, count, lang))
                list[count++] = lang;
        }
        p += len;
        if (*p == ':')
            p++;
    }
    /* A list that names no known language leaves the messages untranslated,
     * as gettext does. */
    if (priority && *priority && !count)
        list[count++] = LANGID_ENGLISH_US;
    if (!count)
        list[count++] = host_user_message_langid();
    return count;
}

/* The locale is read once, at the first text of the platform's that is
 * asked for: a program's messages do not change language half-way through
 * its run. */
size_t host_message_langids(const LANGID **list)
{
    static LANGID langs[HOST_MAX_MESSAGE_LANGUAGES];
    static size_t cached;
    size_t count = __atomic_load_n(&cached, __ATOMIC_ACQUIRE);
    if (!count) {
        LANGID found[HOST_MAX_MESSAGE_LANGUAGES];
        count = host_user_message_langids(found, HOST_MAX_MESSAGE_LANGUAGES);
        for (size_t i = 0; i < count; i++) {
            TRACE("user language %04x\n", found[i]);
            langs[i] = found[i];
        }
        __atomic_store_n(&cached, count, __ATOMIC_RELEASE);
    }
    *list = langs;
    return count;
}

/* Chinese is the one primary language whose blocks differ in script: a
 * reader of traditional characters (Taiwan, Hong Kong, Macao, zh-Hant)
 * should not be handed the simplified block while a traditional one
 * exists, nor the other way round. */
BOOL host_same_script(LANGID a, LANGID b)
{
    if (PRIMARYLANGID(a) != LANG_CHINESE)
        return TRUE;
    WORD sa = SUBLANGID(a), sb = SUBLANGID(b);
    BOOL traditional_a = sa == 0x01 || sa == 0x03 || sa == 0x05 || sa == 0x1f;
    BOOL traditional_b = sb == 0x01 || sb == 0x03 || sb == 0x05 || sb == 0x1f;
    return traditional_a == traditional_b;
}
