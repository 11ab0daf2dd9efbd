// The shared-mime-info glob matcher against the host C library's fnmatch
// with no special characters in the name (FNM_NOESCAPE, no FNM_PATHNAME or
// FNM_PERIOD), which is how the freedesktop rules say globs match: '*', '?'
// and bracket expressions with '!' or '^' and ranges.
//
// Input: byte 0 bit 0 asks for case to be ignored (FNM_CASEFOLD); the
// pattern and the name follow, separated by the first NUL. Only printable
// ASCII is compared, where the C locale and UTF-8 agree, and patterns with
// character classes ([:alpha:] and the like) or an unclosed bracket, which
// globs do not use, are left out.

#include "fuzz_support.h"

#include <hosted/shell_mime.h>

#include <fnmatch.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1024)
        return -1;
    bool ignore_case = data[0] & 1;
    auto fields = fz::split_fields(data + 1, size - 1);
    fields.resize(2);
    const std::string& pattern = fields[0];
    const std::string& name = fields[1];
    for (const std::string& s : {pattern, name})
        for (unsigned char c : s)
            if (c < 0x20 || c > 0x7e)
                return -1;
    for (const char *cls : {"[:", "[=", "[."})
        if (pattern.find(cls) != std::string::npos)
            return -1;
    // Every bracket expression closed: what an unterminated one means
    // differs between matchers (fnmatch gives up on one whose range is cut
    // short), and no glob in a database has one.
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '[')
            continue;
        size_t j = i + 1;
        if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^'))
            ++j;
        if (j < pattern.size() && pattern[j] == ']')
            ++j;
        size_t close = pattern.find(']', j);
        if (close == std::string::npos)
            return -1;
        // With case ignored, a range is folded endpoint by endpoint by
        // fnmatch ("A-[" holds no lower-case letter) and character by
        // character here: no common ground to compare.
        if (ignore_case && pattern.find('-', i + 1) < close)
            return -1;
        i = close;
    }

    bool got = shell_glob_match(pattern.c_str(), name.c_str(), ignore_case ? FALSE : TRUE);
    bool want = fnmatch(pattern.c_str(), name.c_str(),
                        FNM_NOESCAPE | (ignore_case ? FNM_CASEFOLD : 0)) == 0;
    FZ_CHECK(got == want, "pattern '%s', name '%s'%s: %d, fnmatch %d", pattern.c_str(),
             name.c_str(), ignore_case ? " (case ignored)" : "", got, want);
    return 0;
}
