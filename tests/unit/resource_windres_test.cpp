// The windows build compiles the same resource script with the toolchain's
// windres: the table it stores must be the table rcgen generates for the
// hosted build, string for string, language for language.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include <unistd.h>

#include <windows.h>
#include <hosted/resource.h>

#include "run.h"

namespace {

using Table = std::map<std::pair<unsigned, unsigned>, std::u16string>;

std::string find_in_path(const std::string& name)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

uint16_t u16(const std::string& b, size_t at)
{
    return static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1)) << 8;
}

uint32_t u32(const std::string& b, size_t at)
{
    return u16(b, at) | uint32_t(u16(b, at + 2)) << 16;
}

// A type or name field of a .res header: an ordinal (0xffff, value) or a
// terminated UTF-16 name. Returns the ordinal, or -1 for a name.
long ordinal_or_name(const std::string& b, size_t& at)
{
    if (u16(b, at) == 0xffff) {
        long v = u16(b, at + 2);
        at += 4;
        return v;
    }
    while (u16(b, at) != 0)
        at += 2;
    at += 2;
    return -1;
}

// The string tables of a .res file: each RT_STRING resource is a bundle of
// sixteen length-prefixed strings, ids (name - 1) * 16 to that + 15.
Table read_res(const std::string& b)
{
    Table table;
    size_t at = 0;
    while (at + 8 <= b.size()) {
        uint32_t data_size = u32(b, at), header_size = u32(b, at + 4);
        size_t field = at + 8;
        long type = ordinal_or_name(b, field);
        long name = ordinal_or_name(b, field);
        field = (field + 3) & ~size_t(3);
        uint16_t lang = u16(b, field + 6);
        size_t data = at + header_size;
        if (type == 6) {
            EXPECT_GT(name, 0);
            size_t p = data;
            for (unsigned k = 0; k < 16; k++) {
                uint16_t len = u16(b, p);
                p += 2;
                std::u16string text;
                for (unsigned c = 0; c < len; c++)
                    text.push_back(u16(b, p + 2 * c));
                p += 2 * len;
                if (len)
                    table[{lang, unsigned((name - 1) * 16 + k)}] = text;
            }
            EXPECT_EQ(p, data + data_size);
        }
        at = (data + data_size + 3) & ~size_t(3);
    }
    return table;
}

TEST(Windres, StoresTheTableThatRcgenGenerates)
{
    std::string windres = find_in_path("x86_64-w64-mingw32-windres");
    if (windres.empty())
        GTEST_SKIP() << "x86_64-w64-mingw32-windres is not installed";
    lt::TempDir dir;
    std::string res = dir.at("lanvo.res");
    auto r = lt::run({windres, "--codepage=65001", "-i",
                      std::string(LANVO_SOURCE_DIR) + "/programs/lanvo/lanvo.rc", "-o", res});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Table from_windres = read_res(lt::read_file(res));

    Table from_rcgen;
    for (unsigned i = 0; i < host_string_table_size; i++) {
        const host_string_resource& e = host_string_table[i];
        from_rcgen[{e.lang, e.id}] = std::u16string(e.text, e.length);
    }
    ASSERT_EQ(from_windres.size(), from_rcgen.size());
    for (const auto& [key, text] : from_rcgen) {
        auto it = from_windres.find(key);
        ASSERT_NE(it, from_windres.end()) << std::hex << key.first << " " << std::dec << key.second;
        EXPECT_TRUE(it->second == text) << std::hex << key.first << " " << std::dec << key.second;
    }
}

}  // namespace
