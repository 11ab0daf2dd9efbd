/* The shared-mime-info database as shell32 reads it: the type of a file
 * from its name (globs2), canonical names (aliases) and parent types
 * (subclasses). Content sniffing is limited to telling text from binary. */
#ifndef VELK_HOSTED_SHELL_MIME_H
#define VELK_HOSTED_SHELL_MIME_H

#include <windows.h>

#include <hosted/shell_xdg.h>

/* fnmatch-style glob against a file name ('*', '?', "[...]" with '!' or
 * '^' negation and ranges; no character is special in the name). Both are
 * UTF-8; bytes that are not valid UTF-8 stand for themselves. Without
 * case_sensitive, characters are compared by their simple upper case. */
BOOL shell_glob_match(const char *pattern, const char *name, BOOL case_sensitive);

struct shell_mime_db;

/* Reads mime/globs2, mime/aliases and mime/subclasses under each data
 * directory (most important first). Files that are missing or unreadable
 * are skipped; only running out of memory fails. */
DWORD shell_mime_db_load(const struct shell_str_list *data_dirs, struct shell_mime_db **db);
void shell_mime_db_free(struct shell_mime_db *db);

/* The type of a file name (its last component) by the globs: a literal name
 * before any pattern, then a match of the name as written before one that
 * needed case folding (globs without the cs flag ignore case), then the
 * highest weight, then the longest pattern, then the most important
 * directory and the earliest line. Null when no glob matches. The result
 * lives as long as db. */
const char *shell_mime_type_from_name(const struct shell_mime_db *db, const char *name);

/* The canonical name of type (itself when it is no alias). */
const char *shell_mime_unalias(const struct shell_mime_db *db, const char *type);

/* Whether two type names denote the same type: equal, case ignored, once
 * both are made canonical. */
BOOL shell_mime_same(const struct shell_mime_db *db, const char *a, const char *b);

/* The ancestors of type, nearest first (breadth-first over the subclasses
 * files, where every text/ type also has text/plain as a parent), and last,
 * for a type that stands for file content (with_octet_stream),
 * application/octet-stream, which every type but inode/ ones is a kind of.
 * The type itself is not among them; copies are appended to parents. */
DWORD shell_mime_parents(const struct shell_mime_db *db, const char *type,
                         BOOL with_octet_stream, struct shell_str_list *parents);

/* Whether bytes look like text: no NUL and no control character other than
 * the usual white space, backspace, form feed and escape. */
BOOL shell_mime_looks_like_text(const char *bytes, size_t len);

#endif
