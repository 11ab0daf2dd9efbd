/* The headers of an ELF file, of either class and byte order, as far as the
 * platform reads them: the type and machine of an executable, and the
 * libraries that its dynamic section names. */
#ifndef VELK_HOSTED_ELF_H
#define VELK_HOSTED_ELF_H

#include <stddef.h>
#include <stdint.h>

struct host_elf {
    int fd;
    bool is64;       /* ELFCLASS64, else ELFCLASS32 */
    bool big_endian; /* ELFDATA2MSB, else ELFDATA2LSB */
    bool complete;   /* the whole file header was there: the fields below are read */
    uint16_t type;   /* e_type */
    uint16_t machine;
    uint64_t phoff;
    unsigned phentsize, phnum;
};

/* Whether head, the first size bytes of the file open at fd, starts an ELF
 * file of a class and byte order that we read, with e_type and e_machine at
 * least; then *elf tells it. */
bool host_elf_identify(int fd, const unsigned char *head, size_t size, struct host_elf *elf);

/* Calls visit with each DT_NEEDED name of the dynamic section (the first
 * 256, each cut at 127 bytes) until it returns true, and then is true.
 * False for a file without a dynamic section (statically linked) or with
 * headers that cannot be followed. */
bool host_elf_any_needed(const struct host_elf *elf, bool (*visit)(const char *name, void *context),
                         void *context);

#endif
