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

/* The same; *absent is ERROR_FILE_NOT_FOUND when the lookup already showed
 * that the final name is in no form in its directory, which exists, so the
 * caller need not ask the host again; ERROR_SUCCESS when that is not known. */
DWORD host_path_from_dos_looked_up(const WCHAR *dos, char **host, DWORD *absent);

/* The same into room (size bytes) when the path fits there, else into a
 * new buffer: *host is one or the other, and the caller frees it when it is
 * not room. */
DWORD host_path_into(const WCHAR *dos, char *room, size_t size, char **host, DWORD *absent);

/* For a directory about to be read: the same mapping, but its final
 * component taken as written, without a look, when nothing before it was
 * missing (*as_written TRUE). A caller that then cannot open it maps the
 * name again with host_path_from_dos, which finds it with case ignored. */
DWORD host_dir_path_from_dos(const WCHAR *dos, char **host, BOOL *as_written);

/* The same for a path that is already full, as host_full_dos_path makes
 * them: no second folding. */
DWORD host_dir_path_from_full(const WCHAR *full, char **host, BOOL *as_written);

/* The same for the full path full[0..len), not terminated, into room (size
 * bytes) when it fits there and into a new buffer when not: *host is one
 * or the other, and the caller frees it when it is not room. */
DWORD host_dir_path_into(const WCHAR *full, size_t len, char *room, size_t size, char **host,
                         BOOL *as_written);

/* The length of name when it is a full path that host_full_dos_path leaves
 * exactly as it is, else 0. */
size_t host_full_as_written(const WCHAR *name);

/* The full DOS path of name and its length: name itself when it is full
 * already (host_full_as_written), else the new string that *made then holds
 * too, for the caller to free (null when name was used as it is). */
DWORD host_full_dos_path_view(const WCHAR *name, const WCHAR **full, size_t *len, WCHAR **made);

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

/* Called for each kept entry of a directory listing with its host name and
 * its length; returns FALSE to stop. It runs under the listing's lock and
 * must not call back into the path functions. */
typedef BOOL (*host_dir_visitor)(void *ctx, const char *name, size_t len);

/* Visits the entries of the host directory dir ("." and ".." included, in
 * the host's order) that can begin with prefix, an upper-case ASCII text
 * ("" or null for all); a visitor still tests each name itself, as a large
 * directory keeps only the entries of the prefix it was read for while a
 * small one keeps all. With base (base_len bytes) not null, only the entries
 * whose part before their first dot equals it with case ignored are
 * visited, found without a look at the others. Calls on a recently listed,
 * unchanged directory share its listing, so many lookups in one directory
 * cost one read, and a listing kept between runs spares even that. Returns
 * ERROR_SUCCESS or the Windows error code of opening the directory
 * (ERROR_PATH_NOT_FOUND when it does not exist). */
DWORD host_dir_visit(const char *dir, const char *prefix, const char *base, size_t base_len,
                     host_dir_visitor fn, void *ctx);

/* The first entry of the host directory dir equal to name (len bytes) with
 * case ignored, copied into found (size bytes). ERROR_FILE_NOT_FOUND when
 * there is none; otherwise the error of reading dir. */
DWORD host_dir_find(const char *dir, const char *name, size_t len, char *found, size_t size);

/* The same for several names at once, as one look at the listing: the
 * first of names[0..count) (lens[i] bytes each) that dir holds, its index
 * in *which and its entry in found: the one spelled exactly as the name
 * where there is one, else the first equal to it with case ignored. prefix
 * is what every one of the names begins with, as host_names_stem gives it. */
DWORD host_dir_find_first(const char *dir, const char *prefix, const char *const *names,
                          const size_t *lens, int count, int *which, char *found, size_t size);

/* The stem that all of names[0..count) share (see host_name_stem), into
 * out of size bytes. */
void host_names_stem(const char *const *names, const size_t *lens, int count, char *out,
                     size_t size);

/* The host directory host (without a trailing slash) that was just read or
 * found listed for the full DOS directory full[0..len): later paths in that
 * directory map without a look at its components. */
void host_remember_dir_path(const WCHAR *full, size_t len, const char *host);

/* Whether a lookup in dir can be answered from a listing kept in this run
 * or between runs, as far as can be told without a look at the folder (the
 * lookup still checks that the folder is as it was listed). */
bool host_dir_listing_at_hand(const char *dir);

/* The same for a lookup of name (len bytes), without opening the store
 * when nothing has: a listing kept in this run counts only when it kept
 * the names that name would be among. */
bool host_dir_listing_holds(const char *dir, const char *name, size_t len);

/* The prefix that every name sharing the stem of name has (its leading
 * ASCII up to its last dot, upper-cased) into out of size bytes: the
 * prefix a lookup of name reads a large directory for. */
void host_name_stem(const char *name, size_t len, char *out, size_t size);

#endif
