/* Transfers on host descriptors in POSIX terms: whole reads and writes, a
 * call interrupted by a signal retried, and messages that carry a
 * descriptor over a Unix socket. Results are the host's (a count, a bool,
 * an errno); whoever calls them from a Windows call maps the errno. */
#ifndef VELK_HOSTED_IO_H
#define VELK_HOSTED_IO_H

#include <stddef.h>
#include <sys/types.h>

/* All of size bytes, a call interrupted by a signal retried: false on an
 * error or an early end. The send raises no SIGPIPE when the peer has gone. */
bool host_read_all(int fd, void *data, size_t size);
bool host_write_all(int fd, const void *data, size_t size);
bool host_send_all(int sock, const void *data, size_t size);
/* The same write, telling how far it came: the count written, size but
 * after an error (errno says which) or a write that took nothing. */
size_t host_write_up_to(int fd, const void *data, size_t size);

/* The same on a socket that may not block: one that would block is waited
 * for, until deadline (host_now_ms) at the latest. */
bool host_send_all_until(int sock, const void *data, size_t size, long long deadline);
bool host_recv_all_until(int sock, void *data, size_t size, long long deadline);

/* Up to size bytes, fewer only at the end of the file (a read interrupted
 * by a signal retried): the number read, or -1 with errno set. */
ssize_t host_read_up_to(int fd, void *data, size_t size);
ssize_t host_pread_up_to(int fd, void *data, size_t size, off_t offset);

/* size bytes from the kernel's random source, waiting until it is ready:
 * 0, or the errno of the failure. */
int host_random_bytes(void *data, size_t size);

/* Milliseconds of the monotonic clock, for deadlines. */
long long host_now_ms(void);

/* Whether fd is ready for events (or has hung up or failed) before
 * deadline, a poll interrupted by a signal resumed. */
bool host_poll_until(int fd, short events, long long deadline);

/* Sends one message over a Unix socket, with the descriptor fd attached when
 * it is not -1: how the job keeper, the launcher and the console helper
 * each learn of a program. 0, or the errno of the failed send; a peer that
 * has gone raises no SIGPIPE. Raw system calls only: safe in a child that
 * shares our memory. */
int host_send_message(int sock, const void *message, size_t size, int fd);

/* Receives one message of up to size bytes (a call interrupted by a signal
 * retried), with the first descriptor that it carries in *fd (close-on-exec;
 * -1 for none; any other is closed). The number of bytes received, 0 at the
 * end, or -errno. Raw system calls only, like the send. */
long host_receive_message(int sock, void *message, size_t size, int *fd);

#endif
