/* ELF headers (see hosted/elf.h), read field by field by the names and
 * layouts of <elf.h>, in the file's byte order, whatever ours is. */

#include <hosted/elf.h>
#include <hosted/io.h>

#include <elf.h>
#include <stddef.h>
#include <string.h>
#include <sys/types.h>

namespace {

/* Where a field lies in the 32-bit and in the 64-bit form of a record. */
struct elf_field {
    // A field can differ in both place and width: e_phoff takes 4 bytes at offset 28 in the 32-bit
    // file header and 8 bytes at offset 32 in the 64-bit one.
    size_t offset32, size32, offset64, size64;
};

#define ELF_FIELD(record, member)                                                                  \
    elf_field                                                                                      \
    {                                                                                              \
        offsetof(Elf32_##record, member), sizeof(Elf32_##record::member),                          \
            offsetof(Elf64_##record, member), sizeof(Elf64_##record::member)                       \
    }

// Builds the value from its least significant byte up, so the host's byte order never enters. For
// the two bytes 12 34 (hex) of a big-endian file, i = 0 takes p[1] = 0x34 and i = 1 puts p[0] =
// 0x12 eight bits higher, giving 0x1234. elf->is64 and elf->big_endian must be set before the
// first call.
uint64_t get(const struct host_elf *elf, const unsigned char *record, elf_field f)
{
    size_t offset = elf->is64 ? f.offset64 : f.offset32, size = elf->is64 ? f.size64 : f.size32;
    const unsigned char *p = record + offset;
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v |= (uint64_t)p[elf->big_endian ? size - 1 - i : i] << (8 * i);
    return v;
}

size_t record_size(const struct host_elf *elf, size_t size32, size_t size64)
{
    return elf->is64 ? size64 : size32;
}

bool read_record(const struct host_elf *elf, uint64_t offset, unsigned char *record, size_t size)
{
    // A short read counts as failure, so callers never decode bytes that were not filled.
    return host_pread_up_to(elf->fd, record, size, (off_t)offset) == (ssize_t)size;
}

/* The program header of index i, into ph (room for an Elf64_Phdr). */
bool read_program_header(const struct host_elf *elf, unsigned i, unsigned char *ph)
{
    // Reads phentsize bytes, which fit into ph only because host_elf_any_needed first checks that
    // phentsize is the size of one of the two Phdr forms.
    return read_record(elf, elf->phoff + (uint64_t)i * elf->phentsize, ph, elf->phentsize);
}

/* The first program header of type, into ph. */
bool find_segment(const struct host_elf *elf, uint32_t type, unsigned char *ph)
{
    // False means either that no header has this type or that one could not be read; ph is then
    // not to be used.
    for (unsigned i = 0; i < elf->phnum; ++i) {
        if (!read_program_header(elf, i, ph))
            return false;
        if ((uint32_t)get(elf, ph, ELF_FIELD(Phdr, p_type)) == type)
            return true;
    }
    return false;
}

/* The file offset of a virtual address, through the PT_LOAD segments. */
bool offset_of_address(const struct host_elf *elf, uint64_t address, uint64_t *offset)
{
    unsigned char ph[sizeof(Elf64_Phdr)];
    for (unsigned i = 0; i < elf->phnum; ++i) {
        if (!read_program_header(elf, i, ph))
            return false;
        if ((uint32_t)get(elf, ph, ELF_FIELD(Phdr, p_type)) != PT_LOAD)
            continue;
        uint64_t file_offset = get(elf, ph, ELF_FIELD(Phdr, p_offset));
        uint64_t vaddr = get(elf, ph, ELF_FIELD(Phdr, p_vaddr));
        uint64_t filesz = get(elf, ph, ELF_FIELD(Phdr, p_filesz));
        // Comparing the difference avoids an overflow of vaddr + filesz. The bound is p_filesz
        // because memory past it has no bytes in the file. With vaddr 0x400000, file offset 0x1000
        // and filesz 0x500, address 0x400200 gives 0x1200.
        if (address >= vaddr && address - vaddr < filesz) {
            *offset = file_offset + (address - vaddr);
            return true;
        }
    }
    return false;
}

/* What the dynamic section says of the libraries it needs. */
struct needed_list {
    static const unsigned max = 256;
    uint64_t names[max]; /* offsets into the string table */
    unsigned count;
    uint64_t strtab; /* the string table's address */
};

/* At most a megabyte of the dynamic section is read. */
bool read_dynamic(const struct host_elf *elf, const unsigned char *ph, struct needed_list *needed)
{
    const size_t entry_size = record_size(elf, sizeof(Elf32_Dyn), sizeof(Elf64_Dyn));
    uint64_t dyn_offset = get(elf, ph, ELF_FIELD(Phdr, p_offset));
    uint64_t dyn_size = get(elf, ph, ELF_FIELD(Phdr, p_filesz));

    needed->count = 0;
    needed->strtab = 0;
    // Only whole entries are read; a remainder shorter than entry_size is ignored.
    for (uint64_t at = 0; at + entry_size <= dyn_size && at < (1u << 20); at += entry_size) {
        unsigned char entry[sizeof(Elf64_Dyn)];
        if (!read_record(elf, dyn_offset + at, entry, entry_size))
            return false;
        uint64_t tag = get(elf, entry, ELF_FIELD(Dyn, d_tag));
        // d_un is a union of a number and an address of equal size, so one read serves both
        // DT_NEEDED and DT_STRTAB.
        uint64_t value = get(elf, entry, ELF_FIELD(Dyn, d_un));
        if (tag == DT_NULL)
            break;
        if (tag == DT_STRTAB)
            needed->strtab = value;
        // Once the list is full the loop still goes on, since DT_STRTAB may come after the names.
        if (tag == DT_NEEDED && needed->count < needed_list::max)
            needed->names[needed->count++] = value;
    }
    return true;
}

}  // namespace

bool host_elf_identify(int fd, const unsigned char *head, size_t size, struct host_elf *elf)
{
    // Up to the end of e_machine, 20 bytes, both forms have the same layout, so type and machine
    // can be read from a head too short for the full header.
    const size_t known = offsetof(Elf32_Ehdr, e_machine) + sizeof(Elf32_Half);
    static_assert(offsetof(Elf64_Ehdr, e_machine) == offsetof(Elf32_Ehdr, e_machine));

    memset(elf, 0, sizeof(*elf));
    if (size < known || memcmp(head, ELFMAG, SELFMAG) != 0)
        return false;
    if (head[EI_CLASS] != ELFCLASS32 && head[EI_CLASS] != ELFCLASS64)
        return false;
    if (head[EI_DATA] != ELFDATA2LSB && head[EI_DATA] != ELFDATA2MSB)
        return false;
    // These members come before the calls of get below, which depend on them.
    elf->fd = fd;
    elf->is64 = head[EI_CLASS] == ELFCLASS64;
    elf->big_endian = head[EI_DATA] == ELFDATA2MSB;
    elf->type = (uint16_t)get(elf, head, ELF_FIELD(Ehdr, e_type));
    elf->machine = (uint16_t)get(elf, head, ELF_FIELD(Ehdr, e_machine));
    // The full header is 52 or 64 bytes. With less, the program header members stay zero and
    // host_elf_any_needed returns false.
    elf->complete = size >= record_size(elf, sizeof(Elf32_Ehdr), sizeof(Elf64_Ehdr));
    if (elf->complete) {
        elf->phoff = get(elf, head, ELF_FIELD(Ehdr, e_phoff));
        elf->phentsize = (unsigned)get(elf, head, ELF_FIELD(Ehdr, e_phentsize));
        elf->phnum = (unsigned)get(elf, head, ELF_FIELD(Ehdr, e_phnum));
    }
    return true;
}

// Stops at the first name for which visit returns true. The name lies in a local buffer, valid
// only during the call.
bool host_elf_any_needed(const struct host_elf *elf, bool (*visit)(const char *name, void *context),
                         void *context)
{
    unsigned char ph[sizeof(Elf64_Phdr)];
    struct needed_list needed;
    uint64_t strtab_offset;

    if (!elf->complete ||
        elf->phentsize != record_size(elf, sizeof(Elf32_Phdr), sizeof(Elf64_Phdr)) ||
        elf->phnum == 0 || elf->phnum > 4096)
        return false;
    if (!find_segment(elf, PT_DYNAMIC, ph) || !read_dynamic(elf, ph, &needed))
        return false;
    // DT_STRTAB holds a virtual address, so it must be mapped to a file offset before names can be
    // read.
    if (!needed.count || !offset_of_address(elf, needed.strtab, &strtab_offset))
        return false;
    for (unsigned i = 0; i < needed.count; ++i) {
        char name[128];
        // The string's own terminator normally ends the name within these bytes; a name longer
        // than 127 bytes reaches visit cut.
        ssize_t n = host_pread_up_to(elf->fd, name, sizeof(name) - 1,
                                     (off_t)(strtab_offset + needed.names[i]));
        if (n <= 0)
            continue;
        name[n] = 0;
        if (visit(name, context))
            return true;
    }
    return false;
}
