/* Splitting a Windows command line into arguments by the standard rules:
 * outside quotation marks space and tab separate; a quotation mark opens or
 * closes a quoted stretch; backslashes are literal unless a quotation mark
 * follows them, then each pair is one backslash and an odd one makes the
 * mark literal. */
#ifndef VELK_HOSTED_CMDLINE_H
#define VELK_HOSTED_CMDLINE_H

#include <windows.h>

/* A whole command line: the first word by the program-name rule (it ends at
 * the first space or tab outside quotation marks, quotation marks only
 * toggle, backslashes are literal), the rest by the C runtime rule. Returns a
 * malloc'd, null-terminated vector whose strings live in the same block;
 * *argc receives the count. Null when out of memory. */
WCHAR **host_split_command_line(const WCHAR *cmdline, int *argc);

/* The same, but a command line that begins with the application name app
 * in quotation marks, followed by a space, a tab or its end, has exactly
 * that name as its first word, even when the name holds a quotation mark.
 * app may be null. */
WCHAR **host_split_command_line_of(const WCHAR *app, const WCHAR *cmdline, int *argc);

/* host_split_command_line_of's words as host bytes (host_bytes_from_wide),
 * for a program's argument vector: one malloc'd block of pointers and
 * strings. The wide words are made one at a time, never all at once, so many
 * arguments cost only their bytes. *first receives the first word, wide, in
 * a malloc'd string of its own. Null when out of memory.
 *
 * A word but the first whose bytes equal the string of shared (shared_count
 * strings, or null) at the same place counted from the end points to that
 * string instead of a copy, so that arguments passed on as they came (the
 * last ones of our own, most often) are not held twice; shared must outlive
 * the vector. */
char **host_split_command_line_bytes(const WCHAR *app, const WCHAR *cmdline, int *argc,
                                     WCHAR **first, char *const *shared, int shared_count);

/* Only the C runtime rule, for a parameter string that holds no program
 * name (ShellExecuteExW's lpParameters). Same result conventions. */
WCHAR **host_split_arguments(const WCHAR *params, int *argc);

#endif
