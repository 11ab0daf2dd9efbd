/* The one mapping from the host's errno to Windows error codes. Helpers below
 * an exported call return a Windows code; the exported call sets it with
 * SetLastError. */
#ifndef VELK_HOSTED_ERROR_H
#define VELK_HOSTED_ERROR_H

#include <windows.h>

/* A code that the table does not know is logged on the err channel and
 * becomes ERROR_GEN_FAILURE, so an unmapped case is seen, not guessed. */
DWORD host_error_from_errno(int err);

/* SetLastError(host_error_from_errno(err)). */
void host_set_errno_error(int err);

/* The system text of id in language lang, from the translated texts: lang's
 * own, else its primary language's neutral texts, else any of its primary
 * language (the same script first), as LoadStringW chooses a block. english
 * is the text that stands where the language's texts are the English ones.
 * Null when no language of that primary one has a text for id. */
const WCHAR *host_system_text_in(LANGID lang, DWORD id, const WCHAR *english);

/* The codes that have translated texts, every code the launcher can report:
 * sets *ids to them and returns their count. */
size_t host_translated_text_ids(const DWORD **ids);

/* The system text of id in the first of the user's message languages that
 * has one, else english. */
const WCHAR *host_user_system_text(DWORD id, const WCHAR *english);

#endif
