/* The hosted platform: the subset of the Windows API that lanvo and its debug
 * runtime use, declared from the documented behaviour, implemented over POSIX
 * in platform/<library>/. Only what is used is declared. */
#ifndef VELK_PLATFORM_WINDOWS_H
#define VELK_PLATFORM_WINDOWS_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#define WINAPI
#define CALLBACK
#define __cdecl
#define __stdcall
/* Expands to a C++ attribute, so it must open a declaration, before the return type, as it does on
   ExitProcess. */
#define DECLSPEC_NORETURN [[noreturn]]
#define CONST const
#define VOID void
#define TRUE 1
#define FALSE 0

/* An int, not a bool: any nonzero value means true, so test a result for nonzero rather than
   comparing it with TRUE. */
typedef int BOOL;
typedef unsigned char BYTE, BOOLEAN, UCHAR;
typedef char CHAR;
typedef short SHORT;
typedef unsigned short WORD, USHORT;
typedef int INT;
typedef unsigned int UINT;
/* Windows keeps long at 32 bits, while a 64-bit Unix host makes it 64. Basing LONG and DWORD on
   int keeps the structures below at their Windows layout. */
typedef int LONG;
typedef unsigned int ULONG, DWORD;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG, DWORD64;
typedef intptr_t INT_PTR, LONG_PTR;
typedef uintptr_t UINT_PTR, ULONG_PTR, DWORD_PTR, SIZE_T;
typedef LONG_PTR SSIZE_T;
/* A distinct 16-bit type, so wide literals need the u"" prefix and the string routines in
   ucrtbase.h can overload the host's wchar_t ones. */
typedef char16_t WCHAR;
typedef WORD LANGID;
typedef DWORD LCID;
/* All four are plain void pointers, so the compiler accepts a memory block where a handle is
   expected and the reverse. */
typedef void *PVOID, *LPVOID, *HANDLE, *HLOCAL;
typedef const void *LPCVOID;
typedef HANDLE *PHANDLE;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef WCHAR *LPWSTR, *PWSTR;
typedef const WCHAR *LPCWSTR, *PCWSTR;
typedef BOOL *LPBOOL;
typedef BYTE *LPBYTE;
typedef DWORD *LPDWORD;
typedef SIZE_T *PSIZE_T;

/* Never defined, only pointed to: each such tag gives its handle a pointer type of its own, so an
   HWND cannot be passed as an HKEY without a cast. */
struct HINSTANCE__;
typedef struct HINSTANCE__ *HINSTANCE, *HMODULE;
struct HWND__;
typedef struct HWND__ *HWND;
struct HKEY__;
typedef struct HKEY__ *HKEY;
struct HICON__;
typedef struct HICON__ *HICON;
typedef HANDLE HMONITOR;
/* A placeholder signature; cast the pointer to the function's real type before calling it. */
typedef LONG_PTR (*FARPROC)(void);
typedef void *LPSECURITY_ATTRIBUTES;

/* The low half comes first, which matches a little-endian QuadPart: 0x100000002 reads as LowPart 2
   and HighPart 1. */
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

/* Two DWORDs need only 4-byte alignment, so build the 64-bit value by shifting and combining the
   halves, not by casting the address to a ULONGLONG pointer. */
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

/* Counts the terminator, so a buffer of this size holds a name of at most 259 units. */
#define MAX_PATH 260
#define INFINITE 0xffffffffu
/* The cast through LONG_PTR sign-extends -1 to the full pointer width. It is not null, so a null
   test does not catch it. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
/* Has all bits set, the directory bit among them: compare with this value before testing single
   attributes. */
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x01
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_NORMAL 0x80

/* The sublanguage sits above the 10 bits of the primary language: LANG_NEUTRAL with
   SUBLANG_DEFAULT gives 1 << 10 = 0x0400, the same number as LOCALE_USER_DEFAULT. */
#define MAKELANGID(p, s) ((WORD)((((WORD)(s)) << 10) | (WORD)(p)))
/* The cast to WORD drops whatever lies above 16 bits, so 0x10407 gives primary language 0x07 here
   and sublanguage 1 below. */
#define PRIMARYLANGID(l) ((WORD)(l)&0x3ff)
#define SUBLANGID(l) ((WORD)(l) >> 10)
#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define LOCALE_USER_DEFAULT 0x0400
#define NORM_IGNORECASE 0x00000001
/* Results of CompareStringW, where 0 means failure; subtract CSTR_EQUAL from a successful result
   to get the sign that strcmp would give. */
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

/* Error codes the platform sets; texts in kernel32's system message table. */
#define ERROR_SUCCESS 0
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_BAD_ENVIRONMENT 10
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_WRITE_PROTECT 19
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_BAD_PATHNAME 161
#define ERROR_ALREADY_EXISTS 183
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_NO_MORE_FILES 18
#define ERROR_DIRECTORY 267
#define ERROR_NOT_ENOUGH_QUOTA 1816
#define ERROR_PROCESS_ABORTED 1067
#define ERROR_NO_ASSOCIATION 1155
#define ERROR_DLL_NOT_FOUND 1157
#define ERROR_NO_SYSTEM_RESOURCES 1450
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815
#define ERROR_CANT_RESOLVE_FILENAME 1921
#define ERROR_MR_MID_NOT_FOUND 317
#define ERROR_BAD_FORMAT 11
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_WAIT_NO_CHILDREN 128
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BUSY 170
#define ERROR_MORE_DATA 234
#define ERROR_OPERATION_ABORTED 995
#define ERROR_NOACCESS 998
#define ERROR_INVALID_FLAGS 1004
#define ERROR_NO_UNICODE_TRANSLATION 1113

#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xffffffffu
/* Also a possible exit code: a process that ended with 259 looks as if it were running, so wait on
   the handle to learn whether it has ended. */
#define STILL_ACTIVE 259u

/* Process creation */
#define DEBUG_PROCESS 0x00000001
#define CREATE_NEW_CONSOLE 0x00000010
/* The class values do not rise with priority (idle is 0x40, normal 0x20), so test for the bit and
   never compare by size. */
#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define REALTIME_PRIORITY_CLASS 0x00000100
#define CREATE_SEPARATE_WOW_VDM 0x00000800
#define CREATE_SHARED_WOW_VDM 0x00001000
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000
/* Tells CreateProcessW that its startup argument is really a STARTUPINFOEXW; without the flag the
   attribute list is not looked at. */
#define EXTENDED_STARTUPINFO_PRESENT 0x00080000
#define STARTF_USESHOWWINDOW 0x00000001
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3

/* Zero is a real answer, so the type from GetBinaryTypeW means something only when the call
   returned nonzero. */
#define SCS_32BIT_BINARY 0
#define SCS_DOS_BINARY 1
#define SCS_WOW_BINARY 2
#define SCS_PIF_BINARY 3
#define SCS_POSIX_BINARY 4
#define SCS_OS216_BINARY 5
#define SCS_64BIT_BINARY 6

#define IMAGE_FILE_MACHINE_UNKNOWN 0
#define IMAGE_FILE_MACHINE_I386 0x014c
#define IMAGE_FILE_MACHINE_ARMNT 0x01c4
#define IMAGE_FILE_MACHINE_AMD64 0x8664
#define IMAGE_FILE_MACHINE_ARM64 0xaa64

#define PROC_THREAD_ATTRIBUTE_MACHINE_TYPE 0x00020019

typedef struct _STARTUPINFOW {
    /* The size of the structure passed: sizeof(STARTUPINFOEXW) when the extended form is used. */
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize;
    DWORD dwXCountChars, dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    /* Counts only with STARTF_USESHOWWINDOW in dwFlags. A zeroed structure with that flag set asks
       for SW_HIDE. */
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

struct _PROC_THREAD_ATTRIBUTE_LIST;
typedef struct _PROC_THREAD_ATTRIBUTE_LIST *PPROC_THREAD_ATTRIBUTE_LIST,
    *LPPROC_THREAD_ATTRIBUTE_LIST;

typedef struct _STARTUPINFOEXW {
    /* Must stay first, since CreateProcessW takes the address of this member and the extended form
       is reached from the same address. */
    STARTUPINFOW StartupInfo;
    LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList;
} STARTUPINFOEXW, *LPSTARTUPINFOEXW;

typedef struct _PROCESS_INFORMATION {
    /* The caller owns both handles after a successful start and closes each of them, even if only
       one is used. */
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

/* Jobs */
#define JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK 0x00001000
#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x00002000

typedef enum _JOBOBJECTINFOCLASS {
    /* The class tells SetInformationJobObject which structure info points to, so it must agree
       with the pointer and the length. */
    JobObjectBasicLimitInformation = 2,
    JobObjectExtendedLimitInformation = 9
} JOBOBJECTINFOCLASS;

typedef struct _JOBOBJECT_BASIC_LIMIT_INFORMATION {
    LARGE_INTEGER PerProcessUserTimeLimit;
    LARGE_INTEGER PerJobUserTimeLimit;
    /* Says which of the other limits apply. JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE needs the extended
       structure, although the flag itself is set here. */
    DWORD LimitFlags;
    SIZE_T MinimumWorkingSetSize;
    SIZE_T MaximumWorkingSetSize;
    DWORD ActiveProcessLimit;
    ULONG_PTR Affinity;
    DWORD PriorityClass;
    DWORD SchedulingClass;
} JOBOBJECT_BASIC_LIMIT_INFORMATION;

typedef struct _IO_COUNTERS {
    ULONGLONG ReadOperationCount, WriteOperationCount, OtherOperationCount;
    ULONGLONG ReadTransferCount, WriteTransferCount, OtherTransferCount;
} IO_COUNTERS;

typedef struct _JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
    JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
    IO_COUNTERS IoInfo;
    SIZE_T ProcessMemoryLimit;
    SIZE_T JobMemoryLimit;
    SIZE_T PeakProcessMemoryUsed;
    SIZE_T PeakJobMemoryUsed;
} JOBOBJECT_EXTENDED_LIMIT_INFORMATION;

/* File search */
typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    /* Widen to ULONGLONG before shifting, as a DWORD cannot be shifted by 32: high 1 and low 2
       make 4294967298 bytes. */
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    /* The bare name without its directory; join it to the pattern's directory before opening the
       file. */
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

/* Console and files */
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
typedef BOOL (*PHANDLER_ROUTINE)(DWORD ctrl_type);
typedef void *LPOVERLAPPED;

/* Code pages */
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define CP_UNIXCP 65010
#define WC_ERR_INVALID_CHARS 0x00000080

/* Messages */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
/* Leaves inserts such as %1 in the text as they are, so a system message can be fetched without
   arguments to fill them. */
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
/* A width field in the low byte, not a flag; the flags begin at 0x100 to leave it free. */
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000ff

/* Heap */
#define HEAP_ZERO_MEMORY 0x00000008

/* The running image's headers, as the start-up routine reads them. */
#define IMAGE_DOS_SIGNATURE 0x5a4d
#define IMAGE_NT_SIGNATURE 0x00004550
/* Read Magic first: only this value says that the 64-bit optional header layout applies. */
#define IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x20b
#define IMAGE_SUBSYSTEM_WINDOWS_GUI 2
#define IMAGE_SUBSYSTEM_WINDOWS_CUI 3
#define IMAGE_NUMBEROF_DIRECTORY_ENTRIES 16

typedef struct _IMAGE_DOS_HEADER {
    WORD e_magic, e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss;
    WORD e_sp, e_csum, e_ip, e_cs, e_lfarlc, e_ovno, e_res[4], e_oemid, e_oeminfo;
    WORD e_res2[10];
    /* Byte offset from the start of this header to IMAGE_NT_HEADERS, so add it to a byte pointer.
       The 30 WORDs before it place it at offset 60. */
    LONG e_lfanew;
} IMAGE_DOS_HEADER, *PIMAGE_DOS_HEADER;

typedef struct _IMAGE_FILE_HEADER {
    WORD Machine;
    WORD NumberOfSections;
    DWORD TimeDateStamp;
    DWORD PointerToSymbolTable;
    DWORD NumberOfSymbols;
    /* 240 for the 64-bit header with its 16 directories: 112 bytes of fixed fields and 16 * 8 of
       directories. */
    WORD SizeOfOptionalHeader;
    WORD Characteristics;
} IMAGE_FILE_HEADER;

typedef struct _IMAGE_DATA_DIRECTORY {
    DWORD VirtualAddress;
    DWORD Size;
} IMAGE_DATA_DIRECTORY;

typedef struct _IMAGE_OPTIONAL_HEADER64 {
    WORD Magic;
    BYTE MajorLinkerVersion, MinorLinkerVersion;
    DWORD SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
    DWORD AddressOfEntryPoint, BaseOfCode;
    ULONGLONG ImageBase;
    DWORD SectionAlignment, FileAlignment;
    WORD MajorOperatingSystemVersion, MinorOperatingSystemVersion;
    WORD MajorImageVersion, MinorImageVersion;
    WORD MajorSubsystemVersion, MinorSubsystemVersion;
    DWORD Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
    WORD Subsystem, DllCharacteristics;
    ULONGLONG SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
    DWORD LoaderFlags, NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
} IMAGE_OPTIONAL_HEADER64, IMAGE_OPTIONAL_HEADER;

typedef struct _IMAGE_NT_HEADERS64 {
    DWORD Signature;
    IMAGE_FILE_HEADER FileHeader;
    IMAGE_OPTIONAL_HEADER64 OptionalHeader;
} IMAGE_NT_HEADERS64, IMAGE_NT_HEADERS, *PIMAGE_NT_HEADERS;

/* The thread environment block, opaque: the start-up routine reads it
 * through its own view of the documented x64 layout. */
struct _TEB;

extern "C" {

/* kernel32: errors */
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);
/* With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really the address of an LPWSTR, cast, and the
   text stored there is released with LocalFree. */
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD lang, LPWSTR buffer,
                            DWORD size, va_list *args);
HLOCAL WINAPI LocalFree(HLOCAL mem);

/* kernel32: text and code pages */
int WINAPI CompareStringW(LCID lcid, DWORD flags, LPCWSTR str1, int len1, LPCWSTR str2, int len2);
/* A dstlen of 0 asks for the size needed. A srclen of -1 converts up to and including the
   terminator, which the result then counts. */
int WINAPI WideCharToMultiByte(UINT codepage, DWORD flags, LPCWSTR src, int srclen, LPSTR dst,
                               int dstlen, LPCSTR defchar, LPBOOL used);
UINT WINAPI GetOEMCP(void);

/* kernel32: console and files */
HANDLE WINAPI GetStdHandle(DWORD which);
/* Counts UTF-16 units, where WriteFile below counts bytes. */
BOOL WINAPI WriteConsoleW(HANDLE console, const void *text, DWORD count, LPDWORD written,
                          LPVOID reserved);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED ov);
BOOL WINAPI CloseHandle(HANDLE handle);
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

/* kernel32: paths, environment and file search */
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
/* Returns the length without the terminator when the path fits, otherwise the size needed with it;
   a result of size or more means it did not fit. */
DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR *file_part);
DWORD WINAPI GetFileAttributesW(LPCWSTR name);
/* Fails with INVALID_HANDLE_VALUE, not null, and its handle is closed with FindClose rather than
   CloseHandle. */
HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL WINAPI FindClose(HANDLE find);
/* Host path in the host's file-name encoding (65010) to a DOS path on Z:;
 * the result stays valid for the rest of the run. Null when it cannot. */
WCHAR *__cdecl velk_get_dos_file_name(const char *unix_name);
/* From now on a start prints what it would run instead (hosted/dry_run.h). */
void __cdecl velk_set_dry_run(void);

/* kernel32: modules */
HMODULE WINAPI GetModuleHandleA(LPCSTR name);
HMODULE WINAPI GetModuleHandleW(LPCWSTR name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);

/* kernel32: processes, jobs and waiting */
BOOL WINAPI GetBinaryTypeW(LPCWSTR name, LPDWORD type);
/* Called twice: first with a null list to learn the size, which reports failure by design, then
   with a block of that size. */
BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                              DWORD flags, PSIZE_T size);
/* The list may refer to value rather than hold a copy, so keep it alive until the process has been
   created. */
BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                      DWORD_PTR attr, PVOID value, SIZE_T size, PVOID prev,
                                      PSIZE_T ret);
/* The command line is not const because the call may write to it: pass a writable buffer, never a
   literal. */
BOOL WINAPI CreateProcessW(LPCWSTR app, LPWSTR cmdline, LPSECURITY_ATTRIBUTES psa,
                           LPSECURITY_ATTRIBUTES tsa, BOOL inherit, DWORD flags, LPVOID env,
                           LPCWSTR cwd, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);
HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES sa, LPCSTR name);
BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS cls, LPVOID info, DWORD len);
BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD timeout);
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD code);
DECLSPEC_NORETURN void WINAPI ExitProcess(UINT code);

/* kernel32: threads, time, heap, memory probing and interlocked operations */
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetCurrentProcessId(void);
/* Wraps after about 49.7 days. Unsigned subtraction still gives the elapsed time: from 0xfffffff0
   to 0x10 is 32 ms. */
DWORD WINAPI GetTickCount(void);
HANDLE WINAPI GetProcessHeap(void);
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
/* On failure the result is null and the old block remains valid, so keep the old pointer until the
   result has been checked. */
LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T size);
BOOL WINAPI IsBadStringPtrW(LPCWSTR str, UINT_PTR max);
BOOL WINAPI IsBadStringPtrA(LPCSTR str, UINT_PTR max);
LONG WINAPI InterlockedExchange(LONG volatile *target, LONG value);
/* Returns the new value, while the exchange calls return the previous one. */
LONG WINAPI InterlockedIncrement(LONG volatile *target);
PVOID WINAPI InterlockedExchangePointer(PVOID volatile *target, PVOID value);
/* The new value comes before the comparand. The swap took place exactly when the returned old
   value equals comparand. */
PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile *target, PVOID value,
                                               PVOID comparand);
LONG WINAPI InterlockedCompareExchange(LONG volatile *target, LONG value, LONG comparand);

/* user32 */
int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);

/* ntdll */
struct _TEB *WINAPI NtCurrentTeb(void);
/* With count 4, "abcd" fills the buffer without a terminator and returns 4, while "abcde" is cut
   to "abcd" and returns -1. */
int __cdecl _vsnprintf(char *buffer, size_t count, const char *format, va_list args);

} /* extern "C" */

#include <ucrtbase.h>

#endif
