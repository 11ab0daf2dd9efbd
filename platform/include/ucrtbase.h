/* The hosted platform's runtime library: the ucrtbase calls that lanvo and its
 * debug runtime make and that the host C library does not already provide
 * with the same meaning. The narrow ones (malloc, free, strcmp, getenv,
 * fwrite, ...) are the host's own; the wide ones work on UTF-16. */
#ifndef VELK_PLATFORM_UCRTBASE_H
#define VELK_PLATFORM_UCRTBASE_H

#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>

typedef struct __crt_locale_pointers *_locale_t;

#define _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION 0x1ull
#define _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR 0x2ull
#define _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS 0x4ull

extern "C" {

/* Start-up: the host's argv and environment as the wide argument vector. */
int __cdecl _configure_wide_argv(int mode);
int __cdecl _initialize_wide_environment(void);
int *__cdecl __p___argc(void);
char16_t ***__cdecl __p___wargv(void);
char16_t **__cdecl _get_initial_wide_environment(void);
void __cdecl _set_app_type(int type);

/* Formatted output, with the runtime library's meanings: 'l' is 32 bits
 * (a Windows long), 'I64'/'ll'/'z'/'I' 64 bits, %p is 16 upper-case hex
 * digits, %n is refused (-1). Option 4 (legacy wide specifiers): in the wide
 * function %s and %c take WCHAR text, %S and %hs 8-bit; without it, and in
 * the 8-bit function, %s is 8-bit and %S wide; 'l' and 'w' always mean wide.
 * Text of the other width is converted by the host byte rule.
 * Option 2 (standard snprintf): always terminated when count > 0, result
 * the full length. Option 1 (legacy termination, _vsnprintf): an output of
 * exactly count units is left unterminated and its length returned, a
 * longer one cut at count units, unterminated, with -1. Neither: a too long
 * output is cut to count - 1 units and terminated, with -1. A null buffer
 * with count 0 returns the length. Nothing is written at or past count. */
int __cdecl __stdio_common_vsprintf(unsigned long long options, char *buffer, size_t count,
                                    const char *format, _locale_t locale, va_list args);
int __cdecl __stdio_common_vswprintf(unsigned long long options, char16_t *buffer, size_t count,
                                     const char16_t *format, _locale_t locale, va_list args);
/* 0, 1 and 2: the host's stdin, stdout and stderr; null beyond. */
FILE *__cdecl __acrt_iob_func(unsigned index);

char *__cdecl _strdup(const char *str);
char16_t *__cdecl _wcsdup(const char16_t *str);
}

/* UTF-16 string routines. C++ linkage: they overload the host's wchar_t ones. */
size_t wcslen(const char16_t *str);
char16_t *wcschr(const char16_t *str, char16_t c);
char16_t *wcsrchr(const char16_t *str, char16_t c);
int wcscmp(const char16_t *a, const char16_t *b);
int wcsncmp(const char16_t *a, const char16_t *b, size_t n);
char16_t *wcscpy(char16_t *dst, const char16_t *src);
char16_t *wcscat(char16_t *dst, const char16_t *src);
char16_t *wcsncpy(char16_t *dst, const char16_t *src, size_t n);

#endif
