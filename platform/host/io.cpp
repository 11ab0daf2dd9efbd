/* Transfers on host descriptors (see hosted/io.h). */

#include <hosted/fork.h>
#include <hosted/io.h>

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

/* One step of a whole transfer. */
enum transfer { TRANSFER_READ, TRANSFER_WRITE, TRANSFER_SEND, TRANSFER_RECV };

/* The count transferred, all of size but after an error or an early end.
 * deadline -1: the descriptor blocks, and EAGAIN is an error. */
size_t transfer(int fd, char *p, size_t size, enum transfer how, long long deadline)
{
    size_t done = 0;
    while (done < size) {
        size_t left = size - done;
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE;
        // write has no such flag.
        ssize_t n = how == TRANSFER_READ    ? read(fd, p + done, left)
                    : how == TRANSFER_WRITE ? write(fd, p + done, left)
                    : how == TRANSFER_SEND  ? send(fd, p + done, left, MSG_NOSIGNAL)
                                            : recv(fd, p + done, left, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The transfer is tried before any waiting, so the deadline matters only once the
        // descriptor has nothing to give or no room to take.
        if (n < 0 && deadline >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short events = how == TRANSFER_RECV ? POLLIN : POLLOUT;
            if (!host_poll_until(fd, events, deadline))
                break;
            continue;
        }
        // Zero is the end of the stream and leaves errno alone, so after a short count errno need
        // not describe this transfer.
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    return done;
}

bool transfer_all(int fd, char *p, size_t size, enum transfer how, long long deadline)
{
    // A size of 0 succeeds without a system call. On false, part of the data may already have
    // moved, and how much is not told.
    return transfer(fd, p, size, how, deadline) == size;
}

/* From offset on, or from the file position for -1. */
ssize_t read_up_to(int fd, char *p, size_t size, off_t offset)
{
    size_t got = 0;
    while (got < size) {
        // pread leaves the file position alone, so the offset has to advance by hand: with offset
        // 100 and 30 of 50 bytes got, the next call asks for 20 at 130.
        ssize_t n = offset < 0 ? read(fd, p + got, size - got)
                               : pread(fd, p + got, size - got, offset + (off_t)got);
        if (n < 0 && errno == EINTR)
            continue;
        // Unlike transfer, an error here discards the count of what was already read; a short
        // count therefore means end of file.
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

/* The control buffer of a message with one descriptor. */
union one_descriptor {
    char buffer[CMSG_SPACE(sizeof(int))];
    // Never accessed by name: it gives the char buffer the alignment that the cmsghdr written into
    // it needs.
    struct cmsghdr align;
};

}  // namespace

bool host_read_all(int fd, void *data, size_t size)
{
    return transfer_all(fd, (char *)data, size, TRANSFER_READ, -1);
}

bool host_write_all(int fd, const void *data, size_t size)
{
    // The cast drops const only to share one signature; the write branch does not modify the
    // buffer.
    return transfer_all(fd, (char *)data, size, TRANSFER_WRITE, -1);
}

size_t host_write_up_to(int fd, const void *data, size_t size)
{
    return transfer(fd, (char *)data, size, TRANSFER_WRITE, -1);
}

bool host_send_all(int sock, const void *data, size_t size)
{
    return transfer_all(sock, (char *)data, size, TRANSFER_SEND, -1);
}

bool host_send_all_until(int sock, const void *data, size_t size, long long deadline)
{
    // A negative deadline would mean a blocking descriptor to transfer, so it becomes 0, a time
    // already past: poll then checks without waiting.
    return transfer_all(sock, (char *)data, size, TRANSFER_SEND, deadline < 0 ? 0 : deadline);
}

bool host_recv_all_until(int sock, void *data, size_t size, long long deadline)
{
    return transfer_all(sock, (char *)data, size, TRANSFER_RECV, deadline < 0 ? 0 : deadline);
}

ssize_t host_read_up_to(int fd, void *data, size_t size)
{
    return read_up_to(fd, (char *)data, size, -1);
}

ssize_t host_pread_up_to(int fd, void *data, size_t size, off_t offset)
{
    /* An offset past what off_t holds (an ELF field, say) names no byte:
     * it must not read at the file position. */
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    return read_up_to(fd, (char *)data, size, offset);
}

int host_random_bytes(void *data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        // getrandom may return fewer bytes than asked for when the request is large, hence the
        // loop.
        ssize_t n = getrandom((char *)data + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        got += (size_t)n;
    }
    return 0;
}

bool host_poll_until(int fd, short events, long long deadline)
{
    for (;;) {
        // Worked out again on each pass, so interruptions do not lengthen the wait: for deadline
        // 5000, a call at 4700 waits 300 ms, and one resumed at 4900 waits 100.
        long long left = deadline - host_now_ms();
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, left < 0 ? 0 : (int)left);
        if (r < 0 && errno == EINTR)
            continue;
        // A hang-up or error counts as ready, so that the caller's next transfer meets the
        // condition itself. A timeout or a failed poll gives false.
        return r == 1 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

long long host_now_ms(void)
{
    // The monotonic clock does not jump when the wall time is set, so deadlines must be built from
    // this function: 12 s and 345678901 ns give 12345.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Returns 0 or a positive errno value, taken from the raw call's negative result. The descriptor
// passed stays open here and remains the caller's to close.
HOST_CHILD_SIDE int host_send_message(int sock, const void *message, size_t size, int fd)
{
    union one_descriptor control;
    struct iovec iov = {(void *)message, size};
    struct msghdr header;
    long n;

    memset(&header, 0, sizeof(header));
    memset(&control, 0, sizeof(control));
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    if (fd >= 0) {
        header.msg_control = control.buffer;
        // Must be set before CMSG_FIRSTHDR, which gives null when the length cannot hold a header.
        header.msg_controllen = sizeof(control.buffer);
        struct cmsghdr *c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof(fd));
    }
    do
        n = host_raw_syscall(SYS_sendmsg, sock, (long)&header, MSG_NOSIGNAL);
    while (n == -EINTR);
    return n < 0 ? (int)-n : 0;
}

HOST_CHILD_SIDE long host_receive_message(int sock, void *message, size_t size, int *fd)
{
    /* Room for a few descriptors, so that more than we asked for are
     * closed rather than left open by a truncated control message. */
    union {
        char buffer[CMSG_SPACE(8 * sizeof(int))];
        struct cmsghdr align;
    } control;
    struct iovec iov = {message, size};
    struct msghdr header;
    long n;

    *fd = -1;
    memset(&header, 0, sizeof(header));
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    header.msg_control = control.buffer;
    header.msg_controllen = sizeof(control.buffer);
    // Close-on-exec is set as the descriptors arrive, leaving no moment in which another thread's
    // exec could inherit them.
    do
        n = host_raw_syscall(SYS_recvmsg, sock, (long)&header, MSG_CMSG_CLOEXEC);
    while (n == -EINTR);
    if (n < 0)
        return n;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // The header's length includes itself: on a 64-bit host CMSG_LEN(0) is 16, so a cmsg_len
        // of 24 holds two descriptors. The comparison keeps the unsigned subtraction from
        // wrapping.
        size_t count = c->cmsg_len > CMSG_LEN(0) ? (c->cmsg_len - CMSG_LEN(0)) / sizeof(int) : 0;
        for (size_t i = 0; i < count; ++i) {
            int passed;
            memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(passed));
            // The first descriptor goes to the caller, who then owns it; if 7, 8 and 9 arrive, 7
            // is kept and the others are closed.
            if (*fd < 0)
                *fd = passed;
            else
                host_raw_syscall(SYS_close, passed);
        }
    }
    return n;
}
