// The DOS wildcard matcher against the rules written out as a table over
// pattern and name positions: '*' takes any run of characters, '?' exactly
// one, other characters match with case ignored (simple upper-casing, a
// carried U+F001..U+F07F but '/' as the character it carries), and
// a pattern that ends in ".*" also matches what the pattern without it
// matches.
//
// Input: byte 0 bit 0: byte pairs as UTF-16 units, else each byte one unit;
// the pattern and the name are separated by the first zero unit.

#include "fuzz_support.h"

#include <hosted/path.h>

using fz::wstr;

namespace {

char16_t fold(char16_t c)
{
    if (c > 0xf000 && c < 0xf080 && c != 0xf02f)
        c -= 0xf000;
    return host_towupper(c);
}

bool same(char16_t a, char16_t b)
{
    return fold(a) == fold(b);
}

bool match_by_the_rules(const wstr& p, const wstr& n)
{
    // m[j]: the first i pattern units match the first j name units.
    std::vector<char> m(n.size() + 1, 0), next(n.size() + 1);
    m[0] = 1;
    for (size_t i = 0; i < p.size(); ++i) {
        next[0] = p[i] == '*' && m[0];
        for (size_t j = 1; j <= n.size(); ++j) {
            if (p[i] == '*')
                next[j] = m[j] || next[j - 1];
            else
                next[j] = m[j - 1] && (p[i] == '?' || same(p[i], n[j - 1]));
        }
        m.swap(next);
    }
    return m[n.size()];
}

bool wildcard_by_the_rules(const wstr& p, const wstr& n)
{
    if (match_by_the_rules(p, n))
        return true;
    return p.size() >= 2 && p.compare(p.size() - 2, 2, u".*") == 0 &&
           match_by_the_rules(p.substr(0, p.size() - 2), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 2048)
        return -1;
    wstr pattern, name;
    bool in_name = false;
    auto take = [&](char16_t c) {
        if (!c && !in_name)
            in_name = true;
        else if (c)
            (in_name ? name : pattern) += c;
    };
    if (data[0] & 1)
        for (size_t i = 1; i + 1 < size; i += 2)
            take((char16_t)(data[i] | data[i + 1] << 8));
    else
        for (size_t i = 1; i < size; ++i)
            take(data[i]);

    bool got = host_wildcard_match(pattern.c_str(), name.c_str());
    bool want = wildcard_by_the_rules(pattern, name);
    FZ_CHECK(got == want, "pattern %s, name %s: %d, the rules %d", fz::show(pattern).c_str(),
             fz::show(name).c_str(), got, want);
    return 0;
}
