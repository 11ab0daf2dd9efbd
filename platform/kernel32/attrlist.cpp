/* Process and thread attribute lists on the hosted platform. Of the
 * attributes only the machine type is kept; process creation reads it. */

#include <hosted/attrlist.h>

#include <string.h>

#include <velk/debug.h>

// Keeps a caller-supplied buffer as a small table of attributes and reads the forced machine type
// back out of it. A list must be initialised before it is updated, since both the update and the
// lookup reject a header without the magic. Updates store the value in an entry, and
// host_forced_machine later finds it through the extended startup information. Nothing is
// allocated here: the caller owns the memory throughout.
VELK_DEFAULT_DEBUG_CHANNEL(process);

/* The list behind LPPROC_THREAD_ATTRIBUTE_LIST: a header, then room for the
 * number of attributes it was initialised for. */
struct proc_thread_attribute {
    DWORD_PTR attribute;
    WORD machine;
};

/* Aligned as its entries, which follow it directly. */
struct alignas(proc_thread_attribute) _PROC_THREAD_ATTRIBUTE_LIST {
    DWORD magic;
    DWORD capacity;
    DWORD used;
};

namespace {

const DWORD attribute_list_magic = 0x4c544150; /* "PATL" */
const DWORD attribute_list_max = 64;

proc_thread_attribute *attribute_entries(_PROC_THREAD_ATTRIBUTE_LIST *list)
{
    // Stepping one whole header lands on the first entry; with 8-byte pointers the 12 bytes of
    // fields are padded to 16.
    return (proc_thread_attribute *)(list + 1);
}

bool valid_attribute_list(const _PROC_THREAD_ATTRIBUTE_LIST *list)
{
    // The bounds on capacity and used keep the loops over the entries within the room the list was
    // initialised for.
    return list && list->magic == attribute_list_magic && list->capacity <= attribute_list_max &&
           list->used <= list->capacity;
}

}  // namespace

DWORD host_forced_machine(DWORD flags, const STARTUPINFOW *startup, WORD *machine)
{
    _PROC_THREAD_ATTRIBUTE_LIST *list;

    *machine = 0;
    if (!(flags & EXTENDED_STARTUPINFO_PRESENT))
        return ERROR_SUCCESS;
    // The size must be checked before the cast below, as a plain STARTUPINFOW has no
    // lpAttributeList to read.
    if (startup->cb < sizeof(STARTUPINFOEXW))
        return ERROR_INVALID_PARAMETER;
    // No list is not an error: the machine stays 0, meaning none was forced.
    if (!(list = ((const STARTUPINFOEXW *)startup)->lpAttributeList))
        return ERROR_SUCCESS;
    if (!valid_attribute_list(list))
        return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < list->used; ++i)
        if (attribute_entries(list)[i].attribute == PROC_THREAD_ATTRIBUTE_MACHINE_TYPE)
            *machine = attribute_entries(list)[i].machine;
    return ERROR_SUCCESS;
}

BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                              DWORD flags, PSIZE_T size)
{
    SIZE_T needed = sizeof(*list) + (SIZE_T)count * sizeof(proc_thread_attribute);

    if (!size || flags || count > attribute_list_max) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null list is the usual way to ask for the size: with 8-byte pointers, count 2 gives 16 + 2
    // * 16 = 48, returned along with a failure.
    if (!list || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    list->magic = attribute_list_magic;
    list->capacity = count;
    list->used = 0;
    return TRUE;
}

BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                      DWORD_PTR attr, PVOID value, SIZE_T size, PVOID prev,
                                      PSIZE_T ret)
{
    DWORD error = ERROR_SUCCESS, i;

    if (!valid_attribute_list(list) || flags || !value || prev || ret)
        error = ERROR_INVALID_PARAMETER;
    else if (attr != PROC_THREAD_ATTRIBUTE_MACHINE_TYPE) {
        FIXME("attribute 0x%lx not supported\n", (unsigned long)attr);
        error = ERROR_NOT_SUPPORTED;
    } else if (size != sizeof(WORD))
        error = ERROR_INVALID_PARAMETER;
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    // Setting an attribute again reuses its entry, so it appears once and a full list can still be
    // updated.
    for (i = 0; i < list->used; ++i)
        if (attribute_entries(list)[i].attribute == attr)
            break;
    // Reached when no entry matches and none is free, as with capacity 0.
    if (i == list->capacity) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (i == list->used)
        list->used++;
    attribute_entries(list)[i].attribute = attr;
    // The value is copied, so the caller's variable need not outlive the call.
    memcpy(&attribute_entries(list)[i].machine, value, sizeof(WORD));
    return TRUE;
}
