/* kernel32's code pages and case folding. The conversions between UTF-16
 * and the host's bytes are ntdll's (unicode.h, which this includes). */
#ifndef VELK_HOSTED_TEXT_H
#define VELK_HOSTED_TEXT_H

#include <windows.h>
#include <hosted/unicode.h>

/* The code page that the console writes in, GetOEMCP's: the locale's
 * character set. */
UINT host_console_codepage(void);

/* Case folding for the comparisons that ignore case (file names,
 * option texts): simple one-to-one upper-casing of a UTF-16 unit. */
WCHAR host_towupper(WCHAR c);

#endif
