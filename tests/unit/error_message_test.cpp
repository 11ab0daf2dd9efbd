// The last error, the errno mapping, and FormatMessageW with the system
// message table and with caller texts.

#include <windows.h>
#include <hosted/error.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

TEST(ErrorLastError, IsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Neither start value is an expected result, so a thread body that never ran would fail the
    // checks below.
    DWORD seen = 1234, after = 1234;
    std::thread other([&] {
        seen = GetLastError();
        SetLastError(ERROR_DISK_FULL);
        after = GetLastError();
    });
    // The thread writes seen and after by reference, so they may be read only once it has ended.
    other.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(after, (DWORD)ERROR_DISK_FULL);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST(ErrorErrno, MapsToWindowsCodes)
{
    const struct {
        int err;
        DWORD code;
    } cases[] = {
        {ENOENT, 2},      {ENOTDIR, 3},   {EACCES, 5},    {EPERM, 5},          {EISDIR, 5},
        {ENOMEM, 8},      {EAGAIN, 1450}, {ENOEXEC, 193}, {ENAMETOOLONG, 206}, {E2BIG, 206},
        {ELOOP, 1921},    {EINVAL, 87},   {EBADF, 6},     {EMFILE, 4},         {ENFILE, 4},
        {ENOSPC, 112},    {EROFS, 19},    {EEXIST, 183},  {EPIPE, 109},        {ETXTBSY, 32},
        {ENOTEMPTY, 145}, {EXDEV, 17},    {ENOSYS, 50},   {EDQUOT, 1816},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_error_from_errno(c.err), c.code) << "errno " << c.err;
        // Neighbouring rows share codes (EACCES, EPERM and EISDIR all give 5), so without the
        // reset a call that set nothing could pass on the previous row's value.
        SetLastError(0);
        host_set_errno_error(c.err);
        EXPECT_EQ(GetLastError(), c.code) << "errno " << c.err;
    }
}

TEST(ErrorErrno, AnUnmappedErrnoIsAGeneralFailureAndIsReported)
{
    testing::internal::CaptureStderr();
    DWORD code = host_error_from_errno(EHOSTUNREACH);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, (DWORD)ERROR_GEN_FAILURE);
    EXPECT_NE(err.find("errno " + std::to_string(EHOSTUNREACH)), std::string::npos) << err;
}

// Fetches a system text into a buffer that FormatMessageW allocates, copies it and frees it. Only
// one insert is supplied, so a text that names %2 or higher would read past args. A null insert is
// for callers that pass FORMAT_MESSAGE_IGNORE_INSERTS.
std::u16string system_text(DWORD id, const WCHAR *insert, DWORD extra_flags = 0)
{
    WCHAR *text = nullptr;
    DWORD_PTR args[] = {(DWORD_PTR)insert};
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter is really the address of a pointer,
    // hence the cast of &text; the size 0 is then a minimum allocation, not a capacity.
    DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_ARGUMENT_ARRAY | extra_flags,
                               nullptr, id, 0, (LPWSTR)&text, 0, (va_list *)args);
    if (!len) {
        EXPECT_EQ(text, nullptr);
        return u"<none>";
    }
    std::u16string out(text);
    // The returned length leaves out the terminator, and the copy above stops at the first zero,
    // so equality also rules out an embedded zero.
    EXPECT_EQ(out.size(), len);
    // LocalFree returns null on success.
    EXPECT_EQ(LocalFree(text), nullptr);
    return out;
}

TEST(ErrorMessage, SystemTextsTakeTheFileNameAsInsertOne)
{
    std::u16string text = system_text(ERROR_FILE_NOT_FOUND, u"Z:\\tmp\\x y.txt");
    EXPECT_NE(text.find(u"Z:\\tmp\\x y.txt"), std::u16string::npos);
    EXPECT_EQ(text.find(u"%1"), std::u16string::npos);
    EXPECT_EQ(text.back(), u'\n');

    // These texts name a file too. The accented letters show that the insert arrives unchanged and
    // is not squeezed through an 8-bit code page.
    for (DWORD id : {3u, 5u, 193u, 1155u}) {
        std::u16string t = system_text(id, u"\u00e9l\u00e8ve.doc");
        EXPECT_NE(t.find(u"\u00e9l\u00e8ve.doc"), std::u16string::npos) << id;
    }
    // A text without the insert ignores the argument.
    EXPECT_EQ(system_text(ERROR_NOT_ENOUGH_MEMORY, u"name").find(u"name"), std::u16string::npos);
}

TEST(ErrorMessage, EveryCodeThePlatformSetsHasAText)
{
    const DWORD codes[] = {
        0,    1,    2,    3,    4,    5,    6,    8,    10,   11,   13,   14,  17,  18,
        19,   31,   32,   50,   80,   87,   109,  112,  120,  122,  123,  126, 127, 128,
        145,  161,  170,  183,  193,  203,  206,  234,  258,  267,  317,  995, 998, 1004,
        1067, 1113, 1155, 1157, 1450, 1812, 1813, 1814, 1815, 1816, 1921,
    };
    for (DWORD id : codes) {
        // The null insert is never used here, because ignoring inserts leaves %1 in the text for
        // the scan below.
        std::u16string raw = system_text(id, nullptr, FORMAT_MESSAGE_IGNORE_INSERTS);
        ASSERT_NE(raw, u"<none>") << id;
        // A text made of nothing but its newline has size 1 and must not count.
        EXPECT_GT(raw.size(), 1u) << id;
        EXPECT_EQ(raw.back(), u'\n') << id;
        EXPECT_EQ(raw.find(u'\r'), std::u16string::npos) << id;
        // No insert but %1, so a one-entry argument array always suffices.
        for (size_t at = raw.find(u'%'); at != std::u16string::npos; at = raw.find(u'%', at + 1)) {
            EXPECT_EQ(raw[at + 1], u'1') << id;
            // A second digit would make it another insert: %12 means entry twelve, not entry one
            // followed by a 2. With the final newline in place, at + 2 is at most raw.size(),
            // where a string yields a zero character.
            EXPECT_FALSE(raw[at + 2] >= u'0' && raw[at + 2] <= u'9') << id;
        }
    }
}

TEST(ErrorMessage, EveryMappedErrnoHasASystemText)
{
    for (int err = 1; err < 134; err++) {
        // Numbers without a mapping are reported on stderr; the capture is thrown away to keep
        // that out of the test output.
        testing::internal::CaptureStderr();
        DWORD code = host_error_from_errno(err);
        testing::internal::GetCapturedStderr();
        EXPECT_NE(system_text(code, u"f"), u"<none>") << "errno " << err;
    }
}

TEST(ErrorMessage, UnknownCodesAndLanguagesHaveNoText)
{
    // A non-null start value proves that the failing call itself clears the pointer, so a caller
    // may test or free it afterwards.
    WCHAR *text = (WCHAR *)1;
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, 12345, 0, (LPWSTR)&text, 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(text, nullptr);

    WCHAR buf[256];
    // 0 and 0x0400 ask for no particular language, while 0x0409 and 0x0809 are US and British
    // English; each must find a text.
    for (DWORD lang : {0x0u, 0x0400u, 0x0409u, 0x0809u}) {
        EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, ERROR_ACCESS_DENIED, lang, buf, 256, nullptr),
                  0u)
            << std::hex << lang;
    }
    // Greek: a language the system texts do not hold.
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_ACCESS_DENIED, 0x0408, buf, 256, nullptr),
              0u);
    // The id is known here and only the language is missing, so the code differs from the
    // ERROR_MR_MID_NOT_FOUND of an unknown id. An explicit language does not fall back to English.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_LANG_NOT_FOUND);
}

// Formats a caller's text into a fixed buffer of 512 units. On failure the last error becomes part
// of the result, so a table row can expect a particular code.
std::u16string from_string(const WCHAR *format, const DWORD_PTR *args, DWORD flags = 0)
{
    WCHAR buf[512];
    SetLastError(0);
    DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | flags,
                               format, 0, 0, buf, 512, (va_list *)args);
    if (!len) {
        std::string code = std::to_string(GetLastError());
        return u"<error " + std::u16string(code.begin(), code.end()) + u">";
    }
    return std::u16string(buf, len);
}

TEST(ErrorMessage, InsertsAndEscapes)
{
    // Insert numbers count from 1, so %1 is args[0]. The third entry is 4294967291 once -5 has
    // gone through DWORD: !d! reads its low 32 bits as -5, and !u! prints the unsigned value.
    const DWORD_PTR args[] = {
        (DWORD_PTR)u"one",    (DWORD_PTR)u"two", (DWORD_PTR)(DWORD)-5, (DWORD_PTR)255,
        (DWORD_PTR) "narrow", (DWORD_PTR)4,      (DWORD_PTR)2,         (DWORD_PTR)u"Bill",
        (DWORD_PTR)7,         (DWORD_PTR)u"ten", (DWORD_PTR)u"eleven", (DWORD_PTR)u"twelve",
    };
    // A star takes its value from the array and moves the string along: %6!*.*s! reads width 4
    // from entry 6, precision 2 from entry 7 and "Bill" from entry 8, giving "Bi" padded to four
    // units.
    const struct {
        const char16_t *format;
        const char16_t *expected;
    } cases[] = {
        {u"%1 and %2", u"one and two"},
        {u"%2 before %1, %1 again", u"two before one, one again"},
        {u"%1!s!|%2!5s!|%1!-5s!|", u"one|  two|one  |"},
        {u"%3!d! %3!u! %4!x! %4!X! %4!08x!", u"-5 4294967291 ff FF 000000ff"},
        {u"%5!hs!", u"narrow"},
        {u"%6!*.*s!", u"  Bi"},
        {u"%12 %10 %11", u"twelve ten eleven"},
        {u"%9!c!", u"\u0007"},
        {u"100%% sure", u"100% sure"},
        {u"line%nnext", u"line\nnext"},
        {u"stop%0here", u"stop"},
        {u"%. %! %  end", u". !   end"},
        {u"%1!", u"<error 87>"},  // an unterminated format
        {u"%1!q!", u"<error 87>"},
        {u"%1!n!", u"<error 87>"},
    };
    for (const auto& c : cases) {
        // The formats are plain ASCII, so copying them unit by unit into a narrow string is enough
        // for the failure message.
        EXPECT_EQ(from_string(c.format, args), std::u16string(c.expected))
            << std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format));
    }
}

TEST(ErrorMessage, IgnoredInsertsStayAsWritten)
{
    // Only numbered inserts, with their !d! part, are left alone; %% and %n are still translated.
    EXPECT_EQ(from_string(u"%1 is %2!d!, 100%% done%n", nullptr, FORMAT_MESSAGE_IGNORE_INSERTS),
              u"%1 is %2!d!, 100% done\n");
    // Inserts with no argument array are an error.
    EXPECT_EQ(from_string(u"%1", nullptr), u"<error 87>");
}

TEST(ErrorMessage, MaxWidthMaskTurnsLineEndsIntoSpaces)
{
    const DWORD_PTR args[] = {(DWORD_PTR)u"a.txt"};
    // A \r\n pair gives one space, not two, and only line ends written in the source are replaced:
    // %n still produces a newline.
    EXPECT_EQ(from_string(u"first\nsecond\r\nthird%nfourth", args, FORMAT_MESSAGE_MAX_WIDTH_MASK),
              u"first second third\nfourth");
    std::u16string sys = system_text(ERROR_FILE_NOT_FOUND, u"a.txt", FORMAT_MESSAGE_MAX_WIDTH_MASK);
    // The newline that ends a system text is itself turned into a space, so the result has a
    // trailing blank.
    EXPECT_EQ(sys.back(), u' ');
    EXPECT_EQ(sys.find(u'\n'), std::u16string::npos);
}

TEST(ErrorMessage, CallerBufferMustHoldTheTerminator)
{
    const DWORD_PTR args[] = {(DWORD_PTR)u"abc"};
    WCHAR buf[8];
    for (WCHAR& c : buf)
        c = u'#';
    // "<abc>" is five units plus the terminator, so a size of 6 is the smallest that works; the
    // return value counts only the five.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"<%1>", 0,
                             0, buf, 6, (va_list *)args),
              5u);
    EXPECT_EQ(std::u16string(buf), u"<abc>");
    SetLastError(0);
    for (WCHAR& c : buf)
        c = u'#';
    // Five units would hold the characters but not the terminator, and that is a failure, not a
    // truncated text.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"<%1>", 0,
                             0, buf, 5, (va_list *)args),
              0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // Nothing beyond the stated size may be touched. The first five units are left unchecked, so
    // their content after a failure is not fixed by this test.
    for (int i = 5; i < 8; i++)
        EXPECT_EQ(buf[i], u'#');
}

TEST(ErrorMessage, BadRequestsFail)
{
    WCHAR buf[64];
    const struct {
        DWORD flags;
        const void *source;
        WCHAR *buffer;
        DWORD error;
    } cases[] = {
        {0, nullptr, buf, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_STRING, nullptr, buf, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_SYSTEM, u"x", buf,
         ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_SYSTEM, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_HMODULE, nullptr, buf, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        // Message 2 exists and inserts are ignored, so each failure comes from the flags, the
        // source or the buffer, not from the id or the null arguments.
        EXPECT_EQ(FormatMessageW(c.flags | FORMAT_MESSAGE_IGNORE_INSERTS, c.source, 2, 0, c.buffer,
                                 64, nullptr),
                  0u)
            << std::hex << c.flags;
        EXPECT_EQ(GetLastError(), c.error) << std::hex << c.flags;
    }
    // A module search falls back to the system table.
    EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, 2, 0, buf, 64, nullptr),
              0u);
}

// The caller's array has one entry and ends at a page that cannot be read:
// only the inserts that the text holds may be read.
TEST(ErrorMessage, ReadsOnlyTheEntriesTheTextNames)
{
    long page = sysconf(_SC_PAGESIZE);
    char *map =
        (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    // The single entry fills the last bytes of the readable page, so args[1] would start on the
    // protected one and reading it would fault.
    DWORD_PTR *args = (DWORD_PTR *)(map + page) - 1;
    args[0] = (DWORD_PTR)u"only.txt";

    EXPECT_NE(system_text(ERROR_FILE_NOT_FOUND, u"only.txt").find(u"only.txt"),
              std::u16string::npos);
    WCHAR *text = nullptr;
    EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, ERROR_ACCESS_DENIED, 0, (LPWSTR)&text, 0, (va_list *)args),
              0u);
    LocalFree(text);
    // Each mention of %1 must go back to entry one; taking a new entry per mention would run into
    // the protected page.
    EXPECT_EQ(from_string(u"%1 %1!s! %1", args), u"only.txt only.txt only.txt");
    // args lies inside the mapping, so this has to follow its last use.
    munmap(map, 2 * page);
}

// Passes the address of a real va_list and omits FORMAT_MESSAGE_ARGUMENT_ARRAY, so arguments have
// to be fetched with the types the format gives them.
std::u16string from_va(const WCHAR *format, ...)
{
    va_list args;
    WCHAR buf[256];
    va_start(args, format);
    DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, format, 0, 0, buf, 256, &args);
    va_end(args);
    return len ? std::u16string(buf, len) : u"<error>";
}

TEST(ErrorMessage, InsertsFromAVaList)
{
    // A va_list can only be read in order, so the int for %1 has to be fetched with its own type
    // before "second" can be reached, although %2 is printed first.
    EXPECT_EQ(from_va(u"%2 %1!d! %3", 42, u"second", u"third"), u"second 42 third");
    EXPECT_EQ(from_va(u"%1!I64d!/%2!u!", -9000000000ll, 7u), u"-9000000000/7");
    // The star uses up argument one as the width, and the string is the argument after it: "ab"
    // padded to six units.
    EXPECT_EQ(from_va(u"[%1!*s!]", 6, u"ab"), u"[    ab]");
}

}  // namespace
