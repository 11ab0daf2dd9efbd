/* Programs that the desktop starts without a terminal: an installed desktop
 * entry with Terminal=false whose Exec or TryExec names the file says that
 * the program opens windows of its own, whatever its ELF header shows (a
 * shell script that starts a window program, a program that loads its
 * window library at run time). */

#include <hosted/shell_desktop.h>
#include <hosted/shell_xdg.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(shell);

namespace {

/* Enough for every desktop a user has, bounded against a runaway folder. */
const int max_entries_read = 4096;

struct search {
    dev_t dev;
    ino_t ino;
    const char *names[2]; /* the file's own base name and its target's */
    int read;
};

bool same_file(const struct search *s, const char *name)
{
    char *path = nullptr;
    struct stat st;
    bool same = name && *name && shell_find_program(name, &path) == ERROR_SUCCESS &&
                stat(path, &st) == 0 && st.st_dev == s->dev && st.st_ino == s->ino;
    free(path);
    return same;
}

/* Whether the entry at path starts the file without a terminal. */
bool entry_names_file(struct search *s, const char *path)
{
    char *text = nullptr;
    size_t size = 0;
    bool names = false;
    if (shell_read_file(path, &text, &size) != ERROR_SUCCESS)
        return false;
    /* Only an entry whose text holds one of the file's names can name it. */
    bool candidate = false;
    for (const char *name : s->names)
        candidate = candidate || (name && strstr(text, name));
    free(text);
    if (!candidate)
        return false;
    struct shell_desktop_entry entry = {};
    if (shell_desktop_load(path, &entry) != ERROR_SUCCESS)
        return false;
    if (!entry.terminal && !entry.hidden && entry.type && !strcmp(entry.type, "Application")) {
        char *exec = entry.exec ? shell_unescape_dup(entry.exec) : nullptr;
        struct shell_exec_document doc = {};
        struct shell_str_list argv = {};
        /* "sh -c ...", "env X=1 app", "python3 app.py": an interpreter or a
         * wrapper that the entry runs something else with is not the
         * windowed program; the entry is about the file only when all it
         * adds to it are long options and the document. */
        bool about_it = exec && shell_exec_expand(exec, &doc, &argv, nullptr) == ERROR_SUCCESS &&
                        argv.count > 0;
        for (int i = 1; about_it && i < argv.count; ++i)
            about_it = !strncmp(argv.items[i], "--", 2) && argv.items[i][2];
        if (about_it)
            names = same_file(s, argv.items[0]);
        if (about_it && !names && entry.try_exec && *entry.try_exec) {
            char *try_exec = shell_unescape_dup(entry.try_exec);
            names = same_file(s, try_exec);
            free(try_exec);
        }
        shell_str_list_free(&argv);
        free(exec);
    }
    if (names)
        TRACE("%s starts %s without a terminal: a windowed program\n", debugstr_a(path),
              debugstr_a(s->names[0]));
    shell_desktop_free(&entry);
    return names;
}

bool scan(struct search *s, const char *dir, int depth)
{
    DIR *d = opendir(dir);
    bool found = false;
    if (!d)
        return false;
    while (!found && s->read < max_entries_read) {
        struct dirent *e = readdir(d);
        if (!e)
            break;
        if (e->d_name[0] == '.')
            continue;
        char *path = shell_concat(dir, "/", e->d_name, nullptr);
        if (!path)
            break;
        size_t len = strlen(e->d_name);
        struct stat st;
        if (len > 8 && !strcmp(e->d_name + len - 8, ".desktop")) {
            ++s->read;
            found = entry_names_file(s, path);
        } else if (depth < SHELL_DESKTOP_MAX_DEPTH && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
            found = scan(s, path, depth + 1);
        free(path);
    }
    closedir(d);
    return found;
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

bool shell_desktop_starts_without_terminal(const char *path)
{
    struct search s = {};
    struct stat st;
    struct shell_str_list dirs = {};
    bool found = false;

    if (stat(path, &st) != 0)
        return false;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    char *target = realpath(path, nullptr);
    s.names[0] = base_name(path);
    s.names[1] = target && strcmp(base_name(target), s.names[0]) ? base_name(target) : nullptr;
    if (shell_xdg_dirs(SHELL_XDG_DATA, &dirs) == ERROR_SUCCESS)
        for (int i = 0; i < dirs.count && !found; ++i) {
            char *apps = shell_concat(dirs.items[i], "/applications", nullptr, nullptr);
            found = apps && scan(&s, apps, 0);
            free(apps);
        }
    shell_str_list_free(&dirs);
    free(target);
    return found;
}
