/* Handles of the hosted platform: the registry of the records this process
 * creates, lookup by kind, and CloseHandle. */

#include <hosted/handle.h>

#include <stdint.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(handle);

namespace {

/* Live process, thread and job records. A launcher holds a handful; the
 * table only bounds a program that never closes what it opens. */
struct registration {
    struct host_handle *record;
    host_handle_close_fn close;
};
struct registration registered[4096];
unsigned registered_count;

int registered_index(const struct host_handle *record)
{
    for (unsigned i = 0; i < registered_count; ++i)
        if (registered[i].record == record)
            return (int)i;
    return -1;
}

bool is_registered_kind(enum host_handle_kind kind)
{
    return kind == HOST_HANDLE_PROCESS || kind == HOST_HANDLE_THREAD || kind == HOST_HANDLE_JOB;
}

/* Records of other kinds (the standard streams, file searches) are not
 * registered; a value that cannot be a record's address is refused before
 * it is read. */
bool plausible_record(HANDLE handle)
{
    uintptr_t value = (uintptr_t)handle;
    return handle && handle != INVALID_HANDLE_VALUE && value >= 0x10000 &&
           value % alignof(struct host_handle) == 0;
}

}  // namespace

DWORD host_handle_register(struct host_handle *record, host_handle_close_fn close)
{
    if (registered_count == sizeof(registered) / sizeof(registered[0])) {
        ERR("handle table full\n");
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    registered[registered_count++] = {record, close};
    return ERROR_SUCCESS;
}

void host_handle_unregister(struct host_handle *record)
{
    int i = registered_index(record);
    if (i >= 0)
        registered[i] = registered[--registered_count];
}

struct host_handle *host_handle_of(HANDLE handle, enum host_handle_kind kind)
{
    struct host_handle *record = (struct host_handle *)handle;
    if (!plausible_record(handle))
        return nullptr;
    if (is_registered_kind(kind)) {
        if (registered_index(record) < 0)
            return nullptr;
        return record->kind == kind ? record : nullptr;
    }
    if (registered_index(record) >= 0)
        return nullptr;
    return record->kind == kind ? record : nullptr;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    struct host_handle *record = (struct host_handle *)handle;
    DWORD error = ERROR_INVALID_HANDLE;

    TRACE("%p\n", handle);
    int i = plausible_record(handle) ? registered_index(record) : -1;
    if (i >= 0)
        error = registered[i].close(record);
    else if (host_handle_of(handle, HOST_HANDLE_FD)) {
        /* The standard streams stay open for the rest of the run. */
        error = ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
