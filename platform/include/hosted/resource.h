/* The program's string table, generated from its resource script at build
 * time (tools/rcgen.cpp) and read by user32's LoadStringW, and the choice of
 * the language block from the user's locale. */
#ifndef VELK_HOSTED_RESOURCE_H
#define VELK_HOSTED_RESOURCE_H

#include <windows.h>

struct host_string_resource {
    LANGID lang;
    WORD id;
    WORD length;           /* UTF-16 units, no terminator */
    const WCHAR *text;     /* not terminated by the table */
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

/* The string id as the user of language lang reads it: from the block of
 * lang itself, else the neutral block of its primary language, else any
 * block of that primary language (one of the same script first), else
 * English (0x0409, then 0x0009). Null when no block holds the id. */
const struct host_string_resource *host_find_string(LANGID lang, UINT id);

#endif
