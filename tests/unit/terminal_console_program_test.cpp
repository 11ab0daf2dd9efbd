// Console programs and windowed ones: an ELF is a windowed program when its
// dynamic section names a windowing library, whatever its class and byte
// order; a script is a console program; anything whose headers lead outside
// the file is read without harm.

#include <windows.h>

#include <hosted/terminal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run.h"

namespace {

// A small dynamically linked ELF image: one PT_LOAD over the whole file,
// a PT_DYNAMIC with a DT_NEEDED per library, DT_STRTAB, DT_NULL.
class ElfImage {
  public:
    // The two flags select field widths and byte order for everything the builder writes, so one
    // description yields all four kinds of file.
    ElfImage(bool is64, bool big_endian) : is64_(is64), big_(big_endian) {}

    // Computes the layout first, then fills a zeroed buffer: ELF header, program headers, dynamic
    // entries, string table. With dynamic false only the PT_DYNAMIC header is left out; the
    // entries are still in the file, but no header leads to them.
    std::string build(const std::vector<std::string>& needed, bool dynamic = true)
    {
        // Addresses are this base plus the file offset. A reader must therefore map the string
        // table's address back through PT_LOAD to find it in the file.
        const uint64_t base = 0x400000;
        size_t ehsize = is64_ ? 64 : 52, phentsize = is64_ ? 56 : 32, dynsize = is64_ ? 16 : 8;
        size_t phnum = dynamic ? 2 : 1;
        // Offset 0 is the empty name, so the first library starts at 1. After "libc.so.6", nine
        // characters and a NUL, the next starts at 11.
        std::string strtab(1, '\0');
        std::vector<uint64_t> offsets;
        for (const auto& name : needed) {
            offsets.push_back(strtab.size());
            strtab += name + '\0';
        }
        size_t dyn_offset = ehsize + phnum * phentsize;
        // One entry per library, plus DT_STRTAB and the closing DT_NULL.
        size_t dyn_count = needed.size() + 2;
        size_t str_offset = dyn_offset + dyn_count * dynsize;
        // For a 64-bit file needing only libX11.so.6, the entries start at 64 + 2 * 56 = 176, the
        // strings at 176 + 3 * 16 = 224, and the total is 237 bytes.
        size_t total = str_offset + strtab.size();
        out_.assign(total, '\0');

        // An octal escape takes at most three digits, so the E after it stays a letter.
        out_.replace(0, 4, "\177ELF");
        out_[4] = is64_ ? 2 : 1;
        out_[5] = big_ ? 2 : 1;
        out_[6] = 1;
        put(16, 2, 3);               // ET_DYN
        put(18, 2, is64_ ? 62 : 3);  // x86-64 or i386
        put(20, 4, 1);
        if (is64_) {
            put(32, 8, ehsize);  // e_phoff
            put(52, 2, ehsize);
            put(54, 2, phentsize);
            put(56, 2, phnum);
        } else {
            // In the 32-bit header the program header offset is four bytes wide, which moves the
            // fields after it to lower positions.
            put(28, 4, ehsize);
            put(40, 2, ehsize);
            put(42, 2, phentsize);
            put(44, 2, phnum);
        }
        phdr(ehsize, 1, 0, base, total);
        if (dynamic)
            phdr(ehsize + phentsize, 2, dyn_offset, base + dyn_offset, dyn_count * dynsize);
        size_t at = dyn_offset;
        for (uint64_t off : offsets) {
            dyn(at, 1, off);  // DT_NEEDED
            at += dynsize;
        }
        dyn(at, 5, base + str_offset);  // DT_STRTAB
        at += dynsize;
        dyn(at, 0, 0);
        out_.replace(str_offset, strtab.size(), strtab);
        return out_;
    }

  private:
    // Writes the lowest byte first at the start of the field, or at its end for big-endian files.
    // The value 3 in two bytes is 03 00 or 00 03.
    void put(size_t at, int size, uint64_t value)
    {
        for (int i = 0; i < size; ++i)
            out_[at + (big_ ? size - 1 - i : i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    // The order of fields depends on the class: in 64-bit headers the flags follow the type and
    // push the offset to byte 8, in 32-bit ones the offset follows at byte 4. The size is stored
    // twice, as file size and memory size; fields not written stay zero.
    void phdr(size_t at, uint32_t type, uint64_t offset, uint64_t vaddr, uint64_t size)
    {
        put(at, 4, type);
        if (is64_) {
            put(at + 8, 8, offset);
            put(at + 16, 8, vaddr);
            put(at + 32, 8, size);
            put(at + 40, 8, size);
        } else {
            put(at + 4, 4, offset);
            put(at + 8, 4, vaddr);
            put(at + 16, 4, size);
            put(at + 20, 4, size);
        }
    }
    void dyn(size_t at, uint64_t tag, uint64_t value)
    {
        int w = is64_ ? 8 : 4;
        put(at, w, tag);
        put(at + w, w, value);
    }

    bool is64_, big_;
    std::string out_;
};

struct LibraryCase {
    std::vector<std::string> needed;
    bool console;
};

TEST(ConsoleProgram, TheDynamicSectionTellsAWindowedProgram)
{
    const LibraryCase cases[] = {
        {{"libc.so.6"}, true},
        {{"libc.so.6", "libm.so.6", "libtinfo.so.6"}, true},
        {{"libc.so.6", "libX11.so.6"}, false},
        {{"libxcb.so.1"}, false},
        {{"libwayland-client.so.0", "libc.so.6"}, false},
        {{"libgtk-3.so.0"}, false},
        {{"libgtk-4.so.1"}, false},
        {{"libgtk-x11-2.0.so.0"}, false},
        {{"libQt5Gui.so.5"}, false},
        {{"libQt6Gui.so.6"}, false},
        {{"libSDL2-2.0.so.0"}, false},
        {{"libSDL-1.2.so.0"}, false},
        // Neighbours of the windowing libraries that are no windowing.
        {{"libX11-xcb.so.1"}, false},
        {{"libxcb-shm.so.0"}, true},
        {{"libQt5Core.so.5"}, true},
        {{"libwayland-server.so.0"}, true},
        {{}, true},
    };
    lt::TempDir dir;
    // Each library list is tried in all four combinations of class and byte order, and the trace
    // label tells which one failed.
    for (bool is64 : {true, false})
        for (bool big : {false, true})
            for (const auto& c : cases) {
                std::string label = std::string(is64 ? "ELF64" : "ELF32") + (big ? " BE" : " LE");
                for (const auto& n : c.needed)
                    label += " " + n;
                SCOPED_TRACE(label);
                std::string path = dir.write("prog", ElfImage(is64, big).build(c.needed), 0755);
                EXPECT_EQ(host_console_program(path.c_str()), c.console);
            }
}

TEST(ConsoleProgram, ScriptsAndStaticProgramsAreConsolePrograms)
{
    lt::TempDir dir;
    EXPECT_TRUE(host_console_program(dir.script("s.sh", "echo hi\n").c_str()));
    EXPECT_TRUE(host_console_program(
        dir.write("static", ElfImage(true, false).build({}, false), 0755).c_str()));
    EXPECT_TRUE(host_console_program("/bin/sh"));
    EXPECT_TRUE(host_console_program(lt::lanvo_binary().c_str()));
    // False has a second meaning here: a file written without execute permission, a missing name
    // and a directory are no programs at all, so they are no console programs either.
    EXPECT_FALSE(host_console_program(dir.write("text", "just text\n").c_str()));
    EXPECT_FALSE(host_console_program(dir.at("missing").c_str()));
    EXPECT_FALSE(host_console_program(dir.path().c_str()));
}

// Headers that lead outside the file, or sizes that do not fit, are read
// without harm; the answer is only that no windowing library was seen.
TEST(ConsoleProgram, BrokenHeadersAreReadWithoutHarm)
{
    lt::TempDir dir;
    std::string good = ElfImage(true, false).build({"libX11.so.6"});
    // The undamaged file must count as windowed. Only then does a true answer below show that the
    // damage hid the library.
    ASSERT_FALSE(host_console_program(dir.write("ok", good, 0755).c_str()));
    struct Damage {
        const char *what;
        size_t at;
        std::string bytes;
        bool console;
    };
    // Offsets refer to the 64-bit little-endian layout. The second program header starts at 64 +
    // 56 = 120, with its file offset at +8 and file size at +32. The entries start at 176: the
    // library's name offset is at 184 and the string table's address at 200.
    const Damage damages[] = {
        {"phoff past the end", 32, std::string("\xff\xff\xff\x7f\0\0\0\0", 8), true},
        {"phnum huge", 56, std::string("\xff\xff", 2), true},
        {"phentsize wrong", 54, std::string("\x10\0", 2), true},
        {"dynamic past the end", 64 + 56 + 8, std::string("\xff\xff\xff\xff\0\0\0\0", 8), true},
        // DT_NULL still ends the entries.
        {"dynamic size huge", 64 + 56 + 32, std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8),
         false},
        {"string table address in no segment", 64 + 2 * 56 + 16 + 8,
         std::string("\0\0\0\0\0\0\0\x70", 8), true},
        {"needed name offset past the end", 64 + 2 * 56 + 8,
         std::string("\xff\xff\xff\x0f\0\0\0\0", 8), true},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        // Each case damages a fresh copy, and the replacement has the length of what it replaces,
        // so nothing after it moves.
        std::string bad = good;
        bad.replace(d.at, d.bytes.size(), d.bytes);
        EXPECT_EQ(host_console_program(dir.write("bad", bad, 0755).c_str()), d.console);
    }
    // The string table's offset out of the file: nothing is named.
    std::string cut = good.substr(0, good.size() - 8);
    // The cut takes the file from 237 to 229 bytes. The string table starts at 224, so only its
    // first NUL and "libX" are left, and the library's name is no longer complete.
    EXPECT_TRUE(host_console_program(dir.write("cut", cut, 0755).c_str()));
}

}  // namespace
