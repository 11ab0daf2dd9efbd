/* Desktop entries as shell32 runs them, by the freedesktop desktop-entry
 * rules: lookup by desktop-file id, the keys that matter for
 * starting an application, and the Exec line turned into an argument
 * vector that is executed directly, never by a shell. */
#ifndef VELK_HOSTED_SHELL_DESKTOP_H
#define VELK_HOSTED_SHELL_DESKTOP_H

#include <windows.h>

#include <hosted/shell_mime.h>
#include <hosted/shell_xdg.h>

/* How deep the '-' to '/' rule and the scan of applications/ go. */
#define SHELL_DESKTOP_MAX_DEPTH 8

struct shell_desktop_entry {
    struct shell_keyfile kf;
    char *path; /* host path of the file */
    /* Values of the [Desktop Entry] group as written (escaped), null when
     * absent. */
    const char *type;
    const char *exec;
    const char *try_exec;
    const char *work_dir; /* Path= */
    const char *icon;
    const char *mime_types;
    BOOL hidden;
    BOOL terminal;
};

/* Why a candidate desktop entry is passed over for the next. Only an entry
 * that is not there, not readable as an entry or not usable is; a resource
 * failure ends the lookup instead. */
enum shell_pass {
    SHELL_PASS_NOT_INSTALLED,   /* no file for the id */
    SHELL_PASS_UNREADABLE,      /* its file is not readable as a desktop entry */
    SHELL_PASS_HIDDEN,          /* Hidden=true: deleted */
    SHELL_PASS_REMOVED,         /* a list's [Removed Associations] names it */
    SHELL_PASS_NOT_DECLARED,    /* a mimeinfo.cache names it, its MimeType= does not */
    SHELL_PASS_NOT_APPLICATION, /* not of Type=Application */
    SHELL_PASS_NO_EXEC,
    SHELL_PASS_BROKEN_EXEC, /* the Exec line does not split or expand */
    SHELL_PASS_NO_URLS,     /* the document is a URL, the line has only %f or %F */
    SHELL_PASS_TRY_EXEC_MISSING,
    SHELL_PASS_PROGRAM_MISSING, /* the Exec line's program is not there */
    SHELL_PASS_NO_TERMINAL,     /* Terminal=true, and no terminal it can run in */
};

/* A few words for why, as the shell channel says them. */
const char *shell_pass_text(enum shell_pass why);

/* Whether id can name a desktop entry: it ends in ".desktop", has something
 * before that, holds no '/' and does not start with '.'. Nothing that comes
 * from a list or a caller can then reach outside applications/. */
BOOL shell_desktop_id_valid(const char *id);

/* The file of a desktop-file id: under each data directory's applications/,
 * most important first, the id itself or the id with some of its '-' read as
 * subdirectory separators ("org-example-app.desktop" may be
 * org/example-app.desktop). ERROR_FILE_NOT_FOUND when there is none. */
DWORD shell_desktop_find(const struct shell_str_list *data_dirs, const char *id, char **path);
/* The same under one data directory's applications/. */
DWORD shell_desktop_find_in(const char *data_dir, const char *id, char **path);

/* Reads one desktop entry file. ERROR_INVALID_DATA when it is malformed or
 * has no [Desktop Entry] group. */
DWORD shell_desktop_load(const char *path, struct shell_desktop_entry *entry);
void shell_desktop_free(struct shell_desktop_entry *entry);

/* Whether a MimeType= value lists type (aliases count as the same type).
 * ERROR_NOT_ENOUGH_MEMORY when the list cannot be split. */
DWORD shell_desktop_declares(const char *mime_types, struct shell_mime_db *db, const char *type,
                             BOOL *declares);

/* What the field codes of an Exec line expand to. */
struct shell_exec_document {
    const char *file;       /* host path of a local document, or null */
    const char *url;        /* the document when it is a URL, or null */
    const char *name;       /* %c: the entry's name */
    const char *icon;       /* %i: the entry's icon */
    const char *entry_path; /* %k: the entry's file */
};

/* Where and why an Exec line is broken. */
struct shell_exec_fault {
    size_t at;        /* the offset in the line of the character at fault */
    const char *what; /* in a few words */
};

/* Splits an Exec value (its key-file escapes already undone) into argv by
 * the quoting rules of the shell, as the desktops split it, and expands the
 * field codes straight into argv: %f %F %u %U the document as one argument
 * (for a URL only %u %U, %f %F make it ERROR_NOT_SUPPORTED), %i "--icon"
 * and the icon as two arguments (none without an icon), %c the name, %k the
 * entry's file, %% a '%'; the deprecated %d %D %n %N %v %m expand to
 * nothing, and a word left empty by them disappears. Without any of %f %F
 * %u %U the document is appended as the last argument. No shell ever reads
 * the result.
 *
 * Space, tab and line feed separate arguments. Single quotes keep every
 * character up to the next one as it stands; in double quotes a backslash
 * escapes $ ` " \ and a line feed, and is itself before anything else;
 * outside quotes a backslash makes the next character an ordinary one, and
 * a backslash and line feed go. Nothing else has a meaning of its own ($,
 * `, ;, # are characters like any other). The line is broken
 * (ERROR_INVALID_DATA, with fault, when not null, saying where) with an
 * unterminated quotation, a backslash at its end, a field code inside
 * quotes, an unknown field code, more than one file code, %i inside a word,
 * a field code in the program name, or no program. */
DWORD shell_exec_expand(const char *exec, const struct shell_exec_document *doc,
                        struct shell_str_list *argv, struct shell_exec_fault *fault);

/* A program by name: a name with a '/' must be an absolute path to an
 * executable regular file; any other is looked up along the host's PATH
 * (absolute entries only; /usr/local/bin:/usr/bin:/bin when unset).
 * ERROR_FILE_NOT_FOUND when there is none. */
DWORD shell_find_program(const char *name, char **path);

/* What it takes to start entry for doc: the argument vector, the program
 * file to execute and the entry's working directory (null without Path=).
 * Passes the entry over (an error, with *why saying why) unless it is of
 * Type=Application, not Hidden, has an Exec line that expands and whose
 * program exists, and a TryExec, if any, that exists; fault (may be null)
 * says what broke a broken Exec line, at an offset in its unescaped text.
 * A resource failure is returned as it is, with *why untouched: it passes
 * nothing over. */
DWORD shell_desktop_command(const struct shell_desktop_entry *entry,
                            const struct shell_exec_document *doc, struct shell_str_list *argv,
                            char **program, char **work_dir, enum shell_pass *why,
                            struct shell_exec_fault *fault);

/* Whether an entry with Terminal=true can run here. With a window system it
 * gets a terminal window of its own. Without one there is only the
 * launcher's own terminal, which serves when the launcher has one
 * (has_terminal: its standard input and output are a terminal): the program
 * then runs in its foreground and the launcher stays until it ends.
 * Otherwise the entry is passed over, as one whose TryExec is missing is,
 * with *why saying why. */
BOOL shell_desktop_terminal_usable(BOOL window_system, BOOL has_terminal, const char **why);

/* Whether an installed desktop entry with Terminal=false starts the file at
 * path (its Exec program, or its TryExec, is that file, with nothing but
 * long options and the document after it): a program the desktop runs
 * without a terminal, which opens windows of its own. */
bool shell_desktop_starts_without_terminal(const char *path);

/* Whether the launcher's standard input and output are a terminal. */
BOOL shell_has_terminal(void);

/* The entry's name for %c: Name[ll_CC], Name[ll] or Name, by the message
 * locale (host_message_locale); null when it has none. Malloc'd;
 * ERROR_NOT_ENOUGH_MEMORY when the copy cannot be made. */
DWORD shell_desktop_name(const struct shell_desktop_entry *entry, char **name);

#endif
