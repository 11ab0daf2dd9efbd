/* What the freedesktop side of shell32 shares: lists of host strings, the
 * XDG base directories, bounded file reads and the key-file syntax of
 * desktop entries, mimeapps.list and mimeinfo.cache. */
#ifndef VELK_HOSTED_SHELL_XDG_H
#define VELK_HOSTED_SHELL_XDG_H

#include <windows.h>

/* No file that the association machinery reads is legitimately larger;
 * a bigger one is refused rather than read in part. */
#define SHELL_MAX_FILE_SIZE (1u << 20)

/* Whether err is the system running short of something (memory,
 * descriptors, processes) rather than a fault of what was read: such a
 * failure ends the operation with its own code, where "not there" or "not
 * readable" would pass one file over for the next. */
BOOL shell_resource_error(DWORD err);

/* A growable list of malloc'd host strings. Zero-initialised is empty. */
struct shell_str_list {
    char **items;
    int count;
    int capacity;
};

/* Appends a copy of the first len bytes of str (len -1: up to the NUL).
 * ERROR_NOT_ENOUGH_MEMORY or ERROR_SUCCESS. */
DWORD shell_str_list_add(struct shell_str_list *list, const char *str, int len);
/* Whether an item equals str exactly. */
BOOL shell_str_list_has(const struct shell_str_list *list, const char *str);
void shell_str_list_free(struct shell_str_list *list);

/* A malloc'd concatenation of up to four strings (null ones count as
 * empty); null when out of memory. */
char *shell_concat(const char *a, const char *b, const char *c, const char *d);

enum shell_xdg_base {
    SHELL_XDG_DATA,   /* XDG_DATA_HOME, then XDG_DATA_DIRS */
    SHELL_XDG_CONFIG, /* XDG_CONFIG_HOME, then XDG_CONFIG_DIRS */
};

/* The directories of one base, most important first, from the host
 * environment: the home one (default ~/.local/share or ~/.config), then the
 * list (default /usr/local/share:/usr/share or /etc/xdg). Unset and empty
 * mean the default; relative entries are ignored, as are repeats; trailing
 * slashes are dropped. */
DWORD shell_xdg_dirs(enum shell_xdg_base base, struct shell_str_list *dirs);

/* Reads a whole regular file of at most SHELL_MAX_FILE_SIZE bytes into a
 * malloc'd, NUL-terminated buffer. A file that holds a NUL byte is refused
 * with ERROR_INVALID_DATA: no format read here has one, and it would cut
 * every string short. */
DWORD shell_read_file(const char *path, char **data, size_t *size);
/* The same for a binary file: NUL bytes allowed, *size required. The
 * buffer still has a NUL after the last byte. */
DWORD shell_read_bytes(const char *path, char **data, size_t *size);

struct shell_keyfile_entry {
    const char *group;
    const char *key;   /* as written, locale suffix included ("Name[de]") */
    const char *value; /* still escaped */
};

struct shell_keyfile {
    char *data; /* the file's text, cut into the strings that entries use */
    struct shell_keyfile_entry *entries;
    int count;
};

/* Parses the key-file syntax: blank lines and '#' comments, "[Group]"
 * headers, "Key=Value" with blanks around '=' ignored. Any other line, a
 * key before the first group or an empty key makes the whole file malformed
 * (ERROR_INVALID_DATA). Takes ownership of data (malloc'd, NUL-terminated)
 * whatever the outcome. */
DWORD shell_keyfile_parse(char *data, struct shell_keyfile *kf);
/* shell_read_file and shell_keyfile_parse. */
DWORD shell_keyfile_load(const char *path, struct shell_keyfile *kf);
void shell_keyfile_free(struct shell_keyfile *kf);
/* The first value of key in group, or null. */
const char *shell_keyfile_get(const struct shell_keyfile *kf, const char *group, const char *key);

/* The string escapes of a key file (\s \n \t \r \\) undone into out, which
 * has room for strlen(value) + 1 bytes. With list, "\;" is a semicolon that
 * does not end the item. Any other backslash pair is kept as it stands, so
 * that a later stage (the Exec quoting) still sees it. */
void shell_unescape_value(const char *value, char *out, BOOL list);
/* The same into a malloc'd copy; null when out of memory. */
char *shell_unescape_dup(const char *value);

/* Splits a ';'-separated list value into its unescaped, non-empty items,
 * appended to items. */
DWORD shell_split_list(const char *value, struct shell_str_list *items);

#endif
