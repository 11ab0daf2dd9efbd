/* The program search of the platform, one for process creation, the shell
 * and desktop entries: a name without a path along the host's PATH. */
#ifndef VELK_HOSTED_PROGRAM_H
#define VELK_HOSTED_PROGRAM_H

#include <windows.h>

/* Looks for the program name (host bytes, no '/') in each directory of the
 * host's PATH in turn (unset: /usr/local/bin:/usr/bin:/bin). Empty and
 * relative entries are passed over, so that what is found never depends on
 * the working directory. In each directory: the name itself, then the name
 * with each PATHEXT suffix, as GetEnvironmentVariableW reads PATHEXT; each
 * name as written first, then with case ignored. What counts is what
 * GetBinaryTypeW recognises: a regular file the user may execute. Returns
 * ERROR_SUCCESS with the malloc'd host path in *path, ERROR_FILE_NOT_FOUND,
 * or ERROR_NOT_ENOUGH_MEMORY. */
DWORD host_find_program(const char *name, char **path);

/* The same search for a name that a user typed, in the order of the
 * launcher's DOS search, so that one name finds one program whichever
 * search serves it: a name with a dot is tried as itself and then with each
 * PATHEXT suffix, a name without one only with the suffixes (an empty one
 * among them tries the name itself where it stands). */
DWORD host_find_typed_program(const char *name, char **path);

#endif
