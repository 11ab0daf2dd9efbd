/* ntdll on the hosted platform: bounded formatted output with the Windows
 * contract, through the formatter that ucrtbase's output uses too, so that a
 * format gives the same text here as there (%p, %ld, %I64x and the wide
 * conversions by their Windows meanings). */

#include <windows.h>
#include <hosted/format.h>

/* Unlike C's vsnprintf: a text of exactly count characters fills the buffer
 * without a terminator and returns count; a longer one fills it with the
 * first count characters, again unterminated, and returns -1. That is the
 * formatter's legacy termination. */
extern "C" int __cdecl _vsnprintf(char *buffer, size_t count, const char *format, va_list args)
{
    return host_format(_CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION, buffer, count, format,
                       args);
}
