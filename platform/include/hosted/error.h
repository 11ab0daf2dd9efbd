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

#endif
