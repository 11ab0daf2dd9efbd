// The standard handles, WriteConsoleW and WriteFile, with a pipe or a
// pseudo-terminal put in place of standard output for the length of a test.

#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace {

// Puts fd in place of descriptor 1 until destroyed.
class StdoutSwap {
  public:
    // The caller keeps ownership of fd. Since dup2 makes a second reference to the same open file,
    // the caller may close its own descriptor as soon as the swap is made.
    explicit StdoutSwap(int fd)
    {
        // Text still in stdio's buffer belongs to the old output. Flushed later, it would land in
        // the test's pipe and spoil the comparison of bytes.
        fflush(stdout);
        saved_ = dup(1);
        dup2(fd, 1);
    }
    ~StdoutSwap()
    {
        // Putting the old output back also closes the test's descriptor 1. Where that was the last
        // write end of a pipe, the reader now sees end of file.
        dup2(saved_, 1);
        close(saved_);
    }

  private:
    int saved_;
};

// Returns at end of file or on an error, so on a pipe it waits until the last write end is closed.
std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, n);
    return out;
}

TEST(TextConsole, StandardHandles)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    EXPECT_NE(in, nullptr);
    EXPECT_NE(out, nullptr);
    EXPECT_NE(err, nullptr);
    EXPECT_NE(in, out);
    EXPECT_NE(out, err);
    // Asking again for the same stream must give the same handle, so callers may compare handles.
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);

    SetLastError(0);
    // The standard identifiers are -10, -11 and -12, so -13 is the first value past them. An
    // unknown identifier gives INVALID_HANDLE_VALUE, unlike a known one whose descriptor is
    // closed, which gives null.
    EXPECT_EQ(GetStdHandle((DWORD)-13), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetStdHandle(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    // A descriptor that is not open: no handle.
    int saved = dup(0);
    close(0);
    EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), nullptr);
    // Descriptor 0 has to be open again before other tests run, and the spare is closed so that
    // none leaks.
    dup2(saved, 0);
    close(saved);
}

TEST(TextConsole, WriteFileSendsExactBytesAndConsoleRefusesAPipe)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // More than a pipe holds by default on Linux, so the write can't finish in one go and must
    // carry on after partial writes.
    std::string big(200000, 'x');
    // The pattern repeats after 251 bytes, a prime, so a piece lost or sent twice at a
    // power-of-two boundary shows up. It starts 1, 8, 15 and never holds a zero.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 7 % 251 + 1);
    std::string got;
    // The reader has to run beside the writer: with nobody emptying the pipe, the large write
    // would block for good.
    std::thread reader([&] { got = read_all(p[0]); });

    // Results are kept here and checked after the swap ends, because a failed expectation prints
    // to standard output, which is the pipe in between.
    BOOL wrote, console;
    DWORD written = 0, console_error = 0, console_count = 99;
    {
        StdoutSwap swap(p[1]);
        // Descriptor 1 is now the only write end. If this one stayed open, the reader would never
        // see end of file and the join would hang.
        close(p[1]);
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        SetLastError(0);
        // The count starts at 99, so the 0 expected later must have been stored by the refused
        // call.
        console = WriteConsoleW(out, u"text", 4, &console_count, nullptr);
        console_error = GetLastError();
        wrote = WriteFile(out, big.data(), (DWORD)big.size(), &written, nullptr);
    }
    // The thread fills got, so it may be read only after the join.
    reader.join();
    close(p[0]);

    EXPECT_FALSE(console);
    EXPECT_EQ(console_error, (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(console_count, 0u);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(written, big.size());
    EXPECT_EQ(got, big);
}

TEST(TextConsole, AClosedPipeIsAnErrorNotADeath)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // With no reader left, a write fails with EPIPE and raises SIGPIPE, whose default action ends
    // the process.
    close(p[0]);
    sigset_t before, after, pending;
    // A null new set makes this a plain query, and the first argument is then ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);

    BOOL wrote;
    DWORD error, written = 99;
    {
        StdoutSwap swap(p[1]);
        close(p[1]);
        SetLastError(0);
        wrote = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "lost\n", 5, &written, nullptr);
        error = GetLastError();
    }
    EXPECT_FALSE(wrote);
    EXPECT_EQ(error, (DWORD)ERROR_BROKEN_PIPE);
    EXPECT_EQ(written, 0u);

    // Nothing of the process changed: mask, disposition, no signal left.
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    // A SIGPIPE that was blocked during the write and left pending would strike as soon as
    // somebody unblocked it.
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    struct sigaction action;
    sigaction(SIGPIPE, nullptr, &action);
    // Ignoring the signal for the whole process would also avoid the death, but child programs
    // inherit an ignored signal across exec.
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST(TextConsole, BadHandlesAndArguments)
{
    DWORD written = 5;
    // Neither null nor INVALID_HANDLE_VALUE, but the address of readable memory that is no handle
    // object, so testing for the two special values is not enough.
    HANDLE bogus = (HANDLE)&written;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const struct {
        const char *what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"null file", [&] { return WriteFile(nullptr, "a", 1, &written, nullptr); },
         ERROR_INVALID_HANDLE},
        {"invalid file", [&] { return WriteFile(INVALID_HANDLE_VALUE, "a", 1, &written, nullptr); },
         ERROR_INVALID_HANDLE},
        {"not a handle", [&] { return WriteFile(bogus, "a", 1, &written, nullptr); },
         ERROR_INVALID_HANDLE},
        {"null data", [&] { return WriteFile(out, nullptr, 1, &written, nullptr); },
         ERROR_NOACCESS},
        {"null console", [&] { return WriteConsoleW(nullptr, u"a", 1, &written, nullptr); },
         ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        // The calls share this variable by reference. Set to 5 before each, it shows that a
        // failing call stores 0 itself.
        written = 5;
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(written, 0u) << c.what;
    }
}

TEST(TextConsole, WriteConsoleOnATerminalWritesUtf8)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Access must be granted and the lock lifted before the other side of the pseudo-terminal can
    // be opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios raw;
    tcgetattr(slave, &raw);
    // In its default mode the terminal turns "\n" into "\r\n" on output, and the bytes read back
    // would differ from those written.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    // A pair across the converter's chunk boundary must stay one character.
    std::u16string text(1023, u'a');
    // The pair takes units 1023 and 1024, counted from zero, and so straddles the 1024 mark. The
    // lone surrogate after it must come out as U+FFFD, the bytes EF BF BD.
    text += u"\U0001F600b\u00e9\xd800\n";
    std::string expected(1023, 'a');
    expected += "\xf0\x9f\x98\x80"
                "b\xc3\xa9\xef\xbf\xbd\n";

    std::string got;
    std::thread reader([&] {
        char buf[4096];
        // The slave side stays open until after the join, so no end of file arrives here. The
        // expected byte count ends the loop instead.
        while (got.size() < expected.size()) {
            ssize_t n = read(master, buf, sizeof(buf));
            if (n <= 0)
                break;
            got.append(buf, n);
        }
    });
    BOOL ok;
    DWORD written = 0;
    {
        StdoutSwap swap(slave);
        ok = WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), (DWORD)text.size(),
                           &written, nullptr);
    }
    reader.join();
    close(slave);
    close(master);

    EXPECT_TRUE(ok);
    // The count is in UTF-16 units, not bytes: 1029 units go in here and 1034 bytes come out.
    EXPECT_EQ(written, text.size());
    EXPECT_EQ(got, expected);
}

}  // namespace
