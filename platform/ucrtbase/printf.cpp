/* ucrtbase on the hosted platform: bounded formatted output, 8-bit and
 * UTF-16, through ntdll's formatter (format.cpp), so that a format gives the
 * same text here as through ntdll's _vsnprintf. */

#include <windows.h>
#include <hosted/format.h>

extern "C" int __cdecl __stdio_common_vsprintf(unsigned long long options, char *buffer,
                                               size_t count, const char *format,
                                               _locale_t /*locale*/, va_list args)
{
    return host_format(options, buffer, count, format, args);
}

extern "C" int __cdecl __stdio_common_vswprintf(unsigned long long options, char16_t *buffer,
                                                size_t count, const char16_t *format,
                                                _locale_t /*locale*/, va_list args)
{
    return host_format_wide(options, buffer, count, format, args);
}
