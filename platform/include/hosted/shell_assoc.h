/* Which application opens a MIME type, by the freedesktop MIME Applications
 * Associations rules: the mimeapps.list files, then the desktop entries that
 * declare the type (mimeinfo.cache and MimeType=), then the parent types. */
#ifndef VELK_HOSTED_SHELL_ASSOC_H
#define VELK_HOSTED_SHELL_ASSOC_H

#include <windows.h>

#include <hosted/shell_desktop.h>
#include <hosted/shell_mime.h>
#include <hosted/shell_xdg.h>

/* The mimeapps.list files in the order they count: for each configuration
 * directory, then for each data directory's applications/, first
 * "DESKTOP-mimeapps.list" for every entry of desktops (the
 * XDG_CURRENT_DESKTOP value, ':'-separated, lower-cased; null for none),
 * then "mimeapps.list". Desktop names that hold a '/' are left out. */
DWORD shell_mimeapps_paths(const struct shell_str_list *config_dirs,
                           const struct shell_str_list *data_dirs, const char *desktops,
                           struct shell_str_list *paths);

struct shell_assoc;

/* Reads the mimeapps.list files (one that is missing, unreadable or
 * malformed is passed over for the next) for lookups with db and the
 * desktop entries under data_dirs. Both must outlive the result. */
DWORD shell_assoc_open(struct shell_mime_db *db, const struct shell_str_list *config_dirs,
                       const struct shell_str_list *data_dirs, const char *desktops,
                       struct shell_assoc **assoc);
void shell_assoc_close(struct shell_assoc *assoc);

/* What a lookup calls. try_fn gets each candidate desktop-file id for type
 * (the type asked for, or the parent it was found through): ERROR_SUCCESS
 * with *taken TRUE ends the lookup with it, with *taken FALSE goes on with
 * the next; any other code ends the lookup with that error (a resource
 * failure, or the start of the chosen entry failing). passed_over, when not
 * null, is told of an id that the rules leave out before it is tried. */
struct shell_assoc_client {
    DWORD (*try_fn)(void *ctx, const char *id, const char *type, BOOL *taken);
    void (*passed_over)(void *ctx, const char *id, const char *type, enum shell_pass why);
    void *ctx;
};

/* Offers the candidates for type, most preferred first, each id once, until
 * one is taken. For the type, then for each of its parents in turn:
 *  1. [Default Applications] of each list in order, without an id that the
 *     [Removed Associations] of a list before it removed;
 *  2. directory by directory, most important first: the [Added
 *     Associations] of each configuration directory's list; then for each
 *     data directory, those of its applications/mimeapps.list, then the ids
 *     that its mimeinfo.cache lists for the type, then its other desktop
 *     entries, by id, that declare it in MimeType= (an entry counts by its
 *     own MimeType= line, in the most important directory that has its id;
 *     Hidden ones never). An id that a list's [Removed Associations] names
 *     is not offered from there on; an added association is not offered for
 *     an entry of a directory already passed.
 * A desktop-specific list (DESKTOP-mimeapps.list) gives defaults only: its
 * other groups are ignored. With file_content the parents end in
 * application/octet-stream. Returns TRUE when a candidate was taken; *err
 * is ERROR_SUCCESS, a resource failure (memory, descriptors) or what
 * try_fn returned. A folder whose mimeinfo.cache is not older than it is
 * known by the cache alone: only the entries it names are read. */
BOOL shell_assoc_offer(struct shell_assoc *assoc, const char *type, BOOL file_content,
                       const struct shell_assoc_client *client, DWORD *err);

/* The desktop entry of id that a lookup of assoc has already read from
 * path (the file shell_desktop_find gives for id), so that trying it reads
 * nothing again; null when none was (assoc may be null). It lives as long
 * as assoc. */
const struct shell_desktop_entry *shell_assoc_entry(struct shell_assoc *assoc, const char *id,
                                                    const char *path);

#endif
