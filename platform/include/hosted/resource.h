/* The program's string table, generated from its resource script at build
 * time (tools/rcgen.cpp) and read by user32's LoadStringW, and the choice of
 * the language block from the user's locale. */
#ifndef VELK_HOSTED_RESOURCE_H
#define VELK_HOSTED_RESOURCE_H

#include <windows.h>

struct host_string_resource {
    LANGID lang;
    WORD id;
    WORD length;       /* UTF-16 units, no terminator */
    const WCHAR *text; /* not terminated by the table */
};

/* Sorted by lang, then id. */
extern const struct host_string_resource host_string_table[];
extern const unsigned host_string_table_size;

/* The Windows language id of a POSIX locale name: language[_territory]
 * [.codeset][@modifier], with a two- or three-letter ISO 639 language
 * ("de_AT.UTF-8", "pt_BR", "nb_NO", "ast_ES", "sr_RS@latin"). A territory
 * the table does not know gives the language's own id. "C" and "POSIX" are
 * English (United States); null, empty or an unknown language give
 * LANG_NEUTRAL (0). */
LANGID host_langid_from_locale(const char *locale);

/* The user's language for messages: the first of LC_ALL, LC_MESSAGES and
 * LANG that is set and not empty, read afresh on each call; English (United
 * States) when none is set or it names no known language. */
LANGID host_user_message_langid(void);

/* The user's message languages in order of preference, at most max of them
 * and at least one, read afresh on each call: English (United States) under
 * the C or POSIX locale or none; otherwise the known languages of LANGUAGE,
 * the GNU priority list, in its order (English alone when it is set but names
 * none it knows); without LANGUAGE the locale's language alone. A reader
 * falls back to English after the last. */
size_t host_user_message_langids(LANGID *list, size_t max);

/* The most languages that host_user_message_langids gives its callers. */
#define HOST_MAX_MESSAGE_LANGUAGES 8

/* The languages the platform's own texts are read in: those of
 * host_user_message_langids, taken once, at the first call, so that a
 * program's messages do not change language half-way through its run. */
size_t host_message_langids(const LANGID **list);

/* The string id in language lang alone: from the block of lang itself, else
 * the neutral block of its primary language, else any block of that primary
 * language (one of the same script first). Null when none holds it. */
const struct host_string_resource *host_find_string_in(LANGID lang, UINT id);

/* Whether two ids of one primary language are written in the same script:
 * only Chinese has blocks that differ in it (traditional and simplified). */
BOOL host_same_script(LANGID a, LANGID b);

/* The string id as the user of language lang reads it: from the block of
 * lang itself, else the neutral block of its primary language, else any
 * block of that primary language (one of the same script first), else
 * English (0x0409, then 0x0009). Null when no block holds the id. */
const struct host_string_resource *host_find_string(LANGID lang, UINT id);

#endif
