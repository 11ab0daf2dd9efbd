/* kernel32 on the hosted platform: thread and process ids, the tick count,
 * the process heap, string-pointer probing and interlocked operations. */

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

extern "C" DWORD WINAPI GetCurrentThreadId(void)
{
    return (DWORD)gettid();
}

extern "C" DWORD WINAPI GetCurrentProcessId(void)
{
    return (DWORD)getpid();
}

/* Milliseconds of the monotonic clock; the DWORD wraps every 49.7 days as
 * it does on Windows. */
extern "C" DWORD WINAPI GetTickCount(void)
{
    struct timespec now;

    clock_gettime(CLOCK_MONOTONIC, &now);
    return (DWORD)((ULONGLONG)now.tv_sec * 1000 + (ULONGLONG)now.tv_nsec / 1000000);
}

namespace {

/* The process heap over malloc. Each block starts with a header that keeps
 * its requested size, which HeapReAlloc needs to zero exactly the grown part;
 * 16 bytes keep the caller's memory aligned as malloc's is. */
struct heap_block {
    SIZE_T size;
    SIZE_T reserved;
};

char process_heap;

BOOL is_process_heap(HANDLE heap)
{
    return heap == (HANDLE)&process_heap;
}

struct heap_block *block_of(LPVOID mem)
{
    return (struct heap_block *)mem - 1;
}

}  // namespace

extern "C" HANDLE WINAPI GetProcessHeap(void)
{
    return (HANDLE)&process_heap;
}

extern "C" LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size)
{
    struct heap_block *block;

    if (!is_process_heap(heap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (size > (SIZE_T)-1 - sizeof(*block)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (flags & HEAP_ZERO_MEMORY)
        block = (struct heap_block *)calloc(1, sizeof(*block) + size);
    else
        block = (struct heap_block *)malloc(sizeof(*block) + size);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->size = size;
    return block + 1;
}

extern "C" LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T size)
{
    struct heap_block *block;
    SIZE_T old_size;

    if (!is_process_heap(heap) || !mem) {
        SetLastError(!mem ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (size > (SIZE_T)-1 - sizeof(*block)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    old_size = block_of(mem)->size;
    /* On failure realloc leaves the old block as it was, as Windows does. */
    block = (struct heap_block *)realloc(block_of(mem), sizeof(*block) + size);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((flags & HEAP_ZERO_MEMORY) && size > old_size)
        memset((char *)(block + 1) + old_size, 0, size - old_size);
    block->size = size;
    return block + 1;
}

namespace {

/* Where process_vm_readv is refused (a seccomp filter, an old kernel), the
 * kernel still reads the memory for a write to a pipe and reports EFAULT. */
BOOL read_own_memory_through_pipe(const void *addr, void *buffer, size_t size)
{
    int fds[2];
    BOOL ok;

    if (pipe2(fds, O_CLOEXEC))
        return FALSE;
    ok = write(fds[1], addr, size) == (ssize_t)size && read(fds[0], buffer, size) == (ssize_t)size;
    close(fds[0]);
    close(fds[1]);
    return ok;
}

/* Reads size bytes (at most a page) at addr into buffer without touching them
 * from this thread, so that an unmapped or unreadable page gives an error
 * instead of a fault. */
BOOL read_own_memory(const void *addr, void *buffer, size_t size)
{
    struct iovec local = {buffer, size};
    struct iovec remote = {(void *)addr, size};
    ssize_t done = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);

    if (done < 0 && (errno == ENOSYS || errno == EPERM))
        return read_own_memory_through_pipe(addr, buffer, size);
    return done == (ssize_t)size;
}

/* Whether the string of char_size-byte characters at str is readable up to
 * its terminator or max characters, whichever comes first. The memory is
 * read page by page, so no page beyond the terminator is touched. */
BOOL is_bad_string(const void *str, size_t char_size, UINT_PTR max)
{
    enum { chunk_size = 4096 };
    unsigned char chunk[chunk_size];
    UINT_PTR addr = (UINT_PTR)str;
    UINT_PTR bytes_left = max > (UINT_PTR)-1 / char_size ? (UINT_PTR)-1 : max * char_size;
    unsigned int pending = 0, partial = 0;

    if (!max)
        return FALSE;
    if (!str)
        return TRUE;
    while (bytes_left) {
        size_t size = chunk_size - addr % chunk_size;

        if (size > bytes_left)
            size = bytes_left;
        if (addr + size < addr || !read_own_memory((const void *)addr, chunk, size))
            return TRUE;
        /* A character may straddle two chunks when str is misaligned. */
        for (size_t i = 0; i < size; i++) {
            partial |= chunk[i];
            if (++pending == char_size) {
                if (!partial)
                    return FALSE;
                pending = 0;
                partial = 0;
            }
        }
        addr += size;
        bytes_left -= size;
    }
    return FALSE;
}

}  // namespace

extern "C" BOOL WINAPI IsBadStringPtrW(LPCWSTR str, UINT_PTR max)
{
    return is_bad_string(str, sizeof(WCHAR), max);
}

extern "C" BOOL WINAPI IsBadStringPtrA(LPCSTR str, UINT_PTR max)
{
    return is_bad_string(str, 1, max);
}

extern "C" LONG WINAPI InterlockedExchange(LONG volatile *target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

/* Wraps from the largest LONG to the smallest, as the processor's add does. */
extern "C" LONG WINAPI InterlockedIncrement(LONG volatile *target)
{
    return (LONG)((ULONG)__atomic_fetch_add((ULONG volatile *)target, 1u, __ATOMIC_SEQ_CST) + 1u);
}

extern "C" PVOID WINAPI InterlockedExchangePointer(PVOID volatile *target, PVOID value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

extern "C" PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile *target, PVOID value,
                                                          PVOID comparand)
{
    __atomic_compare_exchange_n(target, &comparand, value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

extern "C" LONG WINAPI InterlockedCompareExchange(LONG volatile *target, LONG value, LONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
