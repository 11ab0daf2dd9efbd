/* The program's string table, generated from its resource script at build
 * time (tools/rcgen.cpp) and read by user32's LoadStringW. */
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

#endif
