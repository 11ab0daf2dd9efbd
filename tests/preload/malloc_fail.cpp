// LD_PRELOAD=malloc_fail.so LANVO_FAIL_MALLOC_FROM=<bytes>: every malloc of at
// least that many bytes returns null with ENOMEM; smaller ones are served as
// usual.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void *__libc_malloc(size_t size);

namespace {

size_t fail_from()
{
    static size_t limit = [] {
        const char *v = getenv("LANVO_FAIL_MALLOC_FROM");
        return v ? strtoull(v, nullptr, 10) : 0;
    }();
    return limit;
}

}  // namespace

extern "C" void *malloc(size_t size)
{
    size_t limit = fail_from();
    if (limit && size >= limit) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
