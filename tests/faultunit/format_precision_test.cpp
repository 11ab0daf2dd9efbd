// A precision bounds what the formatter reads of a string, not only what it
// writes: an array without a terminator is read exactly as far as the
// precision needs. The text here ends where a page without access begins,
// so one unit read too many is a crash in any build.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Two pages, the second without access; returns where the first one ends.
char* end_of_readable_page(void** mapping, size_t* length) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    *length = 2 * page;
    *mapping = mmap(nullptr, *length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (*mapping == MAP_FAILED) return nullptr;
    mprotect((char*)*mapping + page, page, PROT_NONE);
    return (char*)*mapping + page;
}

std::u16string wide(const char16_t* format, ...) {
    char16_t buf[64];
    va_list args;
    va_start(args, format);
    int len = __stdio_common_vswprintf(_CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR, buf, 64,
                                       format, nullptr, args);
    va_end(args);
    return len < 0 ? u"<-1>" : std::u16string(buf, len);
}

std::string narrow(const char* format, ...) {
    char buf[64];
    va_list args;
    va_start(args, format);
    int len = __stdio_common_vsprintf(_CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR, buf, 64,
                                      format, nullptr, args);
    va_end(args);
    return len < 0 ? "<-1>" : std::string(buf, len);
}

TEST(FormatPrecision, AnUnterminatedStringIsReadNoFurtherThanThePrecision) {
    void* mapping;
    size_t length;
    char* end = end_of_readable_page(&mapping, &length);
    ASSERT_NE(end, nullptr);

    memcpy(end - 3, "xyz", 3);
    EXPECT_EQ(narrow("[%.3s]", end - 3), "[xyz]");
    EXPECT_EQ(wide(u"[%.3hs]", end - 3), u"[xyz]");
    EXPECT_EQ(narrow("[%.2s]", end - 3), "[xy]");

    char16_t* wend = (char16_t*)end;
    memcpy(wend - 3, u"abc", 3 * sizeof(char16_t));
    EXPECT_EQ(wide(u"[%.3ls]", wend - 3), u"[abc]");
    EXPECT_EQ(narrow("[%.3ls]", wend - 3), "[abc]");
    EXPECT_EQ(wide(u"[%5.3ls]", wend - 3), u"[  abc]");

    munmap(mapping, length);
}

}  // namespace
