/* ShellExecuteExW on the hosted platform: "open" only. A program starts as
 * process creation would start it; a URL opens in the handler of its
 * x-scheme-handler type; any other file opens in the application that the
 * freedesktop rules associate with its MIME type, or in the desktop entry
 * that lpClass names. Applications start from their Exec line's argument
 * vector, never through a shell, with the document as exactly one argument.
 *
 * Trace lines on the shell channel (VELKDEBUG=+shell), one per step:
 *   request: verb L"open" file L"..." parameters L"..." directory L"..." class L"..." mask 0x440
 *   program "/host/path"                  lpFile is a program, started directly
 *   url "https://..." type "x-scheme-handler/https"
 *   document "/host/path" type "image/png" (by name|by content|by name and content|
 *                                           by the heaviest name|by root element|folder|
 *                                           not a regular file)
 *   "id.desktop" passed over: <why>       a candidate that cannot be used
 *   "id.desktop": cannot start "/program" (error N)
 *                                         the chosen entry did not start: the
 *                                         open fails with that error
 *   application "id.desktop" "/path/of/id.desktop" for "type"
 *                                         (", in this terminal" or ", in a
 *                                         terminal window" for Terminal=true)
 *   argv[N] "..."                         each argument of what started
 *   directory "/host/dir"                 its working directory, when set
 *
 * An http, https or file URL, or an HTML document, that no application
 * takes opens in a web browser, tried in this order, as xdg-open tries:
 * each command of BROWSER (colon-separated; words split at blanks, never by
 * a shell; "%s" in a word stands for the URL, else the URL is the last
 * word), then x-www-browser when there is a window system, then
 * www-browser, a console program in our terminal:
 *   browser "lynx %s" of BROWSER passed over: not found
 *   browser x-www-browser passed over: no window system
 *   browser "/usr/bin/www-browser" (www-browser)   the one that starts
 */

#include <shellapi.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <hosted/cmdline.h>
#include <hosted/dry_run.h>
#include <hosted/error.h>
#include <hosted/executable.h>
#include <hosted/path.h>
#include <hosted/program.h>
#include <hosted/name.h>
#include <hosted/process.h>
#include <hosted/shell_assoc.h>
#include <hosted/shell_desktop.h>
#include <hosted/shell_mime.h>
#include <hosted/shell_xdg.h>
#include <hosted/terminal.h>
#include <hosted/text.h>
#include <velk/debug.h>
#include <velk/wide.h>

VELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace {

struct launch {
    const SHELLEXECUTEINFOW *info;
    char *cwd;            /* lpDirectory on the host, or null */
    char *file;           /* the document on the host, or null */
    int fd;               /* file open read-only when it is a regular file, else -1 */
    char *url;            /* the document when it is a URL, or null */
    const char *file_url; /* the file: URL that named file, or null */
    struct shell_str_list data_dirs;
    DWORD directory_error; /* a bad lpDirectory, told only once the file is found */
    HANDLE process;
    struct shell_mime_db *db;  /* the types of the lookup under way, or null */
    struct shell_assoc *assoc; /* the lookup under way, or null */
};

bool is_open_verb(const WCHAR *verb)
{
    if (!verb || !*verb)
        return true;
    static const WCHAR open[] = W("OPEN");
    size_t i = 0;
    for (; verb[i] && open[i]; i++)
        if (host_towupper(verb[i]) != open[i])
            return false;
    return !verb[i] && !open[i];
}

bool is_ascii_alpha(WCHAR c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* The length of a URL's scheme: a letter, then letters, digits, '+', '-'
 * or '.', then ':'. A single letter is a DOS drive, not a scheme. */
size_t scheme_length(const WCHAR *file)
{
    if (!is_ascii_alpha(file[0]))
        return 0;
    size_t n = 1;
    while (is_ascii_alpha(file[n]) || (file[n] >= '0' && file[n] <= '9') || file[n] == '+' ||
           file[n] == '-' || file[n] == '.')
        n++;
    return file[n] == ':' && n >= 2 ? n : 0;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* The local path of a file: URL ("file:///p", "file://localhost/p" or
 * "file:/p"), percent-decoded. ERROR_FILE_NOT_FOUND for another host, a bad
 * escape or an encoded NUL. */
DWORD path_from_file_url(const char *url, char **path)
{
    const char *p = url + 5;
    if (!strncmp(p, "//", 2)) {
        p += 2;
        const char *slash = strchr(p, '/');
        if (!slash)
            return ERROR_FILE_NOT_FOUND;
        size_t host_len = (size_t)(slash - p);
        if (host_len && (host_len != 9 || strncasecmp(p, "localhost", 9)))
            return ERROR_FILE_NOT_FOUND;
        p = slash;
    }
    if (*p != '/')
        return ERROR_FILE_NOT_FOUND;
    char *out = (char *)malloc(strlen(p) + 1), *dst = out;
    if (!out)
        return ERROR_NOT_ENOUGH_MEMORY;
    for (; *p && *p != '?' && *p != '#'; p++) {
        if (*p != '%') {
            *dst++ = *p;
            continue;
        }
        int hi = hex_value(p[1]), lo = hi < 0 ? -1 : hex_value(p[2]);
        if (lo < 0 || (hi == 0 && lo == 0)) {
            free(out);
            return ERROR_FILE_NOT_FOUND;
        }
        *dst++ = (char)(hi << 4 | lo);
        p += 2;
    }
    *dst = 0;
    *path = out;
    return ERROR_SUCCESS;
}

void trace_argv(const struct shell_str_list *argv, const char *cwd)
{
    for (int i = 0; i < argv->count; i++)
        TRACE("argv[%d] %s\n", i, debugstr_a(argv->items[i]));
    if (cwd)
        TRACE("directory %s\n", debugstr_a(cwd));
}

/* With in_terminal, the program gets a terminal window of its own when
 * there is a window system, titled title (null: the program's path), and
 * else our own terminal, in the foreground, when we have one. */
DWORD spawn(struct launch *l, const char *program, const struct shell_str_list *argv,
            const char *cwd, bool in_terminal = false, const char *title = nullptr)
{
    char **vector = (char **)malloc((argv->count + 1) * sizeof(char *));
    if (!vector)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(vector, argv->items, argv->count * sizeof(char *));
    vector[argv->count] = nullptr;
    struct host_spawn_request req = {};
    req.path = program;
    req.argv = vector;
    req.cwd = cwd;
    req.hold = (l->info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
    DWORD pid;
    bool started = false;
    DWORD err = ERROR_SUCCESS;
    if (host_dry_run()) {
        /* The plan instead of the start: no process to wait for. */
        const char *console = !in_terminal                     ? "shared"
                              : host_terminal_windows()        ? "window"
                              : host_console_is_our_terminal() ? "terminal"
                                                               : "shared";
        err = host_dry_run_plan(&req, console, title, l->info->nShow);
        l->process = nullptr;
        started = true;
    } else if (in_terminal && host_terminal_windows()) {
        struct host_terminal_request terminal = {};
        terminal.program = &req;
        terminal.title = title;
        terminal.show = l->info->nShow;
        err = host_terminal_spawn(&terminal, &l->process, nullptr, &pid, &started);
    } else if (in_terminal)
        req.foreground = host_console_is_our_terminal();
    if (!err && !started)
        err = host_spawn(&req, &l->process, nullptr, &pid);
    free(vector);
    return err;
}

/* The program's own argv: its host path, then lpParameters split by the C
 * runtime rule. */
DWORD start_program(struct launch *l, const char *host)
{
    TRACE("program %s\n", debugstr_a(host));
    if (l->directory_error)
        return l->directory_error;
    struct shell_str_list argv = {};
    DWORD err = shell_str_list_add(&argv, host, -1);
    const WCHAR *params = l->info->lpParameters;
    if (!err && params && *params) {
        int argc = 0;
        WCHAR **words = host_split_arguments(params, &argc);
        if (!words)
            err = ERROR_NOT_ENOUGH_MEMORY;
        for (int i = 0; i < argc && !err; i++) {
            char *word = host_bytes_from_wide(words[i], -1);
            err = word ? shell_str_list_add(&argv, word, -1) : ERROR_NOT_ENOUGH_MEMORY;
            free(word);
        }
        free(words);
    }
    if (!err) {
        if (TRACE_ON(shell))
            trace_argv(&argv, l->cwd);
        /* A console program gets a console of its own unless the caller
         * says otherwise. */
        bool new_console = !(l->info->fMask & SEE_MASK_NO_CONSOLE) &&
                           (host_terminal_windows() || host_console_is_our_terminal()) &&
                           host_console_program(host);
        err = spawn(l, host, &argv, l->cwd, new_console);
    }
    shell_str_list_free(&argv);
    return err;
}

bool is_bare_name(const WCHAR *name)
{
    for (; *name; name++)
        if (*name == '\\' || *name == '/' || *name == ':')
            return false;
    return true;
}

/* What GetBinaryTypeW would say of the regular file open at fd. */
bool is_program(int fd, const char *host)
{
    struct host_exe_info info;
    return fd >= 0 && host_binary_type_of_open(fd, host, &info) == ERROR_SUCCESS;
}

/* A bare name along PATH, by the rules of the launcher's search: a trailing
 * dot or space is no part of a DOS name, and the suffixes come in its
 * order. */
DWORD find_along_path(const WCHAR *name, char **host)
{
    size_t n = wcslen(name);
    while (n && (name[n - 1] == '.' || name[n - 1] == ' '))
        n--;
    if (!n)
        return ERROR_FILE_NOT_FOUND;
    char *bytes = (char *)malloc(3 * n + 1);
    if (!bytes)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD err = host_name_of_dos(name, n, bytes, 3 * n + 1) < 0
                    ? ERROR_FILE_NOT_FOUND
                    : host_find_typed_program(bytes, host);
    free(bytes);
    return err;
}

/* In a dry run: "passed-over id reason[: detail]". */
void dry_run_passed_over(const char *id, const char *reason, const char *detail)
{
    char *text = shell_concat(reason, detail ? ": " : nullptr, detail, nullptr);
    host_dry_run_line("passed-over", id, text ? text : reason);
    free(text);
}

/* A candidate that cannot be used, and why, on the shell channel. */
void trace_passed_over(const char *id, enum shell_pass why, const char *detail)
{
    TRACE("%s passed over: %s%s%s\n", debugstr_a(id), shell_pass_text(why), detail ? ": " : "",
          detail ? detail : "");
}

/* And in a dry run on standard output. */
void report_passed_over(const char *id, enum shell_pass why, const char *detail)
{
    if (host_dry_run())
        dry_run_passed_over(id, shell_pass_text(why), detail);
    trace_passed_over(id, why, detail);
}

void passed_over(void * /*ctx*/, const char *id, const char * /*type*/, enum shell_pass why)
{
    report_passed_over(id, why, nullptr);
}

/* Which character of the Exec line broke it, and why. */
void trace_broken_exec(const char *id, const struct shell_desktop_entry *entry,
                       const struct shell_exec_fault *fault)
{
    char *line = shell_unescape_dup(entry->exec);
    if (!line || fault->at > strlen(line)) {
        trace_passed_over(id, SHELL_PASS_BROKEN_EXEC, fault->what);
        free(line);
        return;
    }
    char at[2] = {line[fault->at], 0};
    TRACE("%s passed over: %s: %s: %s at offset %u of %s\n", debugstr_a(id),
          shell_pass_text(SHELL_PASS_BROKEN_EXEC), fault->what, at[0] ? debugstr_a(at) : "the end",
          (unsigned)fault->at, debugstr_a(line));
    free(line);
}

/* The desktop entry of id for the document: the one the lookup has read,
 * else its file read now. ERROR_SUCCESS with *entry null passes it over. */
DWORD read_entry(struct launch *l, const char *id, char **path, struct shell_desktop_entry *own,
                 const struct shell_desktop_entry **entry)
{
    *entry = nullptr;
    DWORD err = shell_desktop_find(&l->data_dirs, id, path);
    if (err) {
        if (shell_resource_error(err))
            return err;
        report_passed_over(id, SHELL_PASS_NOT_INSTALLED, nullptr);
        return ERROR_SUCCESS;
    }
    *entry = shell_assoc_entry(l->assoc, id, *path);
    if (*entry)
        return ERROR_SUCCESS;
    err = shell_desktop_load(*path, own);
    if (!err)
        *entry = own;
    else if (shell_resource_error(err))
        return err;
    else {
        if (host_dry_run())
            dry_run_passed_over(id, shell_pass_text(SHELL_PASS_UNREADABLE), *path);
        TRACE("%s passed over: %s: %s (error %u)\n", debugstr_a(id),
              shell_pass_text(SHELL_PASS_UNREADABLE), debugstr_a(*path), (unsigned)err);
    }
    return ERROR_SUCCESS;
}

/* What an entry runs for the document: its argument vector, program and
 * working directory, and the name and icon its field codes gave. */
struct entry_command {
    struct shell_str_list argv;
    char *program, *work_dir, *name, *icon;
};

void free_command(struct entry_command *c)
{
    shell_str_list_free(&c->argv);
    free(c->program);
    free(c->work_dir);
    free(c->name);
    free(c->icon);
}

/* The command of the entry read from path for the document; *why and
 * *fault say why an entry that has none is passed over. */
DWORD command_of(const struct launch *l, const char *path, const struct shell_desktop_entry *entry,
                 struct entry_command *c, enum shell_pass *why, struct shell_exec_fault *fault)
{
    c->icon = entry->icon ? shell_unescape_dup(entry->icon) : nullptr;
    DWORD err = shell_desktop_name(entry, &c->name);
    if (!err && entry->icon && !c->icon)
        err = ERROR_NOT_ENOUGH_MEMORY;
    struct shell_exec_document doc = {};
    doc.file = l->file;
    doc.url = l->url;
    doc.name = c->name;
    doc.icon = c->icon;
    doc.entry_path = path;
    if (!err)
        err = shell_desktop_command(entry, &doc, &c->argv, &c->program, &c->work_dir, why, fault);
    return err;
}

/* Why an entry cannot open the document, in the dry run's plan and the
 * trace. */
void report_unusable(const char *id, const struct shell_desktop_entry *entry, enum shell_pass why,
                     const char *terminal_why, const struct shell_exec_fault *fault)
{
    if (host_dry_run())
        dry_run_passed_over(id, terminal_why ? terminal_why : shell_pass_text(why),
                            terminal_why || why != SHELL_PASS_BROKEN_EXEC ? nullptr : fault->what);
    if (terminal_why)
        TRACE("%s passed over: %s\n", debugstr_a(id), terminal_why);
    else if (why == SHELL_PASS_BROKEN_EXEC && fault->what && TRACE_ON(shell))
        trace_broken_exec(id, entry, fault);
    else
        trace_passed_over(id, why, nullptr);
}

/* Starts the application chosen for the document. */
DWORD start_command(struct launch *l, const char *id, const char *type, const char *path,
                    const struct shell_desktop_entry *entry, const struct entry_command *c)
{
    const char *cwd = c->work_dir ? c->work_dir : l->cwd;
    TRACE("application %s %s for %s%s\n", debugstr_a(id), debugstr_a(path), debugstr_a(type),
          !entry->terminal          ? ""
          : host_terminal_windows() ? ", in a terminal window"
                                    : ", in this terminal");
    if (TRACE_ON(shell))
        trace_argv(&c->argv, cwd);
    if (host_dry_run()) {
        host_dry_run_line("application", id, nullptr);
        host_dry_run_line("entry", path, nullptr);
    }
    DWORD err = spawn(l, c->program, &c->argv, cwd, entry->terminal, c->name);
    if (err)
        WARN("%s: cannot start %s (error %u)\n", debugstr_a(id), debugstr_a(c->program),
             (unsigned)err);
    return err;
}

/* Starts the entry read for id when it is usable. Once an entry passes
 * every check it is the application: a failure to start it is the
 * failure of the open, never a reason to open the document elsewhere. */
DWORD start_entry(struct launch *l, const char *id, const char *type, const char *path,
                  const struct shell_desktop_entry *entry, BOOL *taken)
{
    struct entry_command c = {};
    enum shell_pass why = SHELL_PASS_BROKEN_EXEC;
    const char *terminal_why = nullptr;
    struct shell_exec_fault fault = {};
    DWORD err = command_of(l, path, entry, &c, &why, &fault);
    /* An alias or parent type that could not be read may have put this
     * entry before the right one. */
    if (!err && l->db)
        err = shell_mime_db_failure(l->db);
    if (!err && entry->terminal &&
        !shell_desktop_terminal_usable(host_terminal_windows(), shell_has_terminal(),
                                       &terminal_why))
        err = ERROR_NO_ASSOCIATION, why = SHELL_PASS_NO_TERMINAL;
    if (err && !shell_resource_error(err)) {
        report_unusable(id, entry, why, terminal_why, &fault);
        err = ERROR_SUCCESS;
    } else if (!err) {
        err = start_command(l, id, type, path, entry, &c);
        *taken = !err;
    }
    free_command(&c);
    return err;
}

DWORD try_entry(void *ctx, const char *id, const char *type, BOOL *taken)
{
    struct launch *l = (struct launch *)ctx;
    *taken = FALSE;
    char *path = nullptr;
    struct shell_desktop_entry own = {};
    const struct shell_desktop_entry *entry;
    DWORD err = read_entry(l, id, &path, &own, &entry);
    if (!err && entry)
        err = start_entry(l, id, type, path, entry, taken);
    shell_desktop_free(&own);
    free(path);
    return err;
}

/* The desktop entry that lpClass names, whatever the type's associations. */
DWORD open_with_class(struct launch *l)
{
    char *class_name = host_bytes_from_wide(l->info->lpClass, -1);
    if (!class_name)
        return ERROR_NOT_ENOUGH_MEMORY;
    size_t len = strlen(class_name);
    bool suffixed = len >= 8 && !strcmp(class_name + len - 8, ".desktop");
    char *id = shell_concat(class_name, suffixed ? nullptr : ".desktop", nullptr, nullptr);
    free(class_name);
    if (!id)
        return ERROR_NOT_ENOUGH_MEMORY;
    BOOL taken = FALSE;
    DWORD err = shell_desktop_id_valid(id) ? try_entry(l, id, "class", &taken) : ERROR_SUCCESS;
    if (!err && !taken)
        err = ERROR_NO_ASSOCIATION;
    free(id);
    return err;
}

/* The document's type by the shared-mime-info checking order. */
DWORD document_type(struct shell_mime_db *db, const char *host, const struct stat *st, int fd,
                    char **type)
{
    const char *found, *how;
    DWORD err = shell_mime_type_of_file(db, host, st, fd, &found, &how);
    if (err) {
        WARN("document %s not typed: its database could not be read (error %u)\n", debugstr_a(host),
             (unsigned)err);
        return err;
    }
    TRACE("document %s type %s (%s)\n", debugstr_a(host), debugstr_a(found), how);
    if (host_dry_run()) {
        host_dry_run_line("document", host, nullptr);
        host_dry_run_line("type", found, how);
    }
    *type = shell_concat(found, nullptr, nullptr, nullptr);
    return *type ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

DWORD open_associated(struct launch *l, struct shell_mime_db *db, const char *type,
                      BOOL file_content)
{
    struct shell_str_list config_dirs = {};
    struct shell_assoc *assoc = nullptr;
    DWORD err = shell_xdg_dirs(SHELL_XDG_CONFIG, &config_dirs);
    if (!err)
        err = shell_assoc_open(db, &config_dirs, &l->data_dirs, getenv("XDG_CURRENT_DESKTOP"),
                               &assoc);
    l->assoc = assoc;
    l->db = db;
    struct shell_assoc_client client = {try_entry, passed_over, l};
    if (!err && !shell_assoc_offer(assoc, type, file_content, &client, &err) && !err)
        err = ERROR_NO_ASSOCIATION;
    l->assoc = nullptr;
    l->db = nullptr;
    shell_assoc_close(assoc);
    shell_str_list_free(&config_dirs);
    return err;
}

/* Where bare, the program is found along PATH only: never in the working
 * directory, which may be a downloaded folder. */
DWORD find_browser(const char *name, char **path)
{
    struct stat st;
    if (strchr(name, '/')) {
        if (stat(name, &st) || !S_ISREG(st.st_mode) || access(name, X_OK))
            return ERROR_FILE_NOT_FOUND;
        *path = shell_concat(name, nullptr, nullptr, nullptr);
        return *path ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    }
    const char *dirs = getenv("PATH");
    for (const char *dir = dirs; dir && *dir;) {
        const char *end = strchr(dir, ':');
        size_t n = end ? (size_t)(end - dir) : strlen(dir);
        if (n && dir[0] == '/') {
            char *folder = (char *)malloc(n + 1);
            if (!folder)
                return ERROR_NOT_ENOUGH_MEMORY;
            memcpy(folder, dir, n);
            folder[n] = 0;
            char *candidate = shell_concat(folder, "/", name, nullptr);
            free(folder);
            if (!candidate)
                return ERROR_NOT_ENOUGH_MEMORY;
            if (!stat(candidate, &st) && S_ISREG(st.st_mode) && !access(candidate, X_OK)) {
                *path = candidate;
                return ERROR_SUCCESS;
            }
            free(candidate);
        }
        dir = end ? end + 1 : nullptr;
    }
    return ERROR_FILE_NOT_FOUND;
}

/* The words of one BROWSER command, split at blanks, with the URL for each
 * "%s" or, when there is none, after the last. */
DWORD browser_words(const char *command, size_t len, const char *url, struct shell_str_list *argv)
{
    size_t url_len = strlen(url);
    bool placed = false;
    DWORD err = ERROR_SUCCESS;
    for (size_t i = 0; i < len && !err;) {
        while (i < len && (command[i] == ' ' || command[i] == '\t'))
            i++;
        size_t start = i, marks = 0;
        for (; i < len && command[i] != ' ' && command[i] != '\t'; i++)
            if (command[i] == '%' && i + 1 < len && command[i + 1] == 's')
                marks++;
        if (i == start)
            break;
        char *word = (char *)malloc(i - start + marks * url_len + 1);
        if (!word)
            return ERROR_NOT_ENOUGH_MEMORY;
        size_t n = 0;
        for (size_t j = start; j < i; j++) {
            if (command[j] == '%' && j + 1 < i && command[j + 1] == 's') {
                memcpy(word + n, url, url_len);
                n += url_len;
                j++;
                placed = true;
            } else
                word[n++] = command[j];
        }
        word[n] = 0;
        err = shell_str_list_add(argv, word, -1);
        free(word);
    }
    if (!err && argv->count && !placed)
        err = shell_str_list_add(argv, url, -1);
    return err;
}

/* Starts the browser of argv when it is there and usable; *taken once it
 * has started. A browser that is missing or cannot start passes the URL on
 * to the next. */
DWORD try_browser(struct launch *l, const char *what, struct shell_str_list *argv, bool console,
                  BOOL *taken)
{
    *taken = FALSE;
    if (!argv->count)
        return ERROR_SUCCESS;
    char *path = nullptr;
    DWORD err = find_browser(argv->items[0], &path);
    const char *terminal_why = nullptr;
    if (err == ERROR_FILE_NOT_FOUND) {
        TRACE("browser %s passed over: not found\n", what);
        if (host_dry_run())
            dry_run_passed_over(what, "not found", nullptr);
        return ERROR_SUCCESS;
    }
    if (err)
        return err;
    /* A console program gets a new console, as a Terminal=true entry does:
     * a terminal window, or our own terminal, in whose foreground it runs
     * while we stay. */
    const char *no_terminal = nullptr;
    if (console &&
        !shell_desktop_terminal_usable(host_terminal_windows(), shell_has_terminal(), &no_terminal))
        terminal_why = "a console program, and no terminal to run it in";
    if (terminal_why) {
        TRACE("browser %s passed over: %s\n", what, terminal_why);
        if (host_dry_run())
            dry_run_passed_over(what, terminal_why, nullptr);
        free(path);
        return ERROR_SUCCESS;
    }
    TRACE("browser %s (%s)\n", debugstr_a(path), what);
    if (host_dry_run())
        host_dry_run_line("browser", what, nullptr);
    if (TRACE_ON(shell))
        trace_argv(argv, l->cwd);
    err = spawn(l, path, argv, l->cwd, console && !(l->info->fMask & SEE_MASK_NO_CONSOLE));
    if (err && !shell_resource_error(err)) {
        TRACE("browser %s passed over: cannot start %s (error %u)\n", what, debugstr_a(path),
              (unsigned)err);
        err = ERROR_SUCCESS;
    } else if (!err)
        *taken = TRUE;
    free(path);
    return err;
}

/* An http, https or file URL, or an HTML document. */
bool opens_in_browser(const struct launch *l, const char *type)
{
    if (l->url)
        return !strcmp(type, "x-scheme-handler/http") || !strcmp(type, "x-scheme-handler/https");
    return l->file_url || !strcmp(type, "text/html") || !strcmp(type, "application/xhtml+xml");
}

/* The browsers of BROWSER, x-www-browser, www-browser, in order. */
DWORD open_in_browser(struct launch *l)
{
    const char *url = l->url ? l->url : l->file_url ? l->file_url : l->file;
    BOOL taken = FALSE;
    DWORD err = ERROR_SUCCESS;
    const char *browsers = getenv("BROWSER");
    for (const char *command = browsers; command && *command && !taken && !err;) {
        const char *end = strchr(command, ':');
        size_t len = end ? (size_t)(end - command) : strlen(command);
        struct shell_str_list argv = {};
        char *text = (char *)malloc(len + 1);
        if (!text)
            return ERROR_NOT_ENOUGH_MEMORY;
        memcpy(text, command, len);
        text[len] = 0;
        char *what = shell_concat(debugstr_a(text), " of BROWSER", nullptr, nullptr);
        err = what ? browser_words(command, len, url, &argv) : ERROR_NOT_ENOUGH_MEMORY;
        if (!err)
            err = try_browser(l, what, &argv, false, &taken);
        free(what);
        free(text);
        shell_str_list_free(&argv);
        command = end ? end + 1 : nullptr;
    }
    static const char *const fallbacks[] = {"x-www-browser", "www-browser"};
    for (const char *name : fallbacks) {
        if (taken || err)
            break;
        bool console = !strcmp(name, "www-browser");
        if (!console && !host_window_system()) {
            TRACE("browser %s passed over: no window system\n", name);
            if (host_dry_run())
                dry_run_passed_over(name, "no window system", nullptr);
            continue;
        }
        struct shell_str_list argv = {};
        err = shell_str_list_add(&argv, name, -1);
        if (!err)
            err = shell_str_list_add(&argv, url, -1);
        if (!err)
            err = try_browser(l, name, &argv, console, &taken);
        shell_str_list_free(&argv);
    }
    if (!err && !taken)
        err = ERROR_NO_ASSOCIATION;
    return err;
}

/* A URL or a document, by class or by type. */
DWORD open_document(struct launch *l, const struct stat *st, size_t scheme_len)
{
    if (l->directory_error)
        return l->directory_error;
    const WCHAR *params = l->info->lpParameters;
    if (params && *params)
        WARN("parameters %s not passed to a document's application\n", debugstr_w(params));
    if ((l->info->fMask & SEE_MASK_CLASSNAME) && l->info->lpClass)
        return open_with_class(l);

    struct shell_mime_db *db = nullptr;
    DWORD err = shell_mime_db_load(&l->data_dirs, &db);
    char *type = nullptr;
    if (!err && l->url) {
        type = (char *)malloc(scheme_len + sizeof("x-scheme-handler/"));
        if (!type)
            err = ERROR_NOT_ENOUGH_MEMORY;
        else {
            memcpy(type, "x-scheme-handler/", sizeof("x-scheme-handler/") - 1);
            char *dst = type + sizeof("x-scheme-handler/") - 1;
            for (size_t i = 0; i < scheme_len; i++)
                dst[i] =
                    (l->url[i] >= 'A' && l->url[i] <= 'Z') ? (char)(l->url[i] + 32) : l->url[i];
            dst[scheme_len] = 0;
            TRACE("url %s type %s\n", debugstr_a(l->url), debugstr_a(type));
            if (host_dry_run()) {
                host_dry_run_line("url", l->url, nullptr);
                host_dry_run_line("type", type, "by scheme");
            }
        }
    } else if (!err)
        err = document_type(db, l->file, st, l->fd, &type);
    if (l->fd >= 0) {
        close(l->fd);
        l->fd = -1;
    }
    if (!err)
        err = open_associated(l, db, type, !l->url);
    if (err == ERROR_NO_ASSOCIATION && opens_in_browser(l, type))
        err = open_in_browser(l);
    free(type);
    shell_mime_db_free(db);
    return err;
}

/* A host path that exists (known: its stat, or null): a program starts,
 * anything else opens. A regular file is opened once, without blocking,
 * for both the program test and the type; nothing else is opened. */
DWORD open_host_file(struct launch *l, const WCHAR *dos, char *host, const struct stat *known)
{
    struct stat st;
    if (known)
        st = *known;
    else if (stat(host, &st)) {
        DWORD err = host_missing_error(host, errno);
        free(host);
        return err;
    }
    bool by_class = (l->info->fMask & SEE_MASK_CLASSNAME) != 0;
    if (S_ISREG(st.st_mode) && !by_class) {
        l->fd = open(host, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat now;
        if (l->fd >= 0 && (fstat(l->fd, &now) || !S_ISREG(now.st_mode))) {
            close(l->fd);
            l->fd = -1;
        } else if (l->fd >= 0)
            st = now;
    }
    if (dos && is_program(l->fd, host)) {
        close(l->fd);
        l->fd = -1;
        DWORD err = start_program(l, host);
        free(host);
        return err;
    }
    l->file = host;
    return open_document(l, &st, 0);
}

DWORD open_url(struct launch *l, size_t scheme_len)
{
    l->url = host_bytes_from_wide(l->info->lpFile, -1);
    if (!l->url)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (scheme_len == 4 && !strncasecmp(l->url, "file", 4)) {
        char *host;
        DWORD err = path_from_file_url(l->url, &host);
        free(l->url);
        l->url = nullptr;
        if (err)
            return err;
        WCHAR *dos = host_dos_path_from_host(host);
        char *url = host_bytes_from_wide(l->info->lpFile, -1);
        l->file_url = url;
        err = open_host_file(l, dos, host, nullptr);
        l->file_url = nullptr;
        free(url);
        free(dos);
        return err;
    }
    return open_document(l, nullptr, scheme_len);
}

DWORD open_file(struct launch *l)
{
    const WCHAR *file = l->info->lpFile;
    char *host = nullptr;
    DWORD err = host_path_from_dos(file, &host);
    struct stat st;
    bool known = !err && !stat(host, &st);
    if (!known && err != ERROR_NOT_ENOUGH_MEMORY && is_bare_name(file)) {
        char *found = nullptr;
        DWORD search = find_along_path(file, &found);
        if (search != ERROR_FILE_NOT_FOUND) {
            if (!search)
                search = start_program(l, found);
            free(found);
            free(host);
            return search;
        }
    }
    if (err)
        return err;
    return open_host_file(l, file, host, known ? &st : nullptr);
}

DWORD set_directory(struct launch *l)
{
    const WCHAR *dir = l->info->lpDirectory;
    if (!dir || !*dir)
        return ERROR_SUCCESS;
    DWORD err = host_path_from_dos(dir, &l->cwd);
    if (err == ERROR_NOT_ENOUGH_MEMORY)
        return err;
    struct stat st;
    if (err || stat(l->cwd, &st) || !S_ISDIR(st.st_mode))
        return ERROR_DIRECTORY;
    return ERROR_SUCCESS;
}

DWORD shell_execute(SHELLEXECUTEINFOW *info)
{
    if (!is_open_verb(info->lpVerb))
        return ERROR_NO_ASSOCIATION;
    if ((info->fMask & SEE_MASK_CLASSKEY) == SEE_MASK_CLASSKEY)
        return ERROR_NOT_SUPPORTED;
    if (!info->lpFile || !*info->lpFile)
        return ERROR_FILE_NOT_FOUND;

    struct launch l = {};
    l.info = info;
    l.fd = -1;
    DWORD err = set_directory(&l);
    if (err == ERROR_DIRECTORY)
        l.directory_error = err, err = ERROR_SUCCESS;
    if (!err)
        err = shell_xdg_dirs(SHELL_XDG_DATA, &l.data_dirs);
    if (!err) {
        size_t scheme_len = scheme_length(info->lpFile);
        err = scheme_len ? open_url(&l, scheme_len) : open_file(&l);
    }
    if (!err) {
        if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
            info->hProcess = l.process;
        else {
            CloseHandle(l.process);
            info->hProcess = nullptr;
        }
    }
    if (l.fd >= 0)
        close(l.fd);
    free(l.cwd);
    free(l.file);
    free(l.url);
    shell_str_list_free(&l.data_dirs);
    return err;
}

}  // namespace

extern "C" BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW *info)
{
    if (!info || info->cbSize < sizeof(*info)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TRACE("request: verb %s file %s parameters %s directory %s class %s mask 0x%x\n",
          debugstr_w(info->lpVerb), debugstr_w(info->lpFile), debugstr_w(info->lpParameters),
          debugstr_w(info->lpDirectory),
          (info->fMask & SEE_MASK_CLASSNAME) ? debugstr_w(info->lpClass) : "(none)",
          (unsigned)info->fMask);
    info->hProcess = nullptr;
    DWORD err = shell_execute(info);
    if (err) {
        info->hInstApp = (HINSTANCE)(ULONG_PTR)(err < 32 ? err : SE_ERR_NOASSOC);
        SetLastError(err);
        return FALSE;
    }
    info->hInstApp = (HINSTANCE)(ULONG_PTR)42;
    return TRUE;
}
