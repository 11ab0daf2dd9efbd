/* kernel32's files: the wildcard search behind FindFirstFileW, with every
 * match it finds. */
#ifndef VELK_HOSTED_FILE_H
#define VELK_HOSTED_FILE_H

#include <windows.h>

/* Called with each match, described as FindFirstFileW describes its first;
 * returns FALSE to stop. */
typedef BOOL (*host_find_visitor)(void *ctx, const WIN32_FIND_DATAW *data);

/* Every entry that the last component of the DOS path pattern matches in
 * the folder before it, in the folder's order, taken when the search opens.
 * Returns ERROR_SUCCESS, or the error FindFirstFileW sets: ERROR_FILE_NOT_FOUND
 * where nothing matches, ERROR_PATH_NOT_FOUND where the folder is missing. */
DWORD host_find_each(LPCWSTR pattern, host_find_visitor fn, void *ctx);

#endif
