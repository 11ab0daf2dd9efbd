/* kernel32 on the hosted platform: the thread's last error and the one
 * mapping from the host's errno to Windows codes. Everything that fails sets
 * it, so it calls no other platform file; an unmapped errno is reported on
 * the err channel. */

#include <windows.h>
#include <hosted/error.h>
#include <velk/debug.h>

#include <errno.h>
#include <string.h>

VELK_DEFAULT_DEBUG_CHANNEL(error);

namespace {

thread_local DWORD last_error;

}  // namespace

extern "C" DWORD WINAPI GetLastError(void)
{
    return last_error;
}

extern "C" void WINAPI SetLastError(DWORD code)
{
    last_error = code;
}

DWORD host_error_from_errno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    /* fork and the like: a limit on processes, ours or the system's */
    case EAGAIN: return ERROR_NO_SYSTEM_RESOURCES;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG:
    case E2BIG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EFBIG: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_NOT_ENOUGH_QUOTA;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EBUSY: return ERROR_BUSY;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ECHILD: return ERROR_WAIT_NO_CHILDREN;
    case EINTR: return ERROR_OPERATION_ABORTED;
    case EFAULT: return ERROR_NOACCESS;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    /* the console calls meet ENOTTY on a descriptor that is no terminal */
    case ENOTTY: return ERROR_INVALID_HANDLE;
    case EIO: return ERROR_GEN_FAILURE;
    default:
        ERR("no Windows code for errno %d (%s)\n", err, strerror(err));
        return ERROR_GEN_FAILURE;
    }
}

void host_set_errno_error(int err)
{
    SetLastError(host_error_from_errno(err));
}
