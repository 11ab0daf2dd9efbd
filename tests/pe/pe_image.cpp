/*
 * Turns the bytes of a PE32+ file into an Image and answers questions about it from those same
 * bytes. load() reads a file and hands it to parse(), which checks the headers, fills in
 * directories and sections and keeps the bytes in the Image. The later queries take that Image,
 * find their table through directory() or the symbol fields, and turn RVAs into file offsets with
 * offset_of(). Nothing is cached: a query walks its table anew at each call.
 */
#include "pe_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace pe {

namespace {

void need(bool ok, const std::string& what)
{
    if (!ok)
        throw Error(what);
}

// Little-endian fields at a file offset, checked against the file's end.
struct Reader {
    const std::vector<uint8_t>& bytes;

    void check(size_t offset, size_t size) const
    {
        // The size is compared with what is left after the offset, since offset + size could wrap
        // around. In a 100-byte file, offset 98 with size 4 fails as 4 > 2, while offset 100 with
        // size 0 passes.
        need(offset <= bytes.size() && size <= bytes.size() - offset,
             "read of " + std::to_string(size) + " bytes at file offset " + std::to_string(offset) +
                 " runs past the end of the file");
    }
    uint8_t u8(size_t offset) const
    {
        check(offset, 1);
        return bytes[offset];
    }
    uint16_t u16(size_t offset) const
    {
        check(offset, 2);
        return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
    }
    uint32_t u32(size_t offset) const
    {
        return uint32_t(u16(offset)) | uint32_t(u16(offset + 2)) << 16;
    }
    uint64_t u64(size_t offset) const
    {
        return uint64_t(u32(offset)) | uint64_t(u32(offset + 4)) << 32;
    }
};

constexpr size_t symbol_size = 18;

std::string string_table_entry(const Image& image, uint32_t offset)
{
    need(image.symbol_table_offset != 0, "long name without a string table");
    Reader r{image.bytes};
    // The string table follows the last symbol record: 10 symbols at 0x1000 put it at 0x1000 + 180
    // = 0x10b4.
    size_t table = size_t(image.symbol_table_offset) + symbol_size * image.symbol_count;
    uint32_t table_size = r.u32(table);
    // The table's first four bytes hold its own size, so a name starts at offset 4 or later.
    need(offset >= 4 && offset < table_size, "string table offset out of range");
    std::string name;
    for (size_t i = table + offset; r.u8(i) != 0; ++i) {
        need(i < table + table_size, "unterminated string in the string table");
        name += char(r.u8(i));
    }
    return name;
}

// Text from a fixed-size field that is padded with NULs but has no terminator when full: the eight
// bytes of ".textbss" come back whole.
std::string fixed_name(const std::vector<uint8_t>& bytes, size_t offset, size_t size)
{
    Reader{bytes}.check(offset, size);
    const char *p = reinterpret_cast<const char *>(bytes.data() + offset);
    return std::string(p, strnlen(p, size));
}

// A NUL-terminated 8-bit string at an RVA, within one section.
std::string c_string(const Image& image, uint32_t rva)
{
    size_t offset = image.offset_of(rva, 1);
    for (const Section& s : image.sections) {
        if (rva < s.virtual_address || rva - s.virtual_address >= s.raw_size)
            continue;
        size_t end = size_t(s.raw_offset) + s.raw_size;
        std::string text;
        for (size_t i = offset; i < end; ++i) {
            // Indexed without a Reader: parse() checked that each section's raw range is inside
            // the file, and i stays below that range's end.
            if (image.bytes[i] == 0)
                return text;
            text += char(image.bytes[i]);
        }
    }
    throw Error("unterminated string at RVA " + std::to_string(rva));
}

}  // namespace

// Measured against raw_size, not virtual_size, so an RVA in the part of a section that exists just
// in memory has no offset. With a section at RVA 0x1000, raw_offset 0x400 and raw_size 0x200, RVA
// 0x1010 gives 0x410; four bytes at 0x11fe fail, as 0x1fe + 4 > 0x200.
size_t Image::offset_of(uint32_t rva, uint32_t size) const
{
    for (const Section& s : sections) {
        if (rva < s.virtual_address)
            continue;
        uint64_t within = uint64_t(rva) - s.virtual_address;
        if (within + size > s.raw_size)
            continue;
        size_t offset = size_t(s.raw_offset) + size_t(within);
        Reader{bytes}.check(offset, size);
        return offset;
    }
    throw Error("RVA " + std::to_string(rva) + " (" + std::to_string(size) +
                " bytes) lies in no section's file data");
}

DataDirectory Image::directory(unsigned index) const
{
    // An index past the stored directories gives a zero rva, which callers treat as an absent
    // table.
    return index < directories.size() ? directories[index] : DataDirectory{};
}

Image parse(std::vector<uint8_t> bytes)
{
    Image image;
    image.bytes = std::move(bytes);
    Reader r{image.bytes};

    need(image.bytes.size() >= 0x40 && r.u16(0) == 0x5a4d, "no DOS header (MZ)");
    size_t nt = r.u32(0x3c);
    need(r.u32(nt) == 0x00004550, "no PE signature at e_lfanew");

    size_t file_header = nt + 4;
    image.machine = r.u16(file_header);
    uint16_t section_count = r.u16(file_header + 2);
    image.symbol_table_offset = r.u32(file_header + 8);
    image.symbol_count = r.u32(file_header + 12);
    uint16_t optional_size = r.u16(file_header + 16);

    size_t opt = file_header + 20;
    image.magic = r.u16(opt);
    need(image.magic == magic_pe32_plus, "not a PE32+ image");
    need(optional_size >= 112, "optional header too small for PE32+");
    image.entry_point_field = opt + 16;
    image.entry_point_rva = r.u32(image.entry_point_field);
    image.image_base = r.u64(opt + 24);
    image.subsystem_field = opt + 68;
    image.subsystem = r.u16(image.subsystem_field);
    uint32_t directory_count = r.u32(opt + 108);
    // Sixteen directories need 112 + 128 = 240 bytes. The sum is 64-bit so that a huge count
    // cannot wrap, and the test bounds the loop below.
    need(112 + uint64_t(directory_count) * 8 <= optional_size,
         "data directories run past the optional header");
    for (uint32_t i = 0; i < directory_count; ++i)
        image.directories.push_back({r.u32(opt + 112 + 8 * i), r.u32(opt + 116 + 8 * i)});

    size_t table = opt + optional_size;
    for (uint16_t i = 0; i < section_count; ++i) {
        size_t h = table + 40 * size_t(i);
        Section s;
        s.name = fixed_name(image.bytes, h, 8);
        s.virtual_size = r.u32(h + 8);
        s.virtual_address = r.u32(h + 12);
        s.raw_size = r.u32(h + 16);
        s.raw_offset = r.u32(h + 20);
        // offset_of() and c_string() build on this check. A section without file data passes as
        // long as its raw_offset is within the file, 0 included.
        r.check(s.raw_offset, s.raw_size);
        image.sections.push_back(s);
    }
    // Long section names ("/4") point into the string table after the symbols.
    for (Section& s : image.sections)
        if (s.name.size() > 1 && s.name[0] == '/')
            s.name = string_table_entry(image, uint32_t(std::stoul(s.name.substr(1))));
    return image;
}

Image load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("cannot open " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return parse(std::move(bytes));
}

std::vector<Import> imports(const Image& image)
{
    std::vector<Import> result;
    DataDirectory dir = image.directory(dir_import);
    if (dir.rva == 0)
        return result;
    Reader r{image.bytes};
    // Descriptors are 20 bytes each and end with a zero one. The directory's size is not
    // consulted, so without that end the walk goes on until offset_of() throws.
    for (uint32_t rva = dir.rva;; rva += 20) {
        size_t d = image.offset_of(rva, 20);
        uint32_t lookup = r.u32(d), name = r.u32(d + 12), thunks = r.u32(d + 16);
        if (lookup == 0 && name == 0 && thunks == 0)
            break;
        Import imp;
        imp.dll = c_string(image, name);
        imp.dll_name_offset = image.offset_of(name, 1);
        // The lookup table is preferred; where it is left out, the address table in the file holds
        // the same entries until loading overwrites them.
        for (uint32_t t = lookup ? lookup : thunks;; t += 8) {
            uint64_t entry = r.u64(image.offset_of(t, 8));
            if (entry == 0)
                break;
            // Bit 63 marks an import by ordinal, kept in the low 16 bits: 0x8000000000000010
            // becomes "#16". Otherwise the entry is the RVA of a two-byte hint with the name after
            // it, hence the + 2.
            if (entry >> 63) {
                imp.functions.push_back("#" + std::to_string(entry & 0xffff));
                imp.function_name_offsets.push_back(0);
            } else {
                imp.functions.push_back(c_string(image, uint32_t(entry) + 2));
                imp.function_name_offsets.push_back(image.offset_of(uint32_t(entry) + 2, 1));
            }
        }
        result.push_back(std::move(imp));
    }
    return result;
}

size_t delay_import_count(const Image& image)
{
    DataDirectory dir = image.directory(dir_delay_import);
    if (dir.rva == 0)
        return 0;
    Reader r{image.bytes};
    size_t count = 0;
    // A descriptor is eight 32-bit fields, and one with all of them zero ends the list; the return
    // comes before ++count, so that one is not counted.
    for (uint32_t rva = dir.rva;; rva += 32, ++count) {
        size_t d = image.offset_of(rva, 32);
        bool empty = true;
        for (size_t i = 0; i < 32; i += 4)
            empty = empty && r.u32(d + i) == 0;
        if (empty)
            return count;
    }
}

std::vector<Symbol> symbols(const Image& image)
{
    std::vector<Symbol> table;
    if (image.symbol_table_offset == 0 || image.symbol_count == 0)
        return table;
    Reader r{image.bytes};
    // i counts records, not symbols: a symbol at 5 with two auxiliary records moves on to 8, by i
    // += aux and then ++i.
    for (uint32_t i = 0; i < image.symbol_count; ++i) {
        size_t s = size_t(image.symbol_table_offset) + symbol_size * i;
        Symbol sym;
        sym.value = r.u32(s + 8);
        sym.section = int16_t(r.u16(s + 12));
        sym.storage_class = r.u8(s + 16);
        uint8_t aux = r.u8(s + 17);
        need(uint64_t(i) + aux < image.symbol_count, "auxiliary records past the symbol table");
        // A file record keeps its name in the auxiliary records right after it. For the rest, four
        // zero bytes mean that the next four are a string table offset; anything else is the name
        // itself, in eight bytes.
        if (sym.storage_class == sym_class_file)
            sym.name = fixed_name(image.bytes, s + symbol_size, symbol_size * aux);
        else if (r.u32(s) == 0)
            sym.name = string_table_entry(image, r.u32(s + 4));
        else
            sym.name = fixed_name(image.bytes, s, 8);
        table.push_back(std::move(sym));
        i += aux;
    }
    return table;
}

std::optional<uint32_t> symbol_rva(const Image& image, const std::vector<Symbol>& table,
                                   const std::string& name)
{
    for (const Symbol& s : table) {
        if (s.name != name || s.section <= 0)
            continue;
        if (size_t(s.section) > image.sections.size())
            throw Error("symbol " + name + " in no section");
        // Section numbers start at 1: number 1 with value 0x20 and a first section at 0x1000 gives
        // 0x1020.
        return image.sections[size_t(s.section) - 1].virtual_address + s.value;
    }
    return std::nullopt;
}

namespace {

// Reads the resource tree, whose offsets are counted from the root directory at base and not from
// the directory that holds them.
struct ResourceReader {
    const Image& image;
    size_t base;    // file offset of the resource directory
    uint32_t size;  // its size

    void check(uint32_t offset, uint32_t length) const
    {
        need(uint64_t(offset) + length <= size,
             "resource tree offset out of the resource directory");
    }

    ResourceId id(uint32_t field) const
    {
        Reader r{image.bytes};
        ResourceId result;
        if (!(field >> 31)) {
            result.id = field;
            return result;
        }
        uint32_t offset = field & 0x7fffffff;
        // The length is checked before it is read, and the text once its length is known.
        check(offset, 2);
        uint16_t length = r.u16(base + offset);
        check(offset, 2 + 2u * length);
        result.named = true;
        for (uint16_t i = 0; i < length; ++i)
            result.name += char16_t(r.u16(base + offset + 2 + 2u * i));
        return result;
    }

    // Walks type, name and language levels; the leaves are data entries.
    void walk(uint32_t dir, int level, Resource path, std::vector<Resource>& out) const
    {
        Reader r{image.bytes};
        check(dir, 16);
        uint32_t count = uint32_t(r.u16(base + dir + 12)) + r.u16(base + dir + 14);
        check(dir, 16 + 8 * count);
        for (uint32_t i = 0; i < count; ++i) {
            size_t entry = base + dir + 16 + 8 * i;
            ResourceId key = id(r.u32(entry));
            uint32_t target = r.u32(entry + 4);
            bool subdirectory = target >> 31;
            // A copy for each entry, so that one branch's keys do not reach its siblings.
            Resource here = path;
            if (level == 0)
                here.type = key;
            if (level == 1)
                here.name = key;
            // Recursion stops at level 2 whatever the file says, so a directory that points back
            // to itself cannot recurse without end.
            if (level < 2) {
                need(subdirectory, "resource data where a directory belongs");
                walk(target & 0x7fffffff, level + 1, here, out);
                continue;
            }
            need(!subdirectory, "resource directory below the language level");
            here.language = key;
            here.language_entry_offset = entry;
            check(target, 16);
            here.data_rva = r.u32(base + target);
            here.size = r.u32(base + target + 4);
            // The data's place is an RVA, unlike the tree's own offsets, and so needs the section
            // lookup.
            here.data_offset = image.offset_of(here.data_rva, here.size);
            out.push_back(here);
        }
    }
};

}  // namespace

std::vector<Resource> resources(const Image& image)
{
    std::vector<Resource> out;
    DataDirectory dir = image.directory(dir_resource);
    if (dir.rva == 0)
        return out;
    // The whole directory has to lie in one section's file data, so base plus an offset that
    // passes check() is within the file.
    ResourceReader reader{image, image.offset_of(dir.rva, dir.size), dir.size};
    reader.walk(0, 0, Resource{}, out);
    return out;
}

std::array<std::u16string, 16> string_block(const Image& image, const Resource& block)
{
    std::array<std::u16string, 16> strings;
    Reader r{image.bytes};
    size_t at = block.data_offset, end = block.data_offset + block.size;
    // All 16 slots are read even when few are used: an id without a string has length 0 and comes
    // out empty.
    for (std::u16string& s : strings) {
        need(at + 2 <= end, "string block ends inside a length");
        uint16_t length = r.u16(at);
        at += 2;
        need(at + 2u * length <= end, "string block ends inside a string");
        for (uint16_t i = 0; i < length; ++i)
            s += char16_t(r.u16(at + 2u * i));
        at += 2u * length;
    }
    return strings;
}

std::string utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high half followed by a low half makes one code point, and ++i consumes the low one:
        // d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600, written below as f0 9f 98 80.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] < 0xe000)
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | c >> 6);
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3f));
            out += char(0x80 | (c >> 6 & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

}  // namespace pe
