/* ntdll's formatter, which the runtime library's formatted output and
 * ntdll's own _vsnprintf are made of. */
#ifndef VELK_HOSTED_FORMAT_H
#define VELK_HOSTED_FORMAT_H

#include <windows.h>

#include <stdarg.h>
#include <stddef.h>

/* __stdio_common_vsprintf and __stdio_common_vswprintf, without the locale,
 * which the platform does not use: the option bits, results and
 * termination rules of ucrtbase.h. */
int host_format(unsigned long long options, char *buffer, size_t count, const char *format,
                va_list args);
int host_format_wide(unsigned long long options, char16_t *buffer, size_t count,
                     const char16_t *format, va_list args);

#endif
