/* The hosted platform: shell32's shell execution. */
#ifndef VELK_PLATFORM_SHELLAPI_H
#define VELK_PLATFORM_SHELLAPI_H

#include <windows.h>

#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_CLASSNAME 0x00000001
/* Includes the SEE_MASK_CLASSNAME bit, so a plain nonzero test confuses the two: fMask & 3 is 3
   for a class key and 1 for a class name. */
#define SEE_MASK_CLASSKEY 0x00000003
#define SEE_MASK_IDLIST 0x00000004
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_NO_CONSOLE 0x00008000

/* Reported through hInstApp, where a value above 32 means success, so error codes must stay at or
   below 32. */
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

typedef struct _SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    union {
        HANDLE hIcon;
        HANDLE hMonitor;
    };
    /* Requested with SEE_MASK_NOCLOSEPROCESS; the caller then owns the handle and closes it. */
    HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

extern "C" BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW *info);

#endif
