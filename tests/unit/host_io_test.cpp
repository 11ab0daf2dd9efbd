// The host library's transfers: a message keeps the first descriptor it
// carries and closes any other, whole and partial reads gather what comes in
// pieces, a socket that would block is waited for until the deadline, and a
// wait status becomes the exit code that shells report.

#include <gtest/gtest.h>

#include <hosted/fork.h>
#include <hosted/io.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

int open_descriptors()
{
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (readdir(d))
        ++count;
    closedir(d);
    return count;
}

ino_t inode_of(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// A message with the descriptors fds attached in one control record, as a
// peer of ours might send it.
void send_with(int sock, const char *text, const int *fds, size_t count)
{
    union {
        char buffer[CMSG_SPACE(4 * sizeof(int))];
        struct cmsghdr align;
    } control;
    struct iovec iov = {(void *)text, strlen(text)};
    struct msghdr header;
    memset(&header, 0, sizeof(header));
    memset(&control, 0, sizeof(control));
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    header.msg_control = control.buffer;
    header.msg_controllen = CMSG_SPACE(count * sizeof(int));
    struct cmsghdr *c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(count * sizeof(int));
    memcpy(CMSG_DATA(c), fds, count * sizeof(int));
    ASSERT_EQ(sendmsg(sock, &header, 0), (ssize_t)strlen(text));
}

class HostMessages : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv_), 0);
    }
    void TearDown() override
    {
        for (int fd : sv_)
            if (fd >= 0)
                close(fd);
    }
    int sv_[2] = {-1, -1};
};

TEST_F(HostMessages, AMessageKeepsTheFirstDescriptorAndClosesTheRest)
{
    int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int second = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    int fds[] = {first, second};
    send_with(sv_[0], "hello", fds, 2);
    const int before = open_descriptors();

    char message[16] = {};
    int fd = -2;
    EXPECT_EQ(host_receive_message(sv_[1], message, sizeof(message), &fd), 5);
    EXPECT_STREQ(message, "hello");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(inode_of(fd), inode_of(first));
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // Only the kept one was added to ours.
    EXPECT_EQ(open_descriptors(), before + 1);
    close(fd);
    close(first);
    close(second);
}

TEST_F(HostMessages, AMessageSentWithADescriptorArrivesWithIt)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const char text[] = "pidfd";
    EXPECT_EQ(host_send_message(sv_[0], text, sizeof(text), pipe_fds[1]), 0);
    EXPECT_EQ(host_send_message(sv_[0], text, sizeof(text), -1), 0);

    char message[16];
    int fd = -2;
    EXPECT_EQ(host_receive_message(sv_[1], message, sizeof(message), &fd), (long)sizeof(text));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(inode_of(fd), inode_of(pipe_fds[1]));
    close(fd);
    EXPECT_EQ(host_receive_message(sv_[1], message, sizeof(message), &fd), (long)sizeof(text));
    EXPECT_EQ(fd, -1);

    // The end of the peer is 0; a send to a peer that has gone is its errno,
    // without SIGPIPE.
    close(sv_[0]);
    sv_[0] = -1;
    EXPECT_EQ(host_receive_message(sv_[1], message, sizeof(message), &fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(host_send_message(sv_[1], text, sizeof(text), -1), EPIPE);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// Each read of a packet socket gives one packet: a read of the whole takes
// several, and stops early only at the end.
TEST_F(HostMessages, ReadsGatherWhatComesInPieces)
{
    ASSERT_EQ(write(sv_[0], "abc", 3), 3);
    ASSERT_EQ(write(sv_[0], "de", 2), 2);
    char got[8] = {};
    EXPECT_TRUE(host_read_all(sv_[1], got, 5));
    EXPECT_EQ(std::string(got, 5), "abcde");

    ASSERT_EQ(write(sv_[0], "fgh", 3), 3);
    close(sv_[0]);
    sv_[0] = -1;
    memset(got, 0, sizeof(got));
    EXPECT_EQ(host_read_up_to(sv_[1], got, sizeof(got)), 3);
    EXPECT_EQ(std::string(got), "fgh");
    EXPECT_FALSE(host_read_all(sv_[1], got, 1));
    EXPECT_EQ(host_read_up_to(sv_[1], got, sizeof(got)), 0);
}

TEST(HostIo, PartialReadsAtAnOffsetStopAtTheEndOfTheFile)
{
    char name[] = "/tmp/lanvo-host-io-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    char got[16] = {};
    EXPECT_EQ(host_pread_up_to(fd, got, sizeof(got), 4), 6);
    EXPECT_STREQ(got, "456789");
    EXPECT_EQ(host_pread_up_to(fd, got, sizeof(got), 10), 0);
    // A negative offset reads nothing, not at the file position.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(host_pread_up_to(fd, got, sizeof(got), -4), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    EXPECT_EQ(host_pread_up_to(fd, got, sizeof(got), 0), -1);
    EXPECT_EQ(errno, EBADF);
}

// A socket that would block is waited for, and the deadline ends the wait.
TEST(HostIo, AReceiveUntilADeadlineWaitsForTheRest)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
    char got[5];
    ASSERT_EQ(write(sv[0], "abc", 3), 3);
    EXPECT_FALSE(host_recv_all_until(sv[1], got, 5, host_now_ms() + 50));
    // What came before the deadline was taken; the rest comes now.
    ASSERT_EQ(write(sv[0], "abcde", 5), 5);
    EXPECT_TRUE(host_recv_all_until(sv[1], got, 5, host_now_ms() + 5000));
    EXPECT_EQ(std::string(got, 5), "abcde");
    EXPECT_TRUE(host_send_all_until(sv[0], "xy", 2, host_now_ms() + 5000));
    EXPECT_TRUE(host_recv_all_until(sv[1], got, 2, host_now_ms() + 5000));
    EXPECT_EQ(std::string(got, 2), "xy");
    close(sv[0]);
    EXPECT_FALSE(host_recv_all_until(sv[1], got, 1, host_now_ms() + 5000));
    close(sv[1]);
}

TEST(HostIo, RandomBytesFillTheBuffer)
{
    unsigned char a[64] = {}, b[64] = {};
    EXPECT_EQ(host_random_bytes(a, sizeof(a)), 0);
    EXPECT_EQ(host_random_bytes(b, sizeof(b)), 0);
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

// The exit code of a real child: its own status, or 128 plus the signal.
TEST(HostExitCode, IsTheStatusOrTheSignalPlus128)
{
    struct Case {
        int code;  // exit status, or -signal
        int expected;
    } cases[] = {{0, 0}, {3, 3}, {255, 255}, {-SIGTERM, 128 + SIGTERM}, {-SIGKILL, 128 + SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.code < 0) {
                signal(-c.code, SIG_DFL);
                raise(-c.code);
            }
            _exit(c.code < 0 ? 99 : c.code);
        }
        int status = 0;
        ASSERT_EQ(host_wait_pid(child, &status, 0), child);
        EXPECT_EQ(host_exit_code(status), c.expected);
    }
}

}  // namespace
