/* The XDG base directories, bounded file reads and the key-file syntax that
 * desktop entries, mimeapps.list and mimeinfo.cache share. */

#include <hosted/shell_xdg.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <hosted/error.h>
#include <hosted/io.h>

namespace {

// Only spaces and tabs count. parse_line takes off a trailing carriage return itself, since trim
// would leave it in place.
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* dir with its trailing slashes dropped ("/" stays "/"); relative entries
 * and repeats are not added. */
DWORD add_dir(struct shell_str_list *dirs, const char *dir, size_t len)
{
    // An empty item, as between the colons of "/a::/b", has length zero and is passed over too.
    // Both cases return success so that the rest of the list is still read.
    if (!len || dir[0] != '/')
        return ERROR_SUCCESS;
    // "/usr/share//" shrinks from 12 characters to 10, so it compares equal to "/usr/share" below.
    while (len > 1 && dir[len - 1] == '/')
        len--;
    // dir need not end at len, so the lengths are compared before the bytes. The first of two
    // equal directories keeps its place in the order.
    for (int i = 0; i < dirs->count; i++)
        if (strlen(dirs->items[i]) == len && !memcmp(dirs->items[i], dir, len))
            return ERROR_SUCCESS;
    return shell_str_list_add(dirs, dir, (int)len);
}

DWORD add_dir_list(struct shell_str_list *dirs, const char *list)
{
    while (*list) {
        const char *end = strchr(list, ':');
        size_t len = end ? (size_t)(end - list) : strlen(list);
        DWORD err = add_dir(dirs, list, len);
        if (err)
            return err;
        // This lands on the colon or on the terminator, so a last item without a colon ends the
        // loop.
        list += len;
        if (*list == ':')
            list++;
    }
    return ERROR_SUCCESS;
}

/* The value of an environment variable, null when unset or empty. */
const char *env_value(const char *name)
{
    const char *value = getenv(name);
    return value && *value ? value : nullptr;
}

// Cuts blanks off both ends in place and returns the new start. It writes a zero at the final end,
// so *end must be writable; a range of blanks alone gives an empty string.
char *trim(char *start, char *end)
{
    while (start < end && is_blank(*start))
        start++;
    while (end > start && is_blank(end[-1]))
        end--;
    *end = 0;
    return start;
}

// The entry stores the three pointers as they are. They point into the text that kf->data holds,
// and stay valid only as long as it does.
DWORD add_entry(struct shell_keyfile *kf, int *capacity, const char *group, const char *key,
                const char *value)
{
    // Room grows 32, 64, 128 and so on. The old block stays in kf->entries until realloc succeeds,
    // so shell_keyfile_free can still release it after a failure.
    if (kf->count == *capacity) {
        int grown = *capacity ? *capacity * 2 : 32;
        void *entries = realloc(kf->entries, grown * sizeof(*kf->entries));
        if (!entries)
            return ERROR_NOT_ENOUGH_MEMORY;
        kf->entries = (struct shell_keyfile_entry *)entries;
        *capacity = grown;
    }
    kf->entries[kf->count].group = group;
    kf->entries[kf->count].key = key;
    kf->entries[kf->count].value = value;
    kf->count++;
    return ERROR_SUCCESS;
}

/* One line, already cut out and terminated; *group is the current group. */
DWORD parse_line(struct shell_keyfile *kf, int *capacity, char *line, const char **group)
{
    char *end = line + strlen(line);
    if (end > line && end[-1] == '\r')
        *--end = 0;
    char *text = trim(line, end);
    if (!*text || *text == '#')
        return ERROR_SUCCESS;
    if (*text == '[') {
        char *close = strchr(text, ']');
        // Refuses "[name", "[]" and "[name]x". Blanks after the bracket are fine because trim has
        // already removed them.
        if (!close || close[1] || close == text + 1)
            return ERROR_INVALID_DATA;
        *close = 0;
        *group = text + 1;
        return ERROR_SUCCESS;
    }
    // The first equals sign splits the line: "Exec=env A=1 app" gives the key "Exec" and the value
    // "env A=1 app".
    char *eq = strchr(text, '=');
    if (!eq || !*group)
        return ERROR_INVALID_DATA;
    // The end must be found before the key is trimmed, because that trim writes a zero at or
    // before the equals sign and strlen would then stop there.
    char *value_end = text + strlen(text);
    char *key = trim(text, eq);
    if (!*key)
        return ERROR_INVALID_DATA;
    return add_entry(kf, capacity, *group, key, trim(eq + 1, value_end));
}

}  // namespace

// Picks out errors that tell of a shortage of memory, handles or system resources, as opposed to a
// missing or malformed file.
BOOL shell_resource_error(DWORD err)
{
    return err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY ||
           err == ERROR_TOO_MANY_OPEN_FILES || err == ERROR_NO_SYSTEM_RESOURCES;
}

// Appends a copy that the list owns. A negative len means that str is terminated; otherwise
// exactly len bytes are taken. The list must start zeroed, and a failure leaves its existing items
// intact.
DWORD shell_str_list_add(struct shell_str_list *list, const char *str, int len)
{
    size_t n = len < 0 ? strlen(str) : (size_t)len;
    if (list->count == list->capacity) {
        int grown = list->capacity ? list->capacity * 2 : 8;
        void *items = realloc(list->items, grown * sizeof(char *));
        if (!items)
            return ERROR_NOT_ENOUGH_MEMORY;
        list->items = (char **)items;
        list->capacity = grown;
    }
    char *copy = (char *)malloc(n + 1);
    if (!copy)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(copy, str, n);
    copy[n] = 0;
    list->items[list->count++] = copy;
    return ERROR_SUCCESS;
}

BOOL shell_str_list_has(const struct shell_str_list *list, const char *str)
{
    for (int i = 0; i < list->count; i++)
        if (!strcmp(list->items[i], str))
            return TRUE;
    return FALSE;
}

// Leaves an empty list that can be filled or freed again.
void shell_str_list_free(struct shell_str_list *list)
{
    for (int i = 0; i < list->count; i++)
        free(list->items[i]);
    free(list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

// A null part is skipped and does not end the list, so a later part is still joined. The caller
// frees the result.
char *shell_concat(const char *a, const char *b, const char *c, const char *d)
{
    const char *parts[4] = {a, b, c, d};
    size_t len = 0;
    for (const char *part : parts)
        if (part)
            len += strlen(part);
    char *out = (char *)malloc(len + 1), *dst = out;
    if (!out)
        return nullptr;
    for (const char *part : parts)
        if (part) {
            size_t n = strlen(part);
            memcpy(dst, part, n);
            dst += n;
        }
    *dst = 0;
    return out;
}

// Appends the user's directory first, then the system ones, so that order gives precedence.
// Directories added before a failure stay in dirs, which the caller frees in either case.
DWORD shell_xdg_dirs(enum shell_xdg_base base, struct shell_str_list *dirs)
{
    bool data = base == SHELL_XDG_DATA;
    const char *home_dir = env_value(data ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME");
    const char *list = env_value(data ? "XDG_DATA_DIRS" : "XDG_CONFIG_DIRS");
    DWORD err = ERROR_SUCCESS;

    // A relative home_dir is dropped by add_dir, and HOME is not tried in its place.
    if (home_dir)
        err = add_dir(dirs, home_dir, strlen(home_dir));
    else if (const char *home = env_value("HOME")) {
        char *dir = shell_concat(home, data ? "/.local/share" : "/.config", nullptr, nullptr);
        if (!dir)
            return ERROR_NOT_ENOUGH_MEMORY;
        err = add_dir(dirs, dir, strlen(dir));
        free(dir);
    }
    if (!err)
        err = add_dir_list(dirs, list ? list : data ? "/usr/local/share:/usr/share" : "/etc/xdg");
    return err;
}

DWORD shell_read_file(const char *path, char **data, size_t *size)
{
    size_t got = 0;
    DWORD err = shell_read_bytes(path, data, &got);
    // A zero byte inside the text would make the string functions stop early and hide the rest, so
    // such a file is refused. The terminator lies beyond got and is not searched.
    if (!err && memchr(*data, 0, got)) {
        free(*data);
        *data = nullptr;
        err = ERROR_INVALID_DATA;
    }
    if (!err && size)
        *size = got;
    return err;
}

DWORD shell_read_bytes(const char *path, char **data, size_t *size)
{
    *data = nullptr;
    /* Without O_NONBLOCK, opening a FIFO waits for a writer for ever; the
     * fstat below then passes over anything that is not a regular file. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return host_error_from_errno(errno);
    struct stat st;
    DWORD err = ERROR_SUCCESS;
    if (fstat(fd, &st))
        err = host_error_from_errno(errno);
    else if (!S_ISREG(st.st_mode))
        err = ERROR_ACCESS_DENIED;
    else if ((unsigned long long)st.st_size > SHELL_MAX_FILE_SIZE)
        err = ERROR_INVALID_DATA;
    // The extra byte holds the terminator, and also keeps the request above zero for an empty
    // file.
    char *buf = err ? nullptr : (char *)malloc((size_t)st.st_size + 1);
    if (!err && !buf)
        err = ERROR_NOT_ENOUGH_MEMORY;
    /* The size is only a hint: a file that grows while it is read is cut at
     * the size it had, one that shrinks ends early. */
    ssize_t got = err ? 0 : host_read_up_to(fd, buf, (size_t)st.st_size);
    if (got < 0)
        err = host_error_from_errno(errno);
    close(fd);
    if (err) {
        free(buf);
        return err;
    }
    buf[got] = 0;
    *data = buf;
    *size = (size_t)got;
    return ERROR_SUCCESS;
}

// Takes over data, which must come from malloc, and cuts it up in place. On failure it is already
// freed, so the caller must not free it again.
DWORD shell_keyfile_parse(char *data, struct shell_keyfile *kf)
{
    kf->data = data;
    kf->entries = nullptr;
    kf->count = 0;
    int capacity = 0;
    const char *group = nullptr;
    char *line = data;
    // line is null after a last line without a newline, and points at the terminator after one
    // with it. A blank line in the middle still starts with its newline, so it does not end the
    // loop.
    while (line && *line) {
        char *next = strchr(line, '\n');
        if (next)
            *next++ = 0;
        DWORD err = parse_line(kf, &capacity, line, &group);
        // One malformed line rejects the whole file.
        if (err) {
            shell_keyfile_free(kf);
            return err;
        }
        line = next;
    }
    /* An index keeps thousands of entries: the room to grow is given back.
     * Failing to shrink leaves the larger block, which is as good. */
    if (kf->count && kf->count < capacity) {
        void *shrunk = realloc(kf->entries, kf->count * sizeof(*kf->entries));
        if (shrunk)
            kf->entries = (struct shell_keyfile_entry *)shrunk;
    }
    return ERROR_SUCCESS;
}

DWORD shell_keyfile_load(const char *path, struct shell_keyfile *kf)
{
    char *data;
    DWORD err = shell_read_file(path, &data, nullptr);
    if (err) {
        // kf is emptied so that shell_keyfile_free is harmless after a failed load.
        kf->data = nullptr;
        kf->entries = nullptr;
        kf->count = 0;
        return err;
    }
    return shell_keyfile_parse(data, kf);
}

void shell_keyfile_free(struct shell_keyfile *kf)
{
    free(kf->entries);
    free(kf->data);
    kf->entries = nullptr;
    kf->data = nullptr;
    kf->count = 0;
}

// The first of duplicate keys wins. The value still has its escapes and belongs to kf.
const char *shell_keyfile_get(const struct shell_keyfile *kf, const char *group, const char *key)
{
    for (int i = 0; i < kf->count; i++)
        if (!strcmp(kf->entries[i].group, group) && !strcmp(kf->entries[i].key, key))
            return kf->entries[i].value;
    return nullptr;
}

// out needs strlen(value) + 1 bytes at most, as no escape grows. Pairs are consumed whole, so an
// escaped backslash followed by "n" does not become a newline. Unknown escapes and a lone final
// backslash are kept.
void shell_unescape_value(const char *value, char *out, BOOL list)
{
    while (*value) {
        if (*value != '\\' || !value[1]) {
            *out++ = *value++;
            continue;
        }
        char c = value[1];
        switch (c) {
        case 's': *out++ = ' '; break;
        case 'n': *out++ = '\n'; break;
        case 't': *out++ = '\t'; break;
        case 'r': *out++ = '\r'; break;
        case '\\': *out++ = '\\'; break;
        case ';':
            if (!list)
                *out++ = '\\';
            *out++ = ';';
            break;
        default:
            *out++ = '\\';
            *out++ = c;
            break;
        }
        value += 2;
    }
    *out = 0;
}

char *shell_unescape_dup(const char *value)
{
    char *out = (char *)malloc(strlen(value) + 1);
    if (out)
        shell_unescape_value(value, out, FALSE);
    return out;
}

// Items added before a failure stay in the list for the caller to free.
DWORD shell_split_list(const char *value, struct shell_str_list *items)
{
    size_t len = strlen(value);
    char *item = (char *)malloc(len + 1);
    if (!item)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD err = ERROR_SUCCESS;
    const char *p = value;
    while (*p && !err) {
        /* The end of this item: the first ';' that no backslash escapes. */
        const char *end = p;
        // Stepping over an escaped character as a pair makes "a\;b;c" split into "a;b" and "c".
        while (*end && *end != ';')
            end += (end[0] == '\\' && end[1]) ? 2 : 1;
        size_t n = (size_t)(end - p);
        char *raw = (char *)malloc(n + 1);
        if (!raw) {
            err = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        memcpy(raw, p, n);
        raw[n] = 0;
        shell_unescape_value(raw, item, TRUE);
        free(raw);
        // Empty items are dropped, so a closing semicolon adds nothing. Trimming follows
        // unescaping, so a "\s" at either end is lost too.
        char *text = trim(item, item + strlen(item));
        if (*text)
            err = shell_str_list_add(items, text, -1);
        p = *end ? end + 1 : end;
    }
    free(item);
    return err;
}
