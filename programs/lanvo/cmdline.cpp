/* Parameter string: the program's arguments quoted so that the standard
 * command-line splitting gives them back unchanged. It writes no diagnostic
 * and calls nothing but the runtime's memory and string functions. */

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "lanvo.h"

WCHAR *build_command_line(WCHAR **wargv)
{
    WCHAR **arg;
    WCHAR *ret, *p;
    int len = 1;

    /* An argument of length n never takes more than 2n + 3 characters. The
     * host bounds what argv can hold, but the count must not wrap. */
    for (arg = wargv; *arg; arg++) {
        size_t n = wcslen(*arg);
        if (n > (size_t)(0x7fffffff - len - 3) / 2)
            return NULL;
        len += 2 * (int)n + 3;
    }

    ret = (WCHAR *)malloc(len * sizeof(WCHAR));
    if (!ret)
        return NULL;

    p = ret;
    for (arg = wargv; *arg; arg++) {
        const WCHAR *a = *arg;
        BOOL has_space = !a[0], has_quote = FALSE;
        size_t n;
        int bcount = 0;

        /* One look at each character tells its length and what it holds. */
        for (n = 0; a[n]; n++) {
            if (a[n] == ' ' || a[n] == '\t')
                has_space = TRUE;
            else if (a[n] == '"')
                has_quote = TRUE;
        }

        if (has_space)
            *p++ = '"';
        if (has_space || has_quote) {
            for (; *a; a++) {
                if (*a == '\\') {
                    bcount++;
                } else if (*a == '"') {
                    for (int i = 0; i <= bcount; i++)
                        *p++ = '\\';
                    bcount = 0;
                } else {
                    bcount = 0;
                }
                *p++ = *a;
            }
        } else {
            memcpy(p, a, n * sizeof(WCHAR));
            p += n;
        }
        if (has_space) {
            /* Backslashes before the closing mark would escape it. */
            for (int i = 0; i < bcount; i++)
                *p++ = '\\';
            *p++ = '"';
        }
        *p++ = ' ';
    }
    if (p > ret)
        p--;
    *p = 0;
    return ret;
}
