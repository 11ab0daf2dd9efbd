/*
 * Copies each entry of host_string_table, in table order, into a record that owns its text.
 */
#include "hosted_strings.h"

#include <hosted/resource.h>

std::vector<HostedString> hosted_strings()
{
    std::vector<HostedString> out;
    for (unsigned i = 0; i < host_string_table_size; ++i) {
        const host_string_resource& r = host_string_table[i];
        out.push_back({r.lang, r.id, std::u16string(r.text, r.length)});
    }
    return out;
}
