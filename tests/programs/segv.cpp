// Dies of SIGSEGV by writing to a page without access, without a core file.
// The default disposition is set again in case a runtime installed a
// handler of its own.
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>

int main()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    signal(SIGSEGV, SIG_DFL);
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return 2;
    *static_cast<volatile int *>(page) = 1;
    return 3;
}
