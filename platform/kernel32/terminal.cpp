/* New consoles on a desktop: a console program that asks for a console of
 * its own runs in a new terminal window.
 *
 * The terminal is Debian's x-terminal-emulator, resolved to the program it
 * names, else the first known one along PATH; each known one gets its own
 * options for the title, the initial state and the command, and any other
 * the Debian policy's "-T title -e command". The command is the platform's
 * console helper and the name of an abstract socket: the helper connects,
 * receives the program to start with everything a child of ours would
 * have had (environment, working directory, nice value, umask, signals,
 * limits), starts it and reports its pid (with a pidfd) and, at the end,
 * its exit status (see hosted/console_channel.h). The program's process
 * record waits on that channel; the terminal emulator itself is only our
 * child.
 *
 * Trace lines on the process channel:
 *   terminal "/usr/bin/xterm" (xterm)          the emulator chosen, and as what
 *   terminal argv[N] "..."                     each word it is started with
 *   terminal "/path/x" (unknown): show state N not applied
 *   console helper pid N program pid M         what the helper reported */

#include "terminal_window.h"

#include <hosted/console_channel.h>
#include <hosted/error.h>
#include <hosted/io.h>
#include <hosted/process.h>
#include <hosted/program.h>
#include <hosted/spawn.h>
#include <hosted/terminal.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(process);

extern char **environ;

using namespace terminal;

namespace {

/* Show states that ask for a minimized window. */
bool is_minimized_show(int show)
{
    const int minimize = 6, show_min_no_active = 7, force_minimize = 11;
    return show == SW_SHOWMINIMIZED || show == minimize || show == show_min_no_active ||
           show == force_minimize;
}

struct terminal_kind {
    const char *name;
    const char *title[2]; /* "%s" stands for the title; none: set by the helper */
    const char *maximized[2];
    const char *minimized[2];
    const char *command;   /* the option before the command, or null */
    bool command_string;   /* the command as one sh-quoted string */
    bool title_not_dashes; /* a title of exactly "--" is dropped by its parser */
    bool x11, wayland;     /* the window systems it speaks natively */
};

const struct terminal_kind known_terminals[] = {
    {"xterm", {"-T", "%s"}, {"-maximized"}, {"-iconic"}, "-e", false, false, true, false},
    /* Debian's xterm in the locale's encoding, in UTF-8 and in KOI8-R */
    {"lxterm", {"-T", "%s"}, {"-maximized"}, {"-iconic"}, "-e", false, false, true, false},
    {"uxterm", {"-T", "%s"}, {"-maximized"}, {"-iconic"}, "-e", false, false, true, false},
    {"koi8rxterm", {"-T", "%s"}, {"-maximized"}, {"-iconic"}, "-e", false, false, true, false},
    {"gnome-terminal", {"--title=%s"}, {"--maximize"}, {}, "--", false, false, true, true},
    {"konsole", {"-p", "tabtitle=%s"}, {}, {}, "-e", false, false, true, true},
    {"xfce4-terminal",
     {"--title=%s"},
     {"--maximize"},
     {"--minimize"},
     "-x",
     false,
     false,
     true,
     true},
    {"mate-terminal", {"--title=%s"}, {"--maximize"}, {}, "-x", false, false, true, true},
    {"lxterminal", {"--title=%s"}, {}, {}, "-e", false, false, true, true},
    {"qterminal", {}, {}, {}, "-e", false, false, true, false},
    {"terminator", {"--title=%s"}, {"--maximize"}, {}, "-x", false, true, true, true},
    /* tilix's -x drops empty words; its -e takes one string */
    {"tilix", {"--title=%s"}, {"--maximize"}, {"--minimize"}, "-e", true, false, true, true},
    /* sakura re-splits the words after -e and -x */
    {"sakura", {"--title=%s"}, {"--maximize"}, {}, "-x", true, false, true, true},
    {"terminology", {"--title=%s"}, {"--maximized"}, {"--iconic"}, "-e", false, false, true, true},
    {"urxvt", {"-T", "%s"}, {}, {"-iconic"}, "-e", false, false, true, false},
    {"rxvt-unicode", {"-T", "%s"}, {}, {"-iconic"}, "-e", false, false, true, false},
    {"st", {"-t", "%s"}, {}, {}, "-e", false, false, true, false},
    {"stterm", {"-t", "%s"}, {}, {}, "-e", false, false, true, false},
    {"kitty",
     {"--title=%s"},
     {"--start-as=maximized"},
     {"--start-as=minimized"},
     nullptr,
     false,
     false,
     true,
     true},
    {"alacritty",
     {"--title=%s"},
     {"-o", "window.startup_mode=Maximized"},
     {},
     "-e",
     false,
     false,
     true,
     true},
    {"foot", {"--title=%s"}, {"--maximized"}, {}, nullptr, false, false, false, true},
    {"cool-retro-term", {}, {}, {}, "-e", false, false, true, false},
};

/* The Debian policy's options, for any other terminal. */
const struct terminal_kind policy_terminal = {nullptr, {"-T", "%s"}, {},   {},  "-e",
                                              false,   false,        true, true};


bool is_executable_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

/* name along PATH, found as any program is; a name with a slash as it is. */
char *find_along_path(const char *name)
{
    char *path = nullptr;
    if (strchr(name, '/'))
        return strdup(name);
    return host_find_program(name, &path) == ERROR_SUCCESS ? path : nullptr;
}

const struct terminal_kind *kind_named(const char *name)
{
    for (const auto& kind : known_terminals)
        if (!strcmp(kind.name, name))
            return &kind;
    return nullptr;
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* A link (an x-terminal-emulator alternative, a $TERMINAL) to a known
 * terminal is that terminal, run as itself: terminator, for one, takes the
 * policy's options only when called as x-terminal-emulator. A Debian
 * wrapper ("gnome-terminal.wrapper") translates the policy's options for the
 * program beside it, which is run instead with its own. A link to anything
 * else is run by its own name. */
char *resolve_terminal(char *link, const struct terminal_kind **kind)
{
    *kind = kind_named(base_name(link));
    if (*kind)
        return link;
    char *target = realpath(link, nullptr);
    if (!target)
        return link;
    const char *base = base_name(target);
    size_t base_len = strlen(base);
    const char suffix[] = ".wrapper";
    if ((*kind = kind_named(base))) {
        free(link);
        return target;
    }
    if (base_len > sizeof(suffix) - 1 && !strcmp(base + base_len - (sizeof(suffix) - 1), suffix)) {
        target[strlen(target) - (sizeof(suffix) - 1)] = 0;
        const struct terminal_kind *inner = kind_named(base_name(target));
        if (inner && is_executable_file(target)) {
            free(link);
            *kind = inner;
            return target;
        }
    }
    free(target);
    return link;
}

/* Whether a terminal of kind can open a window on what is there. */
bool speaks_window_system(const struct terminal_kind *kind)
{
    return (x11_usable() && kind->x11) || (wayland_usable() && kind->wayland);
}

/* One candidate: found, executable, and able to open a window here; an
 * unknown one only when asked for by name or when X is there. */
char *try_terminal(const char *name, bool named_by_user, const struct terminal_kind **kind)
{
    char *path = find_along_path(name);
    if (!path)
        return nullptr;
    path = resolve_terminal(path, kind);
    if (!is_executable_file(path)) {
        WARN("terminal %s (from %s) cannot be executed: passed over\n", debugstr_a(path),
             debugstr_a(name));
        free(path);
        return nullptr;
    }
    if (!*kind) {
        *kind = &policy_terminal;
        if (!named_by_user && !x11_usable()) {
            TRACE("terminal %s passed over: not known to speak Wayland\n", debugstr_a(path));
            free(path);
            return nullptr;
        }
    } else if (!named_by_user && !speaks_window_system(*kind)) {
        TRACE("terminal %s (%s) passed over: it cannot open a window on this display\n",
              debugstr_a(path), (*kind)->name);
        free(path);
        return nullptr;
    }
    return path;
}

/* $TERMINAL when set, as i3-sensible-terminal prefers it; then Debian's
 * x-terminal-emulator; then the first known terminal along PATH that speaks
 * the window system there is. */
char *choose_terminal(const struct terminal_kind **kind)
{
    const char *chosen = getenv("TERMINAL");
    char *path;
    *kind = nullptr;
    if (chosen && *chosen && (path = try_terminal(chosen, true, kind)))
        return path;
    if ((path = try_terminal("x-terminal-emulator", false, kind)))
        return path;
    for (const auto& known : known_terminals)
        if (speaks_window_system(&known) && (path = find_along_path(known.name))) {
            if (is_executable_file(path)) {
                *kind = &known;
                return path;
            }
            free(path);
        }
    return nullptr;
}

/* The helper is installed beside lanvo, or in the package's libexec
 * folder next to its bin folder. */
char *find_helper(void)
{
    static const char *const places[] = {"/" CONSOLE_HELPER_NAME,
                                         "/../libexec/lanvo/" CONSOLE_HELPER_NAME};
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    char *slash;

    if (n <= 0)
        return nullptr;
    self[n] = 0;
    if (!(slash = strrchr(self, '/')))
        return nullptr;
    *slash = 0;
    for (const char *place : places) {
        size_t size = strlen(self) + strlen(place) + 1;
        char *candidate = (char *)malloc(size);
        if (!candidate)
            return nullptr;
        snprintf(candidate, size, "%s%s", self, place);
        if (is_executable_file(candidate))
            return candidate;
        free(candidate);
    }
    return nullptr;
}

/* Argument vectors */

struct word_list {
    char **items;
    int count, capacity;
    bool failed;
};

void add_word(struct word_list *list, const char *format, const char *value)
{
    char *word;
    if (list->failed)
        return;
    if (list->count + 2 > list->capacity) {
        int capacity = list->capacity ? list->capacity * 2 : 16;
        char **items = (char **)realloc(list->items, (size_t)capacity * sizeof(char *));
        if (!items) {
            list->failed = true;
            return;
        }
        list->items = items;
        list->capacity = capacity;
    }
    const char *mark = value ? strstr(format, "%s") : nullptr;
    if (mark) {
        size_t before = (size_t)(mark - format), vlen = strlen(value), after = strlen(mark + 2);
        word = (char *)malloc(before + vlen + after + 1);
        if (word) {
            memcpy(word, format, before);
            memcpy(word + before, value, vlen);
            memcpy(word + before + vlen, mark + 2, after + 1);
        }
    } else
        word = strdup(format);
    if (!word) {
        list->failed = true;
        return;
    }
    list->items[list->count++] = word;
    list->items[list->count] = nullptr;
}

void free_words(struct word_list *list)
{
    for (int i = 0; i < list->count; ++i)
        free(list->items[i]);
    free(list->items);
}

void add_option(struct word_list *list, const char *const option[2], const char *value)
{
    for (int i = 0; i < 2 && option[i]; ++i)
        add_word(list, option[i], value);
}

/* One word for sh: in single quotes, each quote as '\''. */
char *sh_quoted(const char *word)
{
    size_t n = 2;
    for (const char *p = word; *p; ++p)
        n += *p == '\'' ? 4 : 1;
    char *out = (char *)malloc(n + 1), *o = out;
    if (!out)
        return nullptr;
    *o++ = '\'';
    for (const char *p = word; *p; ++p) {
        if (*p == '\'') {
            memcpy(o, "'\\''", 4);
            o += 4;
        } else
            *o++ = *p;
    }
    *o++ = '\'';
    *o = 0;
    return out;
}

void build_terminal_argv(struct word_list *argv, const char *terminal,
                         const struct terminal_kind *kind, const char *title, int show,
                         const char *helper, const char *channel, struct window_wish *wish)
{
    const char *const *state = nullptr;
    const char *kind_name = kind->name ? kind->name : "unknown";

    add_word(argv, terminal, nullptr);
    wish->set_title = !kind->title[0] || (kind->title_not_dashes && !strcmp(title, "--"));
    if (!wish->set_title)
        add_option(argv, kind->title, title);
    wish->state = CONSOLE_WINDOW_NORMAL;
    if (is_minimized_show(show)) {
        state = kind->minimized;
        wish->state = CONSOLE_WINDOW_MINIMIZED;
    } else if (show == SW_SHOWMAXIMIZED) {
        state = kind->maximized;
        wish->state = CONSOLE_WINDOW_MAXIMIZED;
    }
    if (state && state[0])
        add_option(argv, state, nullptr);
    else if (state && x11_usable())
        TRACE("terminal %s (%s): show state %d asked of the window manager\n", debugstr_a(terminal),
              kind_name, show);
    else if (state)
        TRACE("terminal %s (%s): show state %d not applied\n", debugstr_a(terminal), kind_name,
              show);
    if (wish->set_title)
        TRACE("terminal %s (%s): the title set by the helper\n", debugstr_a(terminal), kind_name);
    if (kind->command)
        add_word(argv, kind->command, nullptr);
    if (kind->command_string) {
        char *h = sh_quoted(helper), *s = sh_quoted(channel);
        char *line = h && s ? (char *)malloc(strlen(h) + 1 + strlen(s) + 1) : nullptr;
        if (line) {
            sprintf(line, "%s %s", h, s);
            add_word(argv, line, nullptr);
        } else
            argv->failed = true;
        free(line);
        free(h);
        free(s);
    } else {
        add_word(argv, helper, nullptr);
        add_word(argv, channel, nullptr);
    }
}

/* Starting a program in a new window */

/* Whether execve could take argv with our environment: no string longer
 * than the kernel's limit for one, and all of them within ARG_MAX. */
bool fits_exec(char *const *argv, char *const *env)
{
    const size_t one_max = 32 * 4096; /* MAX_ARG_STRLEN */
    long arg_max = sysconf(_SC_ARG_MAX);
    size_t total = 0;
    char *const *lists[] = {argv, env ? env : environ};
    for (char *const *list : lists)
        for (int i = 0; list && list[i]; ++i) {
            size_t n = strlen(list[i]) + 1;
            if (n > one_max)
                return false;
            total += n + sizeof(char *);
        }
    return arg_max <= 0 || total <= (size_t)arg_max;
}

void trace_words(const struct word_list *argv)
{
    for (int i = 0; i < argv->count; ++i)
        TRACE("terminal argv[%d] %s\n", i, debugstr_a(argv->items[i]));
}

/* A window being opened for a program: what it holds until the program's
 * process record takes the channel, the pidfd and the terminal over. */
struct window_start {
    const struct host_terminal_request *req;
    const char *title;
    const struct terminal_kind *kind;
    char *terminal_path, *helper;
    struct word_list argv;
    struct window_wish wish;
    struct channel ch;
    struct terminal_run run;
    DWORD terminal_pid;
    int cwd, sock, pidfd;
    pid_t program; /* as the helper reported it */
    long long deadline;
};

void init_window_start(struct window_start *s, const struct host_terminal_request *req)
{
    memset(s, 0, sizeof(*s));
    s->req = req;
    s->title = req->title ? req->title : req->program->path;
    s->ch.listener = s->run.errors = s->cwd = s->sock = s->pidfd = -1;
    s->deadline = host_now_ms() + start_timeout_ms;
}

/* What the terminal writes once the helper has connected is not ours to
 * keep. */
void keep_terminal_errors(struct terminal_run *run)
{
    if (run->errors < 0)
        return;
    fcntl(run->errors, F_ADD_SEALS, F_SEAL_GROW);
    close(run->errors);
    run->errors = -1;
}

void end_window_start(struct window_start *s)
{
    close_channel(&s->ch);
    keep_terminal_errors(&s->run);
    if (s->cwd >= 0)
        close(s->cwd);
    if (s->pidfd >= 0)
        close(s->pidfd);
    if (s->sock >= 0)
        close(s->sock);
    if (s->run.process)
        CloseHandle(s->run.process);
    free_words(&s->argv);
    free(s->terminal_path);
    free(s->helper);
}

/* The directory is ours to name: the helper enters it by descriptor,
 * whatever its own folder or view of the file system. */
DWORD open_directory(struct window_start *s)
{
    const char *cwd = s->req->program->cwd;
    s->cwd = open(cwd ? cwd : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (s->cwd < 0)
        return cwd ? ERROR_DIRECTORY : host_error_from_errno(errno);
    return ERROR_SUCCESS;
}

/* The terminal, told to run the helper with the channel's name. */
DWORD start_terminal(struct window_start *s)
{
    struct host_spawn_request spawn = {};

    build_terminal_argv(&s->argv, s->terminal_path, s->kind, s->title, s->req->show, s->helper,
                        s->ch.name, &s->wish);
    s->run.path = s->terminal_path;
    if (s->argv.failed)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!fits_exec(s->argv.items, nullptr))
        return ERROR_FILENAME_EXCED_RANGE;
    if (TRACE_ON(process))
        trace_words(&s->argv);
    spawn.path = s->terminal_path;
    spawn.argv = s->argv.items;
    /* The window is a console of its own: the terminal holds none of our
     * streams, so whoever reads our output sees its end when we end, as
     * with a program given a new console elsewhere. Its errors are kept in
     * memory for the report of a terminal that fails. */
    spawn.null_stdio = true;
    s->run.errors =
        (int)syscall(SYS_memfd_create, "lanvo-terminal-errors", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    spawn.error_fd = s->run.errors;
    DWORD error = host_spawn(&spawn, &s->run.process, nullptr, &s->terminal_pid);
    if (error) {
        ERR("the terminal %s could not be started (error %u)\n", debugstr_a(s->terminal_path),
            (unsigned)error);
        return ERROR_PROCESS_ABORTED;
    }
    return ERROR_SUCCESS;
}

/* A terminal that fails before it has started the helper is started once
 * more, on the same channel, within the same deadline: no program has run,
 * and a failure at start may be the terminal's passing one (terminator looks
 * at every process of the machine as it starts and dies when one of them
 * ends under its eyes). One that fails again fails the start. */
DWORD restart_terminal(struct window_start *s)
{
    if (s->run.errors >= 0)
        close(s->run.errors);
    s->run.errors = -1;
    CloseHandle(s->run.process);
    s->run.process = nullptr;
    free_words(&s->argv);
    memset(&s->argv, 0, sizeof(s->argv));
    s->run.failed = false;
    s->run.last_try = true;
    return start_terminal(s);
}

/* Nobody else may connect once the helper has. */
DWORD connect_helper(struct window_start *s)
{
    DWORD error = accept_helper(&s->ch, &s->run, s->deadline, &s->sock);
    if (error && s->run.failed && !s->run.last_try && !(error = restart_terminal(s)))
        error = accept_helper(&s->ch, &s->run, s->deadline, &s->sock);
    close_channel(&s->ch);
    keep_terminal_errors(&s->run);
    return error;
}

DWORD hand_over_program(struct window_start *s)
{
    DWORD error = send_request(s->sock, s->req->program, s->cwd);
    close(s->cwd);
    s->cwd = -1;
    return error ? error : send_window(s->sock, &s->wish, s->title);
}

/* The program's process record takes the channel, its pidfd and the
 * terminal over. */
DWORD adopt_program(struct window_start *s, HANDLE *process, HANDLE *thread, DWORD *pid)
{
    pid_t program = s->program;
    TRACE("console helper in terminal pid %u: program pid %d\n", (unsigned)s->terminal_pid,
          (int)program);
    if (s->pidfd < 0)
        WARN("no pidfd for process %d\n", (int)program);
    DWORD error = host_process_adopt(program, s->pidfd, s->sock, s->run.process, process, thread);
    if (error)
        return error;
    s->sock = s->pidfd = -1;
    s->run.process = nullptr;
    if (pid)
        *pid = (DWORD)program;
    return ERROR_SUCCESS;
}

DWORD check_program(struct window_start *s)
{
    /* What the host could not execute is refused before a window opens, as
     * it would be without one. */
    const struct host_spawn_request *program = s->req->program;
    return fits_exec(program->argv, program->envp) ? ERROR_SUCCESS : ERROR_FILENAME_EXCED_RANGE;
}

DWORD listen_for_helper(struct window_start *s)
{
    return open_channel(&s->ch);
}

DWORD await_program(struct window_start *s)
{
    return await_start(s->sock, s->req->program->path, s->deadline, &s->program, &s->pidfd);
}

/* The steps to a program running in a new window, each of which can fail
 * the start; whatever they hold is let go by end_window_start. */
typedef DWORD window_step(struct window_start *s);
window_step *const window_steps[] = {
    check_program,  open_directory,    listen_for_helper, start_terminal,
    connect_helper, hand_over_program, await_program,
};

DWORD open_window(struct window_start *s, HANDLE *process, HANDLE *thread, DWORD *pid)
{
    for (auto step : window_steps) {
        DWORD error = step(s);
        if (error)
            return error;
    }
    return adopt_program(s, process, thread, pid);
}

}  // namespace

bool host_terminal_windows(void)
{
    static int known = -1;
    if (known < 0) {
        const struct terminal_kind *kind;
        char *terminal = nullptr, *helper = nullptr;
        known =
            host_window_system() && (terminal = choose_terminal(&kind)) && (helper = find_helper());
        if (host_window_system() && !terminal)
            WARN("no terminal emulator found: new consoles share this terminal\n");
        else if (host_window_system() && !helper)
            WARN("no " CONSOLE_HELPER_NAME " beside the program: new consoles share this "
                 "terminal\n");
        free(terminal);
        free(helper);
    }
    return known == 1;
}

bool host_console_is_our_terminal(void)
{
    return !host_terminal_windows() && isatty(STDIN_FILENO);
}

DWORD host_terminal_spawn(const struct host_terminal_request *req, HANDLE *process, HANDLE *thread,
                          DWORD *pid, bool *started)
{
    struct window_start s;
    DWORD error;

    *started = false;
    init_window_start(&s, req);
    if (!(s.terminal_path = choose_terminal(&s.kind)))
        WARN("no terminal emulator found: the program shares this terminal\n");
    else if (!(s.helper = find_helper()))
        WARN("no " CONSOLE_HELPER_NAME " beside the program: it shares this terminal\n");
    else {
        *started = true;
        TRACE("terminal %s (%s)\n", debugstr_a(s.terminal_path),
              s.kind->name ? s.kind->name : "unknown");
    }
    error = *started ? open_window(&s, process, thread, pid) : ERROR_SUCCESS;
    end_window_start(&s);
    return error;
}
