/* Desktop entries: lookup by desktop-file id, the keys that matter for
 * starting an application, and the Exec line as an argument vector. The
 * vector is executed directly: whatever a document's name holds, it is one
 * argument and no shell ever reads it. */

#include <hosted/growing_text.h>
#include <hosted/locale.h>
#include <hosted/program.h>
#include <hosted/shell_desktop.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const entry_group = "Desktop Entry";

bool is_regular_file(const char *path)
{
    struct stat st;
    return !stat(path, &st) && S_ISREG(st.st_mode);
}

bool is_directory(const char *path)
{
    struct stat st;
    return !stat(path, &st) && S_ISDIR(st.st_mode);
}

bool is_executable_file(const char *path)
{
    return is_regular_file(path) && !access(path, X_OK);
}

bool is_true(const char *value)
{
    return value && (!strcmp(value, "true") || !strcmp(value, "1"));
}

/* Whether the first len bytes of name can be a folder of an id: not empty,
 * "." or "..", so that a path built from an id stays inside the folder it
 * is looked up in ("sub-..-..-x.desktop" is never ../../x.desktop). */
bool is_folder_component(const char *name, size_t len)
{
    return len && !(len == 1 && name[0] == '.') && !(len == 2 && name[0] == '.' && name[1] == '.');
}

/* Whether path names something inside folder: folder, '/', then
 * components none of which is empty, "." or "..". */
bool lies_under(const char *folder, const char *path)
{
    size_t len = strlen(folder);
    if (strncmp(path, folder, len) || path[len] != '/')
        return false;
    for (const char *p = path + len + 1;;) {
        size_t n = strcspn(p, "/");
        if (!is_folder_component(p, n))
            return false;
        if (!p[n])
            return true;
        p += n + 1;
    }
}

/* name under base, where any '-' of name may also be a subdirectory. */
DWORD find_in(const char *base, char *name, int depth, char **path)
{
    char *candidate = shell_concat(base, "/", name, nullptr);
    if (!candidate)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (is_regular_file(candidate)) {
        *path = candidate;
        return ERROR_SUCCESS;
    }
    free(candidate);
    if (depth >= SHELL_DESKTOP_MAX_DEPTH)
        return ERROR_FILE_NOT_FOUND;
    for (char *dash = strchr(name + 1, '-'); dash; dash = strchr(dash + 1, '-')) {
        if (!is_folder_component(name, (size_t)(dash - name)))
            continue;
        *dash = 0;
        char *sub = shell_concat(base, "/", name, nullptr);
        *dash = '-';
        if (!sub)
            return ERROR_NOT_ENOUGH_MEMORY;
        DWORD err =
            is_directory(sub) ? find_in(sub, dash + 1, depth + 1, path) : ERROR_FILE_NOT_FOUND;
        free(sub);
        if (err != ERROR_FILE_NOT_FOUND)
            return err;
    }
    return ERROR_FILE_NOT_FOUND;
}

/* The word being built, and the vector it goes to. */
struct exec_parse {
    const char *line;
    struct shell_str_list *argv;
    host_growing_text<char> word;
    bool in_word;  /* the word exists, even if empty ("" or --x=%f) */
    bool has_code; /* a field code was expanded into it */
    int file_codes;
    DWORD err;
    struct shell_exec_fault *fault;
};

/* The line is broken at p, for the reason what. */
void broken(struct exec_parse *st, const char *p, const char *what)
{
    if (st->err)
        return;
    st->err = ERROR_INVALID_DATA;
    if (st->fault) {
        st->fault->at = (size_t)(p - st->line);
        st->fault->what = what;
    }
}

void append(struct exec_parse *st, const char *text, size_t n)
{
    if (st->err)
        return;
    host_grow_append(&st->word, text, n);
    if (st->word.failed) {
        st->err = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    st->in_word = true;
}

/* The word that ends at p. */
void end_word(struct exec_parse *st, const char *p)
{
    if (st->err || !st->in_word)
        return;
    /* The program comes from the entry alone: nothing of the document may
     * choose it. */
    if (!st->argv->count && st->has_code)
        broken(st, p, "a field code in the program's name");
    else if (!st->argv->count && !st->word.len)
        broken(st, p, "an empty program name");
    else
        st->err =
            shell_str_list_add(st->argv, st->word.len ? st->word.text : "", (int)st->word.len);
    st->word.len = 0;
    st->in_word = st->has_code = false;
}

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

/* A '%' inside quotes: only %% has a meaning there. A field code's
 * expansion inside quotes is undefined, and a quoted argument (a shell
 * script given to sh -c) is exactly where a file name must never land, so
 * the line is broken. */
const char *quoted_percent(struct exec_parse *st, const char *p)
{
    if (p[1] == '%') {
        append(st, "%", 1);
        return p + 2;
    }
    broken(st, p, "a field code inside quotes");
    return p;
}

/* A stretch in quotes from its opening mark (' or "): every character as
 * it stands up to the closing mark, except that in double quotes a
 * backslash escapes $ ` " \ and a line feed (which then goes), and stands
 * for itself before anything else. Returns what follows the closing mark. */
const char *parse_quoted(struct exec_parse *st, const char *open)
{
    bool double_quoted = *open == '"';
    st->in_word = true;
    const char *p = open + 1;
    while (!st->err) {
        if (!*p)
            broken(st, open,
                   double_quoted ? "a double quote that is not closed"
                                 : "a single quote that is not closed");
        else if (*p == *open)
            return p + 1;
        else if (double_quoted && *p == '\\' && p[1] && strchr("$`\"\\\n", p[1])) {
            if (p[1] != '\n')
                append(st, p + 1, 1);
            p += 2;
        } else if (*p == '%')
            p = quoted_percent(st, p);
        else
            append(st, p++, 1);
    }
    return p;
}

void expand_document(struct exec_parse *st, const char *p, const struct shell_exec_document *doc)
{
    if (++st->file_codes > 1) {
        broken(st, p, "a second file or URL field code");
        return;
    }
    st->has_code = true;
    const char *value = doc->file;
    if (!value && doc->url) {
        if (p[1] == 'f' || p[1] == 'F') {
            st->err = ERROR_NOT_SUPPORTED;
            return;
        }
        value = doc->url;
    }
    if (value)
        append(st, value, strlen(value));
}

/* A field code at p ('%'); returns what follows it. */
const char *parse_code(struct exec_parse *st, const char *p, const struct shell_exec_document *doc)
{
    char code = p[1];
    const char *next = code ? p + 2 : p + 1;
    switch (code) {
    case '%': append(st, "%", 1); break;
    case 'f':
    case 'F':
    case 'u':
    case 'U': expand_document(st, p, doc); break;
    case 'i':
        if (!st->argv->count)
            broken(st, p, "a field code in the program's name");
        else if (st->in_word || (*next && !is_separator(*next)))
            broken(st, p, "%i inside a word");
        else if (doc->icon && *doc->icon) {
            st->err = shell_str_list_add(st->argv, "--icon", -1);
            if (!st->err)
                st->err = shell_str_list_add(st->argv, doc->icon, -1);
        }
        break;
    case 'c':
    case 'k': {
        const char *value = code == 'c' ? doc->name : doc->entry_path;
        st->has_code = true;
        append(st, value ? value : "", value ? strlen(value) : 0);
        break;
    }
    case 'd':
    case 'D':
    case 'n':
    case 'N':
    case 'v':
    case 'm': st->has_code = true; break;
    case 0: broken(st, p, "a '%' at the end of the line"); break;
    default: broken(st, p, "an unknown field code"); break;
    }
    return next;
}

/* The message locale's language_territory and language. */
void message_locale(char *full, char *lang, size_t size)
{
    full[0] = lang[0] = 0;
    const char *locale = host_message_locale();
    if (!locale || !strcmp(locale, "C") || !strcmp(locale, "POSIX"))
        return;
    size_t n = strcspn(locale, ".@");
    if (n >= size)
        return;
    memcpy(full, locale, n);
    full[n] = 0;
    size_t l = strcspn(full, "_");
    memcpy(lang, full, l);
    lang[l] = 0;
}

}  // namespace

BOOL shell_desktop_id_valid(const char *id)
{
    size_t len = strlen(id);
    return len > 8 && !strcmp(id + len - 8, ".desktop") && !strchr(id, '/') && id[0] != '.';
}

DWORD shell_desktop_find_in(const char *data_dir, const char *id, char **path)
{
    if (!shell_desktop_id_valid(id))
        return ERROR_FILE_NOT_FOUND;
    char *name = shell_concat(id, nullptr, nullptr, nullptr);
    char *base = shell_concat(data_dir, "/applications", nullptr, nullptr);
    DWORD err = name && base ? find_in(base, name, 0, path) : ERROR_NOT_ENOUGH_MEMORY;
    if (!err && !lies_under(base, *path)) {
        free(*path);
        *path = nullptr;
        err = ERROR_FILE_NOT_FOUND;
    }
    free(base);
    free(name);
    return err;
}

DWORD shell_desktop_find(const struct shell_str_list *data_dirs, const char *id, char **path)
{
    DWORD err = ERROR_FILE_NOT_FOUND;
    for (int i = 0; i < data_dirs->count && err == ERROR_FILE_NOT_FOUND; i++)
        err = shell_desktop_find_in(data_dirs->items[i], id, path);
    return err;
}

DWORD shell_desktop_load(const char *path, struct shell_desktop_entry *entry)
{
    memset(entry, 0, sizeof(*entry));
    DWORD err = shell_keyfile_load(path, &entry->kf);
    if (err)
        return err;
    const struct shell_keyfile *kf = &entry->kf;
    bool has_group = false;
    for (int i = 0; i < kf->count && !has_group; i++)
        has_group = !strcmp(kf->entries[i].group, entry_group);
    entry->path = shell_concat(path, nullptr, nullptr, nullptr);
    if (!has_group || !entry->path) {
        shell_desktop_free(entry);
        return has_group ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_DATA;
    }
    entry->type = shell_keyfile_get(kf, entry_group, "Type");
    entry->exec = shell_keyfile_get(kf, entry_group, "Exec");
    entry->try_exec = shell_keyfile_get(kf, entry_group, "TryExec");
    entry->work_dir = shell_keyfile_get(kf, entry_group, "Path");
    entry->icon = shell_keyfile_get(kf, entry_group, "Icon");
    entry->mime_types = shell_keyfile_get(kf, entry_group, "MimeType");
    entry->hidden = is_true(shell_keyfile_get(kf, entry_group, "Hidden"));
    entry->terminal = is_true(shell_keyfile_get(kf, entry_group, "Terminal"));
    return ERROR_SUCCESS;
}

void shell_desktop_free(struct shell_desktop_entry *entry)
{
    shell_keyfile_free(&entry->kf);
    free(entry->path);
    memset(entry, 0, sizeof(*entry));
}

DWORD shell_desktop_declares(const char *mime_types, struct shell_mime_db *db, const char *type,
                             BOOL *declares)
{
    *declares = FALSE;
    if (!mime_types)
        return ERROR_SUCCESS;
    struct shell_str_list types = {};
    DWORD err = shell_split_list(mime_types, &types);
    for (int i = 0; !err && i < types.count && !*declares; i++)
        *declares = shell_mime_same(db, types.items[i], type);
    shell_str_list_free(&types);
    return err;
}

DWORD shell_exec_expand(const char *exec, const struct shell_exec_document *doc,
                        struct shell_str_list *argv, struct shell_exec_fault *fault)
{
    struct exec_parse st = {};
    st.line = exec;
    st.argv = argv;
    st.fault = fault;
    const char *p = exec;
    while (!st.err) {
        if (!*p || is_separator(*p)) {
            end_word(&st, p);
            if (!*p)
                break;
            p++;
        } else if (*p == '\'' || *p == '"')
            p = parse_quoted(&st, p);
        else if (*p == '\\') {
            /* Outside quotes a backslash makes the next character an
             * ordinary one; before a line feed both go. */
            if (!p[1])
                broken(&st, p, "a backslash at the end of the line");
            else if (p[1] != '\n')
                append(&st, p + 1, 1);
            p += 2;
        } else if (*p == '%')
            p = parse_code(&st, p, doc);
        else
            append(&st, p++, 1);
    }
    free(st.word.text);
    if (!st.err && !argv->count)
        broken(&st, p, "no program");
    if (!st.err && !st.file_codes && (doc->file || doc->url))
        st.err = shell_str_list_add(argv, doc->file ? doc->file : doc->url, -1);
    return st.err;
}

DWORD shell_find_program(const char *name, char **path)
{
    if (!*name)
        return ERROR_FILE_NOT_FOUND;
    if (strchr(name, '/')) {
        if (name[0] != '/' || !is_executable_file(name))
            return ERROR_FILE_NOT_FOUND;
        *path = shell_concat(name, nullptr, nullptr, nullptr);
        return *path ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    }
    /* A bare name is a program of PATH, as every search of the platform finds
     * one; what it finds never depends on the working directory, which is
     * the document's folder. */
    return host_find_program(name, path);
}

DWORD shell_desktop_command(const struct shell_desktop_entry *entry,
                            const struct shell_exec_document *doc, struct shell_str_list *argv,
                            char **program, char **work_dir, enum shell_pass *why,
                            struct shell_exec_fault *fault)
{
    *program = *work_dir = nullptr;
    if (entry->hidden)
        return *why = SHELL_PASS_HIDDEN, ERROR_FILE_NOT_FOUND;
    if (!entry->type || strcmp(entry->type, "Application"))
        return *why = SHELL_PASS_NOT_APPLICATION, ERROR_INVALID_DATA;
    if (!entry->exec || !*entry->exec)
        return *why = SHELL_PASS_NO_EXEC, ERROR_INVALID_DATA;
    DWORD err = ERROR_SUCCESS;
    if (entry->try_exec && *entry->try_exec) {
        char *try_exec = shell_unescape_dup(entry->try_exec), *found = nullptr;
        err = try_exec ? shell_find_program(try_exec, &found) : ERROR_NOT_ENOUGH_MEMORY;
        free(try_exec);
        free(found);
        if (err && !shell_resource_error(err))
            *why = SHELL_PASS_TRY_EXEC_MISSING;
        if (err)
            return err;
    }
    char *exec = shell_unescape_dup(entry->exec);
    if (!exec)
        return ERROR_NOT_ENOUGH_MEMORY;
    err = shell_exec_expand(exec, doc, argv, fault);
    free(exec);
    if (err && !shell_resource_error(err))
        *why = err == ERROR_NOT_SUPPORTED ? SHELL_PASS_NO_URLS : SHELL_PASS_BROKEN_EXEC;
    if (!err) {
        err = shell_find_program(argv->items[0], program);
        if (err && !shell_resource_error(err))
            *why = SHELL_PASS_PROGRAM_MISSING;
    }
    if (!err && entry->work_dir && *entry->work_dir) {
        *work_dir = shell_unescape_dup(entry->work_dir);
        if (!*work_dir)
            err = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (err) {
        free(*program);
        *program = nullptr;
    }
    return err;
}

const char *shell_pass_text(enum shell_pass why)
{
    switch (why) {
    case SHELL_PASS_NOT_INSTALLED: return "not installed";
    case SHELL_PASS_UNREADABLE: return "unreadable or malformed";
    case SHELL_PASS_HIDDEN: return "Hidden";
    case SHELL_PASS_REMOVED: return "removed by a list";
    case SHELL_PASS_NOT_DECLARED: return "its MimeType= no longer declares the type";
    case SHELL_PASS_NOT_APPLICATION: return "not of Type=Application";
    case SHELL_PASS_NO_EXEC: return "no Exec";
    case SHELL_PASS_BROKEN_EXEC: return "broken Exec";
    case SHELL_PASS_NO_URLS: return "takes no URLs";
    case SHELL_PASS_TRY_EXEC_MISSING: return "TryExec not found";
    case SHELL_PASS_PROGRAM_MISSING: return "Exec program not found";
    case SHELL_PASS_NO_TERMINAL: return "Terminal=true without a usable terminal";
    }
    return "?";
}

BOOL shell_desktop_terminal_usable(BOOL window_system, BOOL has_terminal, const char **why)
{
    if (window_system || has_terminal)
        return TRUE;
    return *why = "Terminal=true without a terminal", FALSE;
}

BOOL shell_has_terminal(void)
{
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

DWORD shell_desktop_name(const struct shell_desktop_entry *entry, char **name)
{
    *name = nullptr;
    char full[64], lang[64];
    message_locale(full, lang, sizeof(full));
    const char *value = nullptr;
    const char *const suffixes[] = {full, lang};
    for (const char *suffix : suffixes) {
        if (value || !*suffix)
            continue;
        char *key = shell_concat("Name[", suffix, "]", nullptr);
        if (!key)
            return ERROR_NOT_ENOUGH_MEMORY;
        value = shell_keyfile_get(&entry->kf, entry_group, key);
        free(key);
    }
    if (!value)
        value = shell_keyfile_get(&entry->kf, entry_group, "Name");
    if (value && !(*name = shell_unescape_dup(value)))
        return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_SUCCESS;
}
