/* The shared-mime-info database as shell32 reads it: the type of a file
 * from its name (the globs), from its content (the magic rules, then the
 * text/binary test), canonical names (aliases) and parent types
 * (subclasses). Each data directory's mime/mime.cache is read (mapped) when
 * it is there and not older than the files it is made from; otherwise
 * globs2, magic, aliases and subclasses are. Every part is read only when a
 * lookup first needs it. */
#ifndef VELK_HOSTED_SHELL_MIME_H
#define VELK_HOSTED_SHELL_MIME_H

#include <windows.h>

#include <sys/stat.h>

#include <hosted/shell_xdg.h>

/* fnmatch-style glob against a file name ('*', '?', "[...]" with '!' or
 * '^' negation and ranges; no character is special in the name). Both are
 * UTF-8; bytes that are not valid UTF-8 stand for themselves. Without
 * case_sensitive, characters are compared by their simple upper case. */
BOOL shell_glob_match(const char *pattern, const char *name, BOOL case_sensitive);

struct shell_mime_db;

/* Finds the database of each data directory (most important first): which
 * files there are and whether the cache can be used. Nothing is parsed yet.
 * Only running out of memory fails. */
DWORD shell_mime_db_load(const struct shell_str_list *data_dirs, struct shell_mime_db **db);
void shell_mime_db_free(struct shell_mime_db *db);
/* The resource failure (memory, descriptors) met reading the database so
 * far, or ERROR_SUCCESS: with one, what was read may be short, and no type
 * or parent found through it may be trusted. */
DWORD shell_mime_db_failure(const struct shell_mime_db *db);

/* More types than this in one glob conflict are not kept. */
#define SHELL_MIME_MAX_CONFLICT 8

/* What the globs say about a name. */
struct shell_mime_glob_match {
    const char *types[SHELL_MIME_MAX_CONFLICT]; /* canonical, best first */
    int count; /* 0: no glob matches; more than 1: globs that conflict */
};

/* The globs that match a file name (its last component), with case
 * ignored unless a glob has the cs flag: a literal name before any
 * pattern, a plain suffix pattern ("*.tar.gz") before other wildcards, and
 * among literals and suffixes the longest; every type whose glob is of
 * that best kind (and length) is kept, heaviest first, equal weights in the database's
 * order (directories by importance, then their lines). One type is the
 * answer; several conflict, and the content decides among them. The globs
 * of a type that a more important directory dropped with __NOGLOBS__ do
 * not count. Each glob is matched once. */
void shell_mime_globs(struct shell_mime_db *db, const char *name,
                      struct shell_mime_glob_match *match);

/* The type of a name by the globs alone, when they give one; null when
 * none matches or they conflict. Lives as long as db. */
const char *shell_mime_type_from_name(struct shell_mime_db *db, const char *name);

/* How many bytes of a file's start the magic rules (and the text test)
 * can look at: what shell_mime_magic needs to see. */
size_t shell_mime_sniff_size(struct shell_mime_db *db);

/* The type whose magic rules match data (a file's first len bytes): the
 * highest priority wins, then the more important directory, then the
 * earlier rule. The rules compare at most 8 MB of data between them (a
 * value's length at each offset of its range); what would compare more
 * does not match. A rule's matches are tried at each offset of their range,
 * with their masks, as words of their size (the host's byte order), and a
 * match with nested matches holds only when one of those holds as well.
 * Null when no rule matches. */
const char *shell_mime_magic(struct shell_mime_db *db, const unsigned char *data, size_t len);

/* The document element of an XML document: its local name and its
 * namespace (empty for none), pointing into the document. */
struct shell_mime_xml_root {
    const unsigned char *uri, *local;
    size_t uri_len, local_len;
};

/* Finds the document element within the first 8 KiB of data: after an
 * optional UTF-8 byte order mark, white space, the XML declaration,
 * processing instructions, comments and a DOCTYPE (its internal subset
 * included); its prefix resolved by the element's own xmlns attributes.
 * False when data does not start like XML or the element's start tag does
 * not end within the window. */
BOOL shell_mime_find_xml_root(const unsigned char *data, size_t len,
                              struct shell_mime_xml_root *root);

/* The type that the root-XML rules (XMLnamespaces, or the cache's
 * namespace list) give a document element: the most important directory's
 * rule for its namespace and local name, else one for its namespace and
 * any name. Null when none does. */
const char *shell_mime_root_type(struct shell_mime_db *db, const struct shell_mime_xml_root *root);

/* The type of the file at path (st: its lstat or stat), by the checking
 * order of the freedesktop rules: a folder is inode/directory and other
 * files that are not regular have their inode/ types; else the globs of
 * its name; when none matches or they conflict, the magic rules on its
 * content, then text/plain for content that looks like text and
 * application/octet-stream for the rest. In a conflict, the heaviest glob
 * type that is the content's type or a kind of it wins, and the heaviest
 * glob type when none is. An XML document (by its name or its content, or
 * text that nothing else types) then takes the type of its root element,
 * where a rule names one, unless it already has a type that this one is
 * no kind of. *how says which step decided ("folder", "not a regular
 * file", "by name", "by content", "by name and content", "by the heaviest
 * name", "by root element"). The type lives as long as db. The content is
 * read with pread from fd, the regular file open read-only (st then its
 * fstat), or taken as unreadable when fd is -1; fd is left open. */
DWORD shell_mime_type_of_file(struct shell_mime_db *db, const char *path, const struct stat *st,
                              int fd, const char **type, const char **how);

/* The canonical name of type (itself when it is no alias). */
const char *shell_mime_unalias(struct shell_mime_db *db, const char *type);

/* Whether two type names denote the same type: equal, case ignored, once
 * both are made canonical. */
BOOL shell_mime_same(struct shell_mime_db *db, const char *a, const char *b);

/* The ancestors of type, nearest first (breadth-first over the subclasses
 * files, where every text/ type also has text/plain as a parent), and last,
 * for a type that stands for file content (with_octet_stream),
 * application/octet-stream, which every type but inode/ ones is a kind of.
 * Each type comes once, however the subclasses loop, and no more than
 * 4,096 are followed. The type itself is not among them; copies are
 * appended to parents. */
DWORD shell_mime_parents(struct shell_mime_db *db, const char *type, BOOL with_octet_stream,
                         struct shell_str_list *parents);

/* Whether type is sub or an ancestor of it. */
BOOL shell_mime_is_a(struct shell_mime_db *db, const char *sub, const char *type);

/* Whether bytes look like text: no NUL and no control character other than
 * the usual white space, backspace, form feed and escape. */
BOOL shell_mime_looks_like_text(const char *bytes, size_t len);

#endif
