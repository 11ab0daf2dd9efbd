// Console programs and windowed ones (host_console_program) over arbitrary
// files: the ELF reader follows headers, segments and the dynamic section
// wherever they point, and must stay inside the file and its buffers.
//
// Input: the file's bytes. Invariants: a "#!" script is a console program;
// anything that is neither a script nor a whole ELF header is not; and an
// ELF is a windowed program only when its bytes hold the name of a
// windowing library.

#include "fuzz_support.h"

#include <hosted/terminal.h>

#include <string>
#include <sys/mman.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return -1;
    static int fd = memfd_create("console-program", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        return -1;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    bool console = host_console_program(path.c_str());

    std::string bytes(reinterpret_cast<const char *>(data), size);
    bool script = size >= 2 && data[0] == '#' && data[1] == '!';
    // An ELF header of a class and byte order that exist, whole.
    bool elf = size >= 52 && bytes.compare(0, 4, "\177ELF") == 0 &&
               (data[4] == 1 || data[4] == 2) && (data[5] == 1 || data[5] == 2) &&
               (data[4] == 1 || size >= 64);
    if (script)
        FZ_CHECK(console, "a script is a console program");
    if (!script && !elf)
        FZ_CHECK(!console, "only scripts and ELF files are console programs");
    if (elf && !console) {
        bool named = false;
        for (size_t at = 0; at < size && !named; ++at)
            named = host_window_library(bytes.c_str() + at);
        FZ_CHECK(named, "a windowed ELF names a windowing library");
    }
    return 0;
}
