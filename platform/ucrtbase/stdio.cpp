/* ucrtbase on the hosted platform: the standard streams are the host's. */

#include <windows.h>

#include <stdio.h>

/* Indexes beyond the three standard streams have no stream: null. */
extern "C" FILE *__cdecl __acrt_iob_func(unsigned index)
{
    switch (index) {
    case 0: return stdin;
    case 1: return stdout;
    case 2: return stderr;
    default: return nullptr;
    }
}
