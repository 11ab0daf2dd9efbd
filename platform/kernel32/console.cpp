/* kernel32 on the hosted platform: the standard handles, console output and
 * writes to descriptors. A console is a terminal here; anything else behind
 * a standard handle (a file, a pipe) is written with WriteFile only. */

#include <windows.h>
#include <hosted/error.h>
#include <hosted/handle.h>
#include <hosted/text.h>
#include <velk/debug.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

VELK_DEFAULT_DEBUG_CHANNEL(console);

namespace {

struct fd_handle {
    struct host_handle header;
    int fd;
};

/* CloseHandle leaves these open: they are the process's own descriptors. */
struct fd_handle std_handles[3] = {
    {{HOST_HANDLE_FD}, 0},
    {{HOST_HANDLE_FD}, 1},
    {{HOST_HANDLE_FD}, 2},
};

}  // namespace

extern "C" HANDLE WINAPI GetStdHandle(DWORD which)
{
    int fd;

    switch (which) {
    case STD_INPUT_HANDLE: fd = 0; break;
    case STD_OUTPUT_HANDLE: fd = 1; break;
    case STD_ERROR_HANDLE: fd = 2; break;
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
    /* A process started without this descriptor has no such handle. */
    if (fcntl(fd, F_GETFD) == -1)
        return nullptr;
    return (HANDLE)&std_handles[fd];
}

namespace {

int fd_of(HANDLE handle)
{
    struct host_handle *record = host_handle_of(handle, HOST_HANDLE_FD);

    return record ? ((struct fd_handle *)record)->fd : -1;
}

/* A write to a pipe whose reader is gone raises SIGPIPE, whose default
 * action would end the process; the caller is to see ERROR_BROKEN_PIPE
 * instead. The signal is blocked for the write and, when the write raised
 * it, taken back before the mask is restored, so that no disposition of the
 * process changes (a child started later inherits the default ones). */
DWORD write_all(int fd, const void *data, size_t size, size_t *done)
{
    const char *p = (const char *)data;
    sigset_t pipe_set, saved, pending;
    BOOL was_pending;
    DWORD err = ERROR_SUCCESS;

    *done = 0;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &saved);
    sigpending(&pending);
    was_pending = sigismember(&pending, SIGPIPE) == 1;

    while (*done < size) {
        ssize_t n = write(fd, p + *done, size - *done);

        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE && !was_pending) {
                static const struct timespec no_wait = {0, 0};
                int saved_errno = errno;
                sigtimedwait(&pipe_set, nullptr, &no_wait);
                errno = saved_errno;
            }
            err = host_error_from_errno(errno);
            break;
        }
        *done += (size_t)n;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return err;
}

}  // namespace

extern "C" BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                 LPOVERLAPPED ov)
{
    int fd = fd_of(file);
    size_t done = 0;
    DWORD err;

    TRACE("%p, %p, %u, %p, %p\n", file, data, size, written, ov);
    if (written)
        *written = 0;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (ov) {
        FIXME("no overlapped writes\n");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (size && !data) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    err = write_all(fd, data, size, &done);
    if (written)
        *written = (DWORD)done;
    if (err) {
        SetLastError(err);
        return FALSE;
    }
    return TRUE;
}

/* Units of UTF-16 converted per write; 3 bytes each at most. */
#define CONSOLE_CHUNK 1024

namespace {

DWORD write_console_text(int fd, const WCHAR *text, DWORD count)
{
    char bytes[CONSOLE_CHUNK * 3];
    DWORD pos = 0;

    while (pos < count) {
        DWORD n = count - pos < CONSOLE_CHUNK ? count - pos : CONSOLE_CHUNK;
        size_t done;
        int len;
        DWORD err;

        /* A pair split over two chunks would become two replacement marks. */
        if (n > 1 && pos + n < count && text[pos + n - 1] >= 0xd800 && text[pos + n - 1] <= 0xdbff)
            n--;
        len = WideCharToMultiByte(host_console_codepage(), 0, text + pos, (int)n, bytes,
                                  sizeof(bytes), nullptr, nullptr);
        if (len <= 0)
            return GetLastError();
        if ((err = write_all(fd, bytes, (size_t)len, &done)))
            return err;
        pos += n;
    }
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" BOOL WINAPI WriteConsoleW(HANDLE console, const void *text, DWORD count, LPDWORD written,
                                     LPVOID /*reserved*/)
{
    int fd = fd_of(console);
    DWORD err;

    TRACE("%p, %p, %u, %p\n", console, text, count, written);
    if (written)
        *written = 0;
    if (fd < 0 || !isatty(fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (count && !text) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if ((err = write_console_text(fd, (const WCHAR *)text, count))) {
        SetLastError(err);
        return FALSE;
    }
    if (written)
        *written = count;
    return TRUE;
}
