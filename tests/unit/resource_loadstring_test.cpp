// LoadStringW in this process: the buffer edges (a size of 1, an exact fit,
// truncation, the size-0 pointer form), missing strings, modules without a
// string table and bad arguments, each with its last error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>
#include <hosted/resource.h>

namespace {

constexpr WCHAR kFill = 0x2a2a;

// The text LoadStringW serves for id in this process's language, through
// the size-0 form, which hands out the resource itself.
std::u16string served(UINT id)
{
    const WCHAR *text = nullptr;
    int len = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (len <= 0 || !text)
        return {};
    return std::u16string(text, len);
}

TEST(LoadStringW, PointerFormGivesTheTableEntryAndItsLength)
{
    for (UINT id : {101u, 103u, 104u}) {
        const WCHAR *text = nullptr;
        SetLastError(0);
        int len = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
        ASSERT_GT(len, 0) << id;
        const host_string_resource *entry = nullptr;
        for (unsigned i = 0; i < host_string_table_size; i++)
            if (host_string_table[i].text == text)
                entry = &host_string_table[i];
        ASSERT_NE(entry, nullptr) << "not a pointer into the string table";
        EXPECT_EQ(entry->id, id);
        EXPECT_EQ(len, entry->length);
        EXPECT_EQ(entry, host_find_string(entry->lang, id));
    }
}

TEST(LoadStringW, BufferSizes)
{
    const std::u16string usage = served(101);
    ASSERT_GT(usage.size(), 10u);
    const int n = static_cast<int>(usage.size());
    const struct {
        int size;
        int expected;  // units copied, the terminator after them
    } cases[] = {
        {1, 0}, {2, 1}, {5, 4}, {n, n - 1}, {n + 1, n}, {n + 2, n}, {2048, n},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<WCHAR> buffer(c.size + 4, kFill);
        int got = LoadStringW(nullptr, 101, buffer.data(), c.size);
        ASSERT_EQ(got, c.expected);
        EXPECT_EQ(std::u16string(buffer.data(), got), usage.substr(0, got));
        EXPECT_EQ(buffer[got], 0);
        // Nothing written past what the caller said it has.
        for (size_t k = c.size; k < buffer.size(); k++)
            EXPECT_EQ(buffer[k], kFill) << k;
        for (int k = got + 1; k < c.size; k++)
            EXPECT_EQ(buffer[k], kFill) << k;
    }
}

TEST(LoadStringW, TheProgramModuleByNullOrByItsHandle)
{
    HMODULE self = GetModuleHandleW(nullptr);
    ASSERT_NE(self, nullptr);
    WCHAR a[256], b[256];
    int la = LoadStringW(nullptr, 104, a, 256);
    int lb = LoadStringW(self, 104, b, 256);
    ASSERT_GT(la, 0);
    EXPECT_EQ(la, lb);
    EXPECT_EQ(std::u16string(a, la), std::u16string(b, lb));
}

TEST(LoadStringW, Failures)
{
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    WCHAR dummy_slot[1];
    const struct {
        HINSTANCE instance;
        UINT id;
        LPWSTR buffer;
        int size;
        DWORD error;
    } cases[] = {
        {nullptr, 102, nullptr, 16, ERROR_INVALID_PARAMETER},
        {nullptr, 101, dummy_slot, -1, ERROR_INVALID_PARAMETER},
        {nullptr, 0, nullptr, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadStringW(c.instance, c.id, c.buffer, c.size), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }

    // A missing string and a module without a string table leave an empty
    // buffer behind.
    const struct {
        HINSTANCE instance;
        UINT id;
        DWORD error;
    } missing[] = {
        {nullptr, 102, ERROR_RESOURCE_NAME_NOT_FOUND},
        {nullptr, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {nullptr, 0x10065, ERROR_RESOURCE_NAME_NOT_FOUND},
        {GetModuleHandleW(nullptr), 105, ERROR_RESOURCE_NAME_NOT_FOUND},
        {kernel32, 101, ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.id);
        WCHAR buffer[8] = {kFill, kFill, kFill};
        SetLastError(0);
        EXPECT_EQ(LoadStringW(c.instance, c.id, buffer, 8), 0);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[1], kFill);

        const WCHAR *pointer = reinterpret_cast<const WCHAR *>(&buffer);
        SetLastError(0);
        EXPECT_EQ(LoadStringW(c.instance, c.id, reinterpret_cast<LPWSTR>(&pointer), 0), 0);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(pointer, reinterpret_cast<const WCHAR *>(&buffer)) << "pointer changed";
    }
}

}  // namespace
