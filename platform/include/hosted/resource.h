/* The program's string table, generated from its resource script at build
 * time (tools/rcgen.cpp) and read by user32's LoadStringW, and the choice of
 * the language block by the locale rules of <hosted/locale.h>. */
#ifndef VELK_HOSTED_RESOURCE_H
#define VELK_HOSTED_RESOURCE_H

#include <windows.h>
#include <hosted/locale.h>

struct host_string_resource {
    LANGID lang;
    WORD id;
    WORD length;       /* UTF-16 units, no terminator */
    const WCHAR *text; /* not terminated by the table */
};

/* Sorted by lang, then id. */
extern const struct host_string_resource host_string_table[];
extern const unsigned host_string_table_size;

/* The string id in language lang alone: from the block of lang itself, else
 * the neutral block of its primary language, else any block of that primary
 * language (one of the same script first). Null when none holds it. */
const struct host_string_resource *host_find_string_in(LANGID lang, UINT id);

/* The string id as the user of language lang reads it: from the block of
 * lang itself, else the neutral block of its primary language, else any
 * block of that primary language (one of the same script first), else
 * English (0x0409, then 0x0009). Null when no block holds the id. */
const struct host_string_resource *host_find_string(LANGID lang, UINT id);

#endif
