/* DOS paths on the host. Drive Z: is the host's root; '/' counts as '\'.
 * Other drives, UNC and device paths are not found (ERROR_PATH_NOT_FOUND). */
#ifndef VELK_HOSTED_PATH_H
#define VELK_HOSTED_PATH_H

#include <windows.h>

/* A DOS path of any form (relative, rooted, drive-relative, full) to a
 * malloc'd host path: the full path by the Windows rules, then mapped
 * component by component (the exact name, else the first entry equal to it
 * with case ignored). Components that do not exist are kept as written.
 * Returns ERROR_SUCCESS or the Windows error code. */
DWORD host_path_from_dos(const WCHAR *dos, char **host);

/* A host path (bytes; relative ones from the host's working directory) to a
 * malloc'd DOS path "Z:\...". Null when out of memory. */
WCHAR *host_dos_path_from_host(const char *host);

#endif
