/* Kernel objects of the hosted platform. A HANDLE is a pointer to one of
 * these records; the kind says which kind of object it is. The standard
 * handles are records of kind HOST_HANDLE_FD for descriptors 0, 1 and 2. */
#ifndef VELK_HOSTED_HANDLE_H
#define VELK_HOSTED_HANDLE_H

#include <windows.h>

enum host_handle_kind {
    HOST_HANDLE_FD = 0x46440001,
    HOST_HANDLE_PROCESS = 0x50520002,
    HOST_HANDLE_THREAD = 0x54480003,
    HOST_HANDLE_JOB = 0x4a4f0004,
    HOST_HANDLE_FIND = 0x46490005,
};

struct host_handle {
    enum host_handle_kind kind;
};

/* The record behind handle when it is of the given kind, else null.
 * Process, thread and job records are known by registration, so a closed or
 * made-up handle value is refused without being read; records of the other
 * kinds are read as they are. */
struct host_handle *host_handle_of(HANDLE handle, enum host_handle_kind kind);

/* How an object type closes one of its records; it unregisters the record
 * and frees it. */
typedef DWORD (*host_handle_close_fn)(struct host_handle *record);

/* Registration of the records that CloseHandle dispatches on (process,
 * thread, job), each with its type's close: CloseHandle knows no object
 * type of its own. Returns ERROR_SUCCESS, or ERROR_NOT_ENOUGH_MEMORY when
 * the table is full. */
DWORD host_handle_register(struct host_handle *record, host_handle_close_fn close);
void host_handle_unregister(struct host_handle *record);

#endif
