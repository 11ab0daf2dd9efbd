/* The launcher's pieces that are linked apart from its entry: the options
 * record, the option parser with its run sequence, the parameter string and
 * the executable search. */
#ifndef LANVO_LANVO_H
#define LANVO_LANVO_H

#include <windows.h>
#include <shellapi.h>

/* The launcher's state, one record filled by parse_command_line and read by
 * the launch. */
struct options {
    SHELLEXECUTEINFOW sei;
    WCHAR *title;
    DWORD creation_flags;
    USHORT machine;
};

extern struct options opts;

/* Sets the defaults, reads the options, chooses the operand and makes
 * lpParameters and lpFile final; a bad command line ends in the usage text. */
void parse_command_line(int argc, WCHAR *argv[]);

/* The arguments of wargv (ended by a null pointer) quoted so that the
 * standard command-line splitting gives them back unchanged, in a block of
 * malloc; null when the block cannot be had. */
WCHAR *build_command_line(WCHAR **wargv);

/* The full path of the file that firstParam names, found along the search
 * list with the PATHEXT suffixes, as a new copy in *full_path; FALSE, with
 * *full_path untouched, when nothing is found. */
BOOL search_path(const WCHAR *firstParam, WCHAR **full_path);

extern "C" int wmain(int argc, WCHAR *argv[], WCHAR *envp[]);

#endif
