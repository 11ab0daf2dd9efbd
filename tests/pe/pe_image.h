// A reader of PE32+ images, enough to inspect what the windows build links:
// headers, sections, the import directory, the COFF symbol table and the
// resource tree. Every read is bounds-checked; a malformed image throws
// pe::Error instead of reading past the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum : uint16_t {
    machine_amd64 = 0x8664,
    magic_pe32_plus = 0x20b,
    subsystem_windows_gui = 2,
    subsystem_windows_cui = 3,
};

enum : unsigned {
    dir_import = 1,
    dir_resource = 2,
    dir_delay_import = 13,
};

enum : uint8_t { sym_class_external = 2, sym_class_static = 3, sym_class_file = 103 };

constexpr uint32_t rt_string = 6;

struct Section {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_offset = 0;
    uint32_t raw_size = 0;
};

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct Image {
    std::vector<uint8_t> bytes;
    uint16_t machine = 0;
    uint16_t magic = 0;
    uint64_t image_base = 0;
    uint32_t entry_point_rva = 0;
    uint16_t subsystem = 0;
    uint32_t symbol_table_offset = 0;
    uint32_t symbol_count = 0;
    std::vector<Section> sections;
    std::vector<DataDirectory> directories;

    // File offsets of header fields, for tests that alter an image.
    size_t entry_point_field = 0;
    size_t subsystem_field = 0;

    // The file offset of [rva, rva + size) when the range lies within the raw
    // data of one section; throws otherwise.
    size_t offset_of(uint32_t rva, uint32_t size) const;
    DataDirectory directory(unsigned index) const;
};

Image parse(std::vector<uint8_t> bytes);
// Throws when the file cannot be read.
Image load(const std::string& path);

struct Import {
    std::string dll;
    size_t dll_name_offset = 0;                 // file offset of the name
    std::vector<std::string> functions;         // by name; by ordinal as "#n"
    std::vector<size_t> function_name_offsets;  // file offsets of the names; 0 for an ordinal
};
std::vector<Import> imports(const Image& image);
// The count of delay-load descriptors.
size_t delay_import_count(const Image& image);

struct Symbol {
    std::string name;     // for a file record: the file name from its auxiliary records
    int16_t section = 0;  // 1-based; 0 undefined, negative for absolute and debug
    uint32_t value = 0;
    uint8_t storage_class = 0;
};
// The COFF symbol table, auxiliary records folded into their symbol; empty
// when the image has none.
std::vector<Symbol> symbols(const Image& image);
// The RVA of a symbol defined in a section, when the table has it.
std::optional<uint32_t> symbol_rva(const Image& image, const std::vector<Symbol>& table,
                                   const std::string& name);

struct ResourceId {
    bool named = false;
    uint32_t id = 0;
    std::u16string name;
    bool operator==(const ResourceId&) const = default;
};

struct Resource {
    ResourceId type, name, language;
    uint32_t data_rva = 0;
    uint32_t size = 0;
    size_t language_entry_offset = 0;  // file offset of the language's directory entry
    size_t data_offset = 0;            // file offset of the data
};
std::vector<Resource> resources(const Image& image);

// A string-table block: strings 16 * (block - 1) to 16 * block - 1, each a
// count of UTF-16 units followed by that many units.
std::array<std::u16string, 16> string_block(const Image& image, const Resource& block);

std::string utf8(const std::u16string& text);

}  // namespace pe
