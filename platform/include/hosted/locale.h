/* The user's languages, kernel32's: the locale rules that LoadStringW's
 * choice of a string block and FormatMessageW's system texts share, so that
 * a report reads in one language. */
#ifndef VELK_HOSTED_LOCALE_H
#define VELK_HOSTED_LOCALE_H

#include <windows.h>

/* The Windows language id of a POSIX locale name: language[_territory]
 * [.codeset][@modifier], with a two- or three-letter ISO 639 language
 * ("de_AT.UTF-8", "pt_BR", "nb_NO", "ast_ES", "sr_RS@latin"). A territory
 * the table does not know gives the language's own id. "C" and "POSIX" are
 * English (United States); null, empty or an unknown language give
 * LANG_NEUTRAL (0). */
LANGID host_langid_from_locale(const char *locale);

/* The locale that messages are read in: the first of LC_ALL, LC_MESSAGES
 * and LANG that is set and not empty, read afresh on each call; null when
 * none is. */
const char *host_message_locale(void);

/* The user's language for messages: that of host_message_locale, read
 * afresh on each call; English (United States) when none is set or it names
 * no known language. */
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

/* Whether two ids of one primary language are written in the same script:
 * only Chinese has blocks that differ in it (traditional and simplified). */
BOOL host_same_script(LANGID a, LANGID b);

#endif
