/* DOS wildcards, case ignored: '*', '?', and a trailing ".*" that also
 * matches a name without a dot. */

#include <windows.h>
#include <hosted/name.h>
#include <hosted/path.h>

#include <string.h>

namespace {

BOOL match_here(const WCHAR *p, const WCHAR *pend, const WCHAR *n)
{
    const WCHAR *star = nullptr, *star_name = nullptr;
    for (;;) {
        if (p < pend && *p == '*') {
            star = ++p;
            star_name = n;
            continue;
        }
        if (!*n) {
            if (p == pend)
                return TRUE;
        } else if (p < pend && (*p == '?' || host_dos_fold(*p) == host_dos_fold(*n))) {
            p++;
            n++;
            continue;
        }
        /* Only the last star needs to be retried: any earlier one could
         * take what it would take over. */
        if (!star || !*star_name)
            return FALSE;
        p = star;
        n = ++star_name;
    }
}

}  // namespace

BOOL host_wildcard_match(const WCHAR *pattern, const WCHAR *name)
{
    if (!pattern || !name)
        return FALSE;
    const WCHAR *pend = pattern + wcslen(pattern);
    if (match_here(pattern, pend, name))
        return TRUE;
    /* On DOS a name without an extension still had an empty one after an
     * implied dot, so "ls.*" matched "ls"; Windows kept that meaning. */
    if (pend - pattern >= 2 && pend[-1] == '*' && pend[-2] == '.')
        return match_here(pattern, pend - 2, name);
    return FALSE;
}
