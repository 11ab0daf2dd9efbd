/* What kind of executable a host file is, shared by GetBinaryTypeW and the
 * machine check of process creation. */
#ifndef VELK_HOSTED_EXECUTABLE_H
#define VELK_HOSTED_EXECUTABLE_H

#include <windows.h>

struct host_exe_info {
    DWORD binary_type; /* SCS_32BIT_BINARY or SCS_64BIT_BINARY */
    WORD machine;      /* IMAGE_FILE_MACHINE_*, UNKNOWN when it has none we know */
};

/* Reads the head of an ELF, PE or script file (a script's machine is its
 * interpreter's). ERROR_BAD_EXE_FORMAT for anything else. */
DWORD host_inspect_executable(const char *path, struct host_exe_info *info);

/* What GetBinaryTypeW tells of a host file: a regular file that the user may
 * execute and that is one of those kinds, else ERROR_BAD_EXE_FORMAT (or the
 * error of a name that does not exist). */
DWORD host_binary_type(const char *path, struct host_exe_info *info);

/* The same for path's regular file that the caller has open read-only at
 * fd (not blocking, close-on-exec), without opening or naming it again but
 * where the kernel can judge execution only by the name. */
DWORD host_binary_type_of_open(int fd, const char *path, struct host_exe_info *info);

#endif
