/* The attributes that process creation reads from a STARTUPINFOEXW's list. */
#ifndef VELK_HOSTED_ATTRLIST_H
#define VELK_HOSTED_ATTRLIST_H

#include <windows.h>

/* The machine PROC_THREAD_ATTRIBUTE_MACHINE_TYPE asks for, 0 when none is
 * (no EXTENDED_STARTUPINFO_PRESENT, or no list); ERROR_INVALID_PARAMETER for
 * a short STARTUPINFOEXW or a list that is not one. */
DWORD host_forced_machine(DWORD flags, const STARTUPINFOW *startup, WORD *machine);

#endif
