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

/* The error for a host path that the host refused with errno err: for a
 * name that does not exist, Windows tells a missing file in an existing
 * directory (ERROR_FILE_NOT_FOUND) from a path whose directory is missing
 * (ERROR_PATH_NOT_FOUND); a trailing separator names the same file. Every
 * call that reports a missing file decides it here. */
DWORD host_missing_error(const char *host, int err);

/* A host path (bytes; relative ones from the host's working directory) to a
 * malloc'd DOS path "Z:\...". Null when out of memory. */
WCHAR *host_dos_path_from_host(const char *host);

/* The full DOS path of name by the Windows rules, malloc'd, as
 * GetFullPathNameW computes it. Returns ERROR_SUCCESS or the error code. */
DWORD host_full_dos_path(const WCHAR *name, WCHAR **full);

/* Whether name matches a DOS wildcard pattern, case ignored: '*' is any run
 * of characters, '?' exactly one, and a trailing ".*" also matches the end
 * of a name without any further dot ("ls.*" matches "ls"). */
BOOL host_wildcard_match(const WCHAR *pattern, const WCHAR *name);

/* Called for each entry of a directory listing with its host name and its
 * UTF-16 form; returns FALSE to stop. It runs under the listing's lock and
 * must not call back into the path functions. */
typedef BOOL (*host_dir_visitor)(void *ctx, const char *name, const WCHAR *wide);

/* Visits the entries of the host directory dir ("." and ".." included, in
 * the host's order). Calls on a recently listed, unchanged directory share
 * its listing, so many lookups in one directory cost one scan. Returns
 * ERROR_SUCCESS or the Windows error code of opening the directory. */
DWORD host_dir_visit(const char *dir, host_dir_visitor fn, void *ctx);

#endif
