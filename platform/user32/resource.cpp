/* user32 on the hosted platform: the program's string table, compiled into
 * it from its resource script, and LoadStringW over it in the language of
 * the user's locale. */

#include <windows.h>
#include <hosted/resource.h>
#include <velk/debug.h>

#include <string.h>

VELK_DEFAULT_DEBUG_CHANNEL(resource);

#define LANGID_ENGLISH_US 0x0409
#define LANGID_ENGLISH 0x0009

namespace {

const struct host_string_resource *find_exact(LANGID lang, UINT id)
{
    unsigned low = 0, high = host_string_table_size;
    while (low < high) {
        unsigned mid = low + (high - low) / 2;
        const struct host_string_resource *r = &host_string_table[mid];
        if (r->lang == lang && r->id == id)
            return r;
        if (r->lang < lang || (r->lang == lang && r->id < id))
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

const struct host_string_resource *find_in_primary(LANGID lang, UINT id)
{
    const struct host_string_resource *other_script = nullptr;
    for (unsigned i = 0; i < host_string_table_size; i++) {
        const struct host_string_resource *r = &host_string_table[i];
        if (r->id != id || PRIMARYLANGID(r->lang) != PRIMARYLANGID(lang))
            continue;
        if (host_same_script(lang, r->lang))
            return r;
        if (!other_script)
            other_script = r;
    }
    return other_script;
}

}  // namespace

const struct host_string_resource *host_find_string_in(LANGID lang, UINT id)
{
    const struct host_string_resource *r;
    if (id > 0xffff)
        return nullptr;
    if ((r = find_exact(lang, id)))
        return r;
    if ((r = find_exact(MAKELANGID(PRIMARYLANGID(lang), SUBLANG_NEUTRAL), id)))
        return r;
    if (PRIMARYLANGID(lang) != LANG_NEUTRAL && (r = find_in_primary(lang, id)))
        return r;
    return nullptr;
}

namespace {

const struct host_string_resource *find_english(UINT id)
{
    const struct host_string_resource *r;
    if (id > 0xffff)
        return nullptr;
    if ((r = find_exact(LANGID_ENGLISH_US, id)))
        return r;
    return find_exact(LANGID_ENGLISH, id);
}

}  // namespace

const struct host_string_resource *host_find_string(LANGID lang, UINT id)
{
    const struct host_string_resource *r = host_find_string_in(lang, id);
    return r ? r : find_english(id);
}

namespace {

/* The first of the user's languages that holds the id, else English. */
const struct host_string_resource *find_for_user(UINT id, LANGID *first)
{
    const LANGID *langs;
    size_t count = host_message_langids(&langs);
    *first = langs[0];
    for (size_t i = 0; i < count; i++) {
        const struct host_string_resource *r = host_find_string_in(langs[i], id);
        if (r)
            return r;
    }
    return find_english(id);
}

/* Only the program itself has a string table; the platform's own modules
 * carry none. */
BOOL is_program_module(HINSTANCE instance)
{
    return !instance || instance == GetModuleHandleW(nullptr);
}

}  // namespace

int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size)
{
    if (!buffer || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!is_program_module(instance)) {
        WARN("module %p has no string table\n", (void *)instance);
        if (size > 0)
            buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    LANGID lang;
    const struct host_string_resource *r = find_for_user(id, &lang);
    if (!r) {
        WARN("id %u lang %04x: no such string\n", id, lang);
        /* Left empty, so that a caller who prints it regardless prints
         * nothing rather than whatever the buffer held. */
        if (size > 0)
            buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    TRACE("id %u lang %04x: %s\n", id, r->lang, velk_dbgstr_wn(r->text, r->length));

    if (size == 0) {
        /* The resource itself, read-only and not terminated: the caller
         * has only the length to go by. */
        *(const WCHAR **)buffer = r->text;
        return r->length;
    }
    int count = r->length < size - 1 ? r->length : size - 1;
    memcpy(buffer, r->text, count * sizeof(WCHAR));
    buffer[count] = 0;
    return count;
}
