/* Executables on the hosted platform: what kind of program a host file is,
 * read from the head of an ELF, PE or script file. */

#include <hosted/elf.h>
#include <hosted/error.h>
#include <hosted/executable.h>
#include <hosted/io.h>
#include <hosted/path.h>

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(process);

namespace {

typedef struct host_exe_info exe_info;

DWORD read_at(int fd, off_t offset, void *buffer, size_t size, size_t *got)
{
    ssize_t n = host_pread_up_to(fd, buffer, size, offset);
    if (n < 0)
        return host_error_from_errno(errno);
    *got = (size_t)n;
    return ERROR_SUCCESS;
}

unsigned read_u16_le(const unsigned char *p)
{
    return (unsigned)(p[1] << 8 | p[0]);
}

WORD machine_of_elf(unsigned e_machine)
{
    switch (e_machine) {
    case EM_X86_64: return IMAGE_FILE_MACHINE_AMD64;
    case EM_386: return IMAGE_FILE_MACHINE_I386;
    case EM_ARM: return IMAGE_FILE_MACHINE_ARMNT;
    case EM_AARCH64: return IMAGE_FILE_MACHINE_ARM64;
    default: return IMAGE_FILE_MACHINE_UNKNOWN;
    }
}

/* PIE programs are ET_DYN. */
DWORD inspect_elf(int fd, const unsigned char *head, size_t size, exe_info *info)
{
    struct host_elf elf;

    if (!host_elf_identify(fd, head, size, &elf) || (elf.type != ET_EXEC && elf.type != ET_DYN))
        return ERROR_BAD_EXE_FORMAT;
    info->binary_type = elf.is64 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
    info->machine = machine_of_elf(elf.machine);
    return ERROR_SUCCESS;
}

DWORD inspect_pe(int fd, const unsigned char *head, exe_info *info)
{
    const WORD machine_ia64 = 0x200;
    unsigned char nt[6];
    size_t got = 0;
    DWORD offset = (DWORD)head[0x3c] | (DWORD)head[0x3d] << 8 | (DWORD)head[0x3e] << 16 |
                   (DWORD)head[0x3f] << 24;
    DWORD error = read_at(fd, (off_t)offset, nt, sizeof(nt), &got);

    if (error)
        return error;
    if (got < sizeof(nt) || memcmp(nt, "PE\0\0", 4) != 0)
        return ERROR_BAD_EXE_FORMAT;
    info->machine = (WORD)read_u16_le(nt + 4);
    info->binary_type = info->machine == IMAGE_FILE_MACHINE_AMD64 ||
                                info->machine == IMAGE_FILE_MACHINE_ARM64 ||
                                info->machine == machine_ia64
                            ? SCS_64BIT_BINARY
                            : SCS_32BIT_BINARY;
    return ERROR_SUCCESS;
}

DWORD inspect_executable(const char *path, int depth, exe_info *info);

/* A script is run by its interpreter, so its machine is the interpreter's;
 * the kernel follows a few levels of scripts naming scripts, and so do we. */
DWORD inspect_script(const unsigned char *head, size_t size, int depth, exe_info *info)
{
    char interpreter[256];
    size_t i = 2, n = 0;
    exe_info inner;

    info->binary_type = SCS_64BIT_BINARY;
    info->machine = IMAGE_FILE_MACHINE_UNKNOWN;
    while (i < size && (head[i] == ' ' || head[i] == '\t'))
        ++i;
    while (i < size && head[i] && head[i] != ' ' && head[i] != '\t' && head[i] != '\n' &&
           n < sizeof(interpreter) - 1)
        interpreter[n++] = (char)head[i++];
    interpreter[n] = 0;
    if (n && depth < 4 && inspect_executable(interpreter, depth + 1, &inner) == ERROR_SUCCESS)
        info->machine = inner.machine;
    return ERROR_SUCCESS;
}

/* The head of a regular file open at fd. */
DWORD inspect_open_file(int fd, int depth, exe_info *info)
{
    unsigned char head[256];
    size_t got = 0;
    DWORD error = read_at(fd, 0, head, sizeof(head), &got);

    if (error)
        return error;
    if (got >= SELFMAG && memcmp(head, ELFMAG, SELFMAG) == 0)
        return inspect_elf(fd, head, got, info);
    if (got >= 2 && head[0] == '#' && head[1] == '!')
        return inspect_script(head, got, depth, info);
    if (got >= 0x40 && head[0] == 'M' && head[1] == 'Z')
        return inspect_pe(fd, head, info);
    return ERROR_BAD_EXE_FORMAT;
}

/* O_NONBLOCK: a FIFO must not hang the inspection; O_NOCTTY: a terminal
 * must not become ours. */
const int inspect_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

DWORD inspect_executable(const char *path, int depth, exe_info *info)
{
    struct stat st;
    DWORD error;
    int fd = open(path, inspect_flags);

    if (fd < 0)
        return host_error_from_errno(errno);
    if (fstat(fd, &st) != 0)
        error = host_error_from_errno(errno);
    else if (!S_ISREG(st.st_mode))
        error = ERROR_BAD_EXE_FORMAT;
    else
        error = inspect_open_file(fd, depth, info);
    close(fd);
    return error;
}

/* Only what the user may execute counts as an executable for him; the
 * kernel judges that (modes, access lists, noexec mounts) on the open file
 * where it can, by the name where it is older. */
bool may_execute(int fd, const char *path)
{
    if (faccessat(fd, "", X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0;
}

/* Nothing but a regular file is opened: opening a device can have effects
 * of its own. The name is then opened once and the rest is read from the
 * descriptor. */
DWORD binary_type_of(const char *path, exe_info *info)
{
    struct stat st;
    DWORD error;
    int fd;

    if (stat(path, &st) != 0)
        return host_missing_error(path, errno);
    if (!S_ISREG(st.st_mode))
        return ERROR_BAD_EXE_FORMAT;
    if ((fd = open(path, inspect_flags)) < 0) {
        error = host_error_from_errno(errno);
        /* Neither readable nor executable: not an executable at all. */
        if (errno == EACCES && faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) != 0)
            error = ERROR_BAD_EXE_FORMAT;
        return error;
    }
    error = may_execute(fd, path) ? inspect_open_file(fd, 0, info) : ERROR_BAD_EXE_FORMAT;
    close(fd);
    return error;
}

}  // namespace

DWORD host_inspect_executable(const char *path, struct host_exe_info *info)
{
    return inspect_executable(path, 0, info);
}

DWORD host_binary_type(const char *path, struct host_exe_info *info)
{
    return binary_type_of(path, info);
}

DWORD host_binary_type_of_open(int fd, const char *path, struct host_exe_info *info)
{
    return may_execute(fd, path) ? inspect_open_file(fd, 0, info) : ERROR_BAD_EXE_FORMAT;
}

BOOL WINAPI GetBinaryTypeW(LPCWSTR name, LPDWORD type)
{
    exe_info info;
    char *path = nullptr;
    DWORD error;

    if (!name || !type)
        error = ERROR_INVALID_PARAMETER;
    else if ((error = host_path_from_dos(name, &path)) == ERROR_SUCCESS)
        error = binary_type_of(path, &info);
    TRACE("%s -> %s error %u\n", debugstr_w(name), debugstr_a(path), error);
    free(path);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    *type = info.binary_type;
    return TRUE;
}
