/* ntdll on the hosted platform: bounded formatted output with the Windows
 * contract over the host's vsnprintf. */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Unlike C's vsnprintf: a text of exactly count characters fills the buffer
 * without a terminator and returns count; a longer one fills it with the
 * first count characters, again unterminated, and returns -1. */
extern "C" int __cdecl _vsnprintf(char *buffer, size_t count, const char *format, va_list args)
{
    va_list again;
    char *full;
    int len;

    va_copy(again, args);
    len = vsnprintf(buffer, count, format, args);
    if (len < 0 || (size_t)len < count)
    {
        va_end(again);
        return len;
    }
    /* vsnprintf put its terminator where the last character belongs. */
    if (count && (full = (char *)malloc((size_t)len + 1)))
    {
        vsnprintf(full, (size_t)len + 1, format, again);
        buffer[count - 1] = full[count - 1];
        free(full);
    }
    va_end(again);
    return (size_t)len == count ? len : -1;
}
