/* XML documents by their root element: the document element found at the
 * start of a document, and the type that the root-XML rules (XMLnamespaces,
 * or the cache's namespace list) give it. */

#include "mime_db.h"

namespace mime {

namespace {

bool same_text(const char *s, const unsigned char *text, size_t len)
{
    return s && strlen(s) == len && !memcmp(s, text, len);
}

/* What the rules of one directory say of an element; wildcard: the rules
 * with an empty local name. */
const char *dir_root_type(struct mime_dir *d, const struct shell_mime_xml_root *root, bool wildcard)
{
    if (!d->namespaces_read)
        read_namespaces(d);
    if (!d->cache) {
        for (int i = 0; i < d->namespace_count; i++) {
            const struct root_rule *r = &d->namespaces[i];
            if (same_text(r->uri, root->uri, root->uri_len) &&
                (wildcard ? !*r->local : same_text(r->local, root->local, root->local_len)))
                return r->type;
        }
        return nullptr;
    }
    uint32_t count, records;
    if (!cache_list(d, CACHE_NAMESPACES, 0, 12, &count, &records))
        return nullptr;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t uri, local, type;
        cache_u32(d, records + 12 * i, &uri);
        cache_u32(d, records + 12 * i + 4, &local);
        cache_u32(d, records + 12 * i + 8, &type);
        const char *local_name = cache_str(d, local);
        if (!local_name || !same_text(cache_str(d, uri), root->uri, root->uri_len) ||
            (wildcard ? *local_name != 0 : !same_text(local_name, root->local, root->local_len)))
            continue;
        if (const char *found = cache_str(d, type))
            return found;
    }
    return nullptr;
}

bool xml_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool xml_name_char(unsigned char c)
{
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' || c == '-';
}

/* Where needle next starts in [p, end), or null. */
const unsigned char *find(const unsigned char *p, const unsigned char *end, const char *needle)
{
    size_t n = strlen(needle);
    for (; (size_t)(end - p) >= n; p++)
        if (*p == (unsigned char)needle[0] && !memcmp(p, needle, n))
            return p;
    return nullptr;
}

bool starts(const unsigned char *p, const unsigned char *end, const char *prefix)
{
    size_t n = strlen(prefix);
    return (size_t)(end - p) >= n && !memcmp(p, prefix, n);
}

/* Past a DOCTYPE whose "<!DOCTYPE" is at p: its quoted literals and its
 * internal subset (with comments of its own) may hold '>'. Null when it
 * does not end within the window. */
const unsigned char *skip_doctype(const unsigned char *p, const unsigned char *end)
{
    int depth = 0;
    for (p += 9; p < end; p++) {
        if (*p == '"' || *p == '\'') {
            const unsigned char *close =
                (const unsigned char *)memchr(p + 1, *p, (size_t)(end - p - 1));
            if (!close)
                return nullptr;
            p = close;
        } else if (depth && starts(p, end, "<!--")) {
            const unsigned char *close = find(p + 4, end, "-->");
            if (!close)
                return nullptr;
            p = close + 2;
        } else if (*p == '[') {
            depth++;
        } else if (*p == ']' && depth) {
            depth--;
        } else if (*p == '>' && !depth) {
            return p + 1;
        }
    }
    return nullptr;
}

/* Past what may come before an XML document's element (a byte order mark,
 * white space, the declaration, processing instructions, comments and a
 * DOCTYPE): its '<', or null when something else comes first or one of
 * them does not end within the window. */
const unsigned char *skip_prolog(const unsigned char *p, const unsigned char *end)
{
    if (starts(p, end, "\xef\xbb\xbf"))
        p += 3;
    for (;;) {
        while (p < end && xml_space(*p))
            p++;
        if (p >= end || *p != '<')
            return nullptr;
        const unsigned char *next = nullptr;
        if (starts(p, end, "<?"))
            next = find(p + 2, end, "?>"), next = next ? next + 2 : nullptr;
        else if (starts(p, end, "<!--"))
            next = find(p + 4, end, "-->"), next = next ? next + 3 : nullptr;
        else if (starts(p, end, "<!DOCTYPE"))
            next = skip_doctype(p, end);
        else
            return p;
        if (!next)
            return nullptr;
        p = next;
    }
}

/* An element's name: its prefix, when it has one. */
struct xml_name {
    const unsigned char *prefix;
    size_t prefix_len;
    bool prefixed;
};

/* The attributes of the element's start tag, from p on: the namespace that
 * its own xmlns attribute for its prefix (or the default) declares goes to
 * root. False when the tag is not well formed or does not end within the
 * window. */
bool read_namespace(const unsigned char *p, const unsigned char *end,
                    const struct xml_name *element, struct shell_mime_xml_root *root)
{
    for (;;) {
        const unsigned char *before = p;
        while (p < end && xml_space(*p))
            p++;
        if (p >= end)
            return false;
        if (*p == '>' || starts(p, end, "/>"))
            return true;
        if (p == before)
            return false;
        const unsigned char *attr = p;
        while (p < end && xml_name_char(*p))
            p++;
        size_t attr_len = (size_t)(p - attr);
        while (p < end && xml_space(*p))
            p++;
        if (!attr_len || p >= end || *p++ != '=')
            return false;
        while (p < end && xml_space(*p))
            p++;
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const unsigned char *value = p + 1;
        const unsigned char *close =
            (const unsigned char *)memchr(value, *p, (size_t)(end - value));
        if (!close)
            return false;
        p = close + 1;
        bool declares = element->prefixed
                            ? attr_len == 6 + element->prefix_len && !memcmp(attr, "xmlns:", 6) &&
                                  !memcmp(attr + 6, element->prefix, element->prefix_len)
                            : attr_len == 5 && !memcmp(attr, "xmlns", 5);
        if (declares) {
            root->uri = value;
            root->uri_len = (size_t)(close - value);
        }
    }
}

}  // namespace

}  // namespace mime

using namespace mime;

BOOL shell_mime_find_xml_root(const unsigned char *data, size_t len,
                              struct shell_mime_xml_root *root)
{
    const unsigned char *end = data + (len < xml_window ? len : xml_window);
    const unsigned char *p = skip_prolog(data, end);
    if (!p)
        return FALSE;
    /* The document element: its name, then its attributes up to the end of
     * the tag, for the namespace declarations. */
    const unsigned char *name = ++p;
    if (p >= end || !xml_name_char(*p) || (*p >= '0' && *p <= '9') || *p == '-' || *p == '.')
        return FALSE;
    while (p < end && xml_name_char(*p))
        p++;
    const unsigned char *name_end = p;
    const unsigned char *colon =
        (const unsigned char *)memchr(name, ':', (size_t)(name_end - name));
    root->local = colon ? colon + 1 : name;
    root->local_len = (size_t)(name_end - root->local);
    root->uri = nullptr;
    root->uri_len = 0;
    struct xml_name element = {name, colon ? (size_t)(colon - name) : 0, colon != nullptr};
    if (!read_namespace(p, end, &element, root))
        return FALSE;
    /* A prefix that the element does not declare is not one this reader
     * can resolve. */
    if (colon && !root->uri)
        return FALSE;
    if (!root->uri)
        root->uri = name_end; /* no namespace: the empty string */
    return root->local_len > 0;
}

const char *shell_mime_root_type(struct shell_mime_db *db, const struct shell_mime_xml_root *root)
{
    for (int wildcard = 0; wildcard < 2; wildcard++)
        for (int i = 0; i < db->count; i++)
            if (const char *type = dir_root_type(&db->dirs[i], root, wildcard))
                return shell_mime_unalias(db, type);
    return nullptr;
}
