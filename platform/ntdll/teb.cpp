/* ntdll on the hosted platform: the thread environment block, as far as the
 * start-up routine reads it to find the running image's headers.
 *
 * The process has one image, the program, whose headers describe an x64
 * console executable. Everything here is constant-initialised data: nothing
 * runs before the program's entry point. */

#include <windows.h>

#include <stddef.h>

struct image_headers {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
};

/* The documented x64 layout: the PEB holds the image base at 0x10, the TEB
 * the PEB pointer at 0x60. */
struct process_environment_block {
    BYTE reserved[0x10];
    const void *ImageBaseAddress;
};

struct thread_environment_block {
    BYTE reserved[0x60];
    struct process_environment_block *ProcessEnvironmentBlock;
};

static_assert(offsetof(struct process_environment_block, ImageBaseAddress) == 0x10);
static_assert(offsetof(struct thread_environment_block, ProcessEnvironmentBlock) == 0x60);

enum {
    image_file_executable_image = 0x0002,
    image_file_large_address_aware = 0x0020,
};

/* Every header field not named here is zero. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
namespace {

const struct image_headers program_image = {
    .dos =
        {
            .e_magic = IMAGE_DOS_SIGNATURE,
            .e_lfanew = offsetof(struct image_headers, nt),
        },
    .nt =
        {
            .Signature = IMAGE_NT_SIGNATURE,
            .FileHeader =
                {
                    .Machine = IMAGE_FILE_MACHINE_AMD64,
                    .SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64),
                    .Characteristics = image_file_executable_image | image_file_large_address_aware,
                },
            .OptionalHeader =
                {
                    .Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC,
                    .Subsystem = IMAGE_SUBSYSTEM_WINDOWS_CUI,
                    .NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES,
                },
        },
};
#pragma GCC diagnostic pop

struct process_environment_block process_block = {
    .reserved = {},
    .ImageBaseAddress = &program_image,
};

/* One block serves every thread: only the process-wide fields are filled. */
struct thread_environment_block thread_block = {
    .reserved = {},
    .ProcessEnvironmentBlock = &process_block,
};

}  // namespace

extern "C" struct _TEB *WINAPI NtCurrentTeb(void)
{
    return (struct _TEB *)&thread_block;
}
