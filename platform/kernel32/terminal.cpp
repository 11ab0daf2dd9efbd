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

#include <hosted/console_channel.h>
#include <hosted/elf.h>
#include <hosted/error.h>
#include <hosted/io.h>
#include <hosted/process.h>
#include <hosted/program.h>
#include <hosted/spawn.h>
#include <hosted/terminal.h>
#include <hosted/x11.h>

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <velk/debug.h>

extern char **environ;

VELK_DEFAULT_DEBUG_CHANNEL(process);

extern char **environ;

namespace {

/* How long a terminal may take to start the helper, and the helper to
 * start the program. */
const int start_timeout_ms = 30000;

/* Show states that ask for a minimized window. */
bool is_minimized_show(int show)
{
    const int minimize = 6, show_min_no_active = 7, force_minimize = 11;
    return show == SW_SHOWMINIMIZED || show == minimize || show == show_min_no_active ||
           show == force_minimize;
}

uint64_t now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

/* Window system */

/* How long the X server may take to answer the connection set-up. */
const int x_probe_timeout_ms = 3000;

bool connect_unix(const char *path, bool abstract)
{
    struct sockaddr_un address;
    size_t len = strlen(path);
    socklen_t size;
    int sock, r;

    if (len + (abstract ? 1 : 0) >= sizeof(address.sun_path))
        return false;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + (abstract ? 1 : 0), path, len);
    /* An abstract name is the bytes after the leading NUL, no more. */
    size = abstract ? (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + len)
                    : (socklen_t)sizeof(address);
    if ((sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
        return false;
    do
        r = connect(sock, (struct sockaddr *)&address, size);
    while (r < 0 && errno == EINTR);
    close(sock);
    return r == 0;
}

bool wayland_reachable(const char *name)
{
    char path[PATH_MAX];
    const char *runtime = getenv("XDG_RUNTIME_DIR");

    if (name[0] == '/')
        return connect_unix(name, false);
    if (!runtime || runtime[0] != '/')
        return false;
    if ((size_t)snprintf(path, sizeof(path), "%s/%s", runtime, name) >= sizeof(path))
        return false;
    return connect_unix(path, false);
}

/* Console programs */

bool is_window_library(const char *name)
{
    /* libX11 and its xcb bridge, libxcb itself (its extension libraries
     * come with it), the Wayland client libraries, GTK 2, 3 and 4 and GDK,
     * libadwaita and libhandy, Qt 4, 5 and 6's GUI, widget and Quick
     * libraries, SDL 1.2, 2 and 3, GLFW, SFML's window, EFL's windowing
     * (Elementary, Evas, Ecore's X, Wayland and Evas parts), FLTK,
     * wxWidgets' GTK port, Tk. Not EGL or Vulkan: console programs use them
     * without a window (eglinfo, vulkaninfo). */
    static const char *const prefixes[] = {
        "libX11",
        "libxcb.so",
        "libwayland-client.so",
        "libwayland-egl.so",
        "libwayland-cursor.so",
        "libgtk-",
        "libgdk-",
        "libadwaita-",
        "libhandy-",
        "libQtGui.so",
        "libQt5Gui.so",
        "libQt6Gui.so",
        "libQt5Widgets.so",
        "libQt6Widgets.so",
        "libQt5Quick.so",
        "libQt6Quick.so",
        "libSDL-",
        "libSDL2",
        "libSDL3",
        "libglfw.so",
        "libsfml-window.so",
        "libelementary.so",
        "libevas.so",
        "libecore_evas.so",
        "libecore_x.so",
        "libecore_wl2.so",
        "libfltk",
        "libwx_gtk",
        "libtk8",
    };
    for (const char *prefix : prefixes)
        if (!strncmp(name, prefix, strlen(prefix)))
            return true;
    return false;
}

/* A needed library that opens windows; named on the trace. */
bool needs_window_library(const char *name, void * /*context*/)
{
    if (!is_window_library(name))
        return false;
    TRACE("%s is a windowed program\n", debugstr_a(name));
    return true;
}

/* Terminal emulators
 *
 * Each known terminal with the options it was checked to take: a title as
 * one word that it never reads as an option (an attached "--title=..." or a
 * "-T" that always takes the next word), the options for a maximized and a
 * minimized window where it has them, and the option that ends its own and
 * is followed by the command and its arguments as separate words (or, for
 * a terminal that re-splits what follows, by one string in sh quoting). A
 * state that has no option is asked of the window manager by the console
 * helper once the window is there; a title that cannot be passed is set by
 * the helper with the terminal's title escape. */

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

/* What a new window can be opened on: set once by host_window_system. */
bool x11_usable, wayland_usable;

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
    return (x11_usable && kind->x11) || (wayland_usable && kind->wayland);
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
        if (!named_by_user && !x11_usable) {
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

/* What the helper is asked to do for the window besides the terminal's
 * options. */
struct window_wish {
    int32_t state;  /* CONSOLE_WINDOW_* */
    bool set_title; /* the terminal could not be given the title */
};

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
    else if (state && x11_usable)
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

/* The channel */

struct channel {
    char name[64]; /* "@lanvo-console-" and 32 hex digits */
    int listener;
};

/* An abstract socket of a random name: nothing in the file system, so
 * nothing that another user could move or replace, and nothing left behind
 * however we end. Who connects is checked (same_user), and the helper checks
 * who listens. */
DWORD open_channel(struct channel *ch)
{
    struct sockaddr_un address;
    socklen_t size;
    int err = EADDRINUSE;

    ch->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (ch->listener < 0)
        return host_error_from_errno(errno);
    for (int attempt = 0; attempt < 8 && err == EADDRINUSE; ++attempt) {
        unsigned char random[16];
        size_t got = 0;
        while (got < sizeof(random)) {
            ssize_t n = getrandom(random + got, sizeof(random) - got, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errno;
                break;
            }
            got += (size_t)n;
        }
        if (got < sizeof(random))
            break;
        static const char digits[] = "0123456789abcdef";
        const char prefix[] = "@" CONSOLE_HELPER_NAME "-";
        static_assert(sizeof(prefix) + 2 * sizeof(random) <= sizeof(ch->name));
        char *at = ch->name + sizeof(prefix) - 1;
        memcpy(ch->name, prefix, sizeof(prefix) - 1);
        for (unsigned char byte : random) {
            *at++ = digits[byte >> 4];
            *at++ = digits[byte & 15];
        }
        *at = 0;
        if (!console_channel_address(ch->name, &address, &size)) {
            err = ENAMETOOLONG;
            break;
        }
        err = bind(ch->listener, (struct sockaddr *)&address, size) == 0 ? 0 : errno;
    }
    if (!err && listen(ch->listener, 4) != 0)
        err = errno;
    if (err) {
        close(ch->listener);
        ch->listener = -1;
        return host_error_from_errno(err);
    }
    return ERROR_SUCCESS;
}

void close_channel(struct channel *ch)
{
    if (ch->listener >= 0)
        close(ch->listener);
    ch->listener = -1;
}

bool same_user(int sock)
{
    struct ucred peer;
    socklen_t len = sizeof(peer);
    return getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid();
}

/* Waits for the helper to connect. A terminal that fails ends the wait at
 * once; one that ends well may have handed the window to a server of its
 * own, so then only the deadline ends it. */
/* Whether a line of a terminal's errors says what went wrong. */
bool says_failure(const char *line, size_t len)
{
    static const char *const words[] = {"err", "fail", "cannot", "can't", "unable", "fatal"};
    for (size_t i = 0; i < len; ++i)
        for (const char *w : words) {
            size_t n = strlen(w);
            if (i + n <= len && !strncasecmp(line + i, w, n))
                return true;
        }
    return false;
}

/* The line of what the terminal wrote to its standard error (kept in
 * errors) that tells its failure: the last that speaks of one, else the
 * last of all (many terminals say goodbye after the error). */
void last_error_line(int errors, char *line, size_t size)
{
    char tail[2048];
    struct stat st;
    line[0] = 0;
    if (errors < 0 || fstat(errors, &st) != 0 || st.st_size <= 0)
        return;
    off_t from = st.st_size > (off_t)sizeof(tail) ? st.st_size - (off_t)sizeof(tail) : 0;
    ssize_t n = pread(errors, tail, sizeof(tail), from);
    ssize_t best_start = -1, best_end = -1, last_start = -1, last_end = -1;
    for (ssize_t end = n; end > 0;) {
        while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r' || tail[end - 1] == ' '))
            --end;
        ssize_t start = end;
        while (start > 0 && tail[start - 1] != '\n')
            --start;
        if (end > start) {
            if (last_end < 0) {
                last_start = start;
                last_end = end;
            }
            if (says_failure(tail + start, (size_t)(end - start))) {
                best_start = start;
                best_end = end;
                break;
            }
        }
        end = start;
    }
    if (best_end < 0) {
        best_start = last_start;
        best_end = last_end;
    }
    size_t len = best_end > best_start ? (size_t)(best_end - best_start) : 0;
    if (len >= size)
        len = size - 1;
    if (len)
        memcpy(line, tail + best_start, len);
    line[len] = 0;
}

/* The terminal emulator as started: its process and where its standard
 * error went. */
struct terminal_run {
    HANDLE process;
    const char *path;
    int errors; /* a memory file, or -1 */
};

DWORD accept_helper(struct channel *ch, const struct terminal_run *run, uint64_t deadline,
                    int *sock)
{
    HANDLE terminal = run->process;
    bool terminal_ended = false;
    for (;;) {
        int fd = accept4(ch->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (same_user(fd)) {
                int flags = fcntl(fd, F_GETFL);
                fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                *sock = fd;
                return ERROR_SUCCESS;
            }
            WARN("a connection from another user refused\n");
            close(fd);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            return host_error_from_errno(errno);
        if (!terminal_ended) {
            DWORD code = STILL_ACTIVE;
            if (GetExitCodeProcess(terminal, &code) && code != STILL_ACTIVE) {
                if (code != 0) {
                    char line[256];
                    last_error_line(run->errors, line, sizeof(line));
                    ERR("the terminal ended with status %u before it started the program: %s "
                        "said %s\n",
                        (unsigned)code, debugstr_a(run->path), debugstr_a(line));
                    return ERROR_PROCESS_ABORTED;
                }
                terminal_ended = true;
            }
        }
        uint64_t now = now_ms();
        if (now >= deadline) {
            ERR("the terminal did not start the program within %d seconds\n",
                start_timeout_ms / 1000);
            return ERROR_PROCESS_ABORTED;
        }
        struct pollfd pfd = {ch->listener, POLLIN, 0};
        uint64_t left = deadline - now;
        poll(&pfd, 1, left < 50 ? (int)left : 50);
    }
}

uint64_t signal_bits(const sigset_t *set)
{
    uint64_t bits = 0;
    for (int sig = 1; sig < NSIG && sig <= 64; ++sig)
        if (sigismember(set, sig) == 1)
            bits |= (uint64_t)1 << (sig - 1);
    return bits;
}

/* What a child of ours would have had besides its words: the helper runs
 * the program with exactly this, whoever started the helper. */
void fill_request_header(struct console_request_header *header,
                         const struct host_spawn_request *program)
{
    sigset_t set;
    int nice;

    header->magic = CONSOLE_REQUEST_MAGIC;
    if (!host_nice_of_priority_class(program->priority_class, &nice)) {
        errno = 0;
        nice = getpriority(PRIO_PROCESS, 0);
        if (errno)
            nice = 0;
    }
    header->nice = nice;
    mode_t mask = umask(0);
    umask(mask);
    header->umask = (uint32_t)mask;
    host_inherited_ignored(&set);
    header->ignored = signal_bits(&set);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    header->blocked = signal_bits(&set);
    for (int i = 0; i < CONSOLE_LIMITS && i < RLIM_NLIMITS; ++i) {
        struct rlimit limit;
        if (getrlimit((__rlimit_resource_t)i, &limit) != 0)
            break;
        header->limits[i].cur = limit.rlim_cur;
        header->limits[i].max = limit.rlim_max;
        header->limit_count = (uint32_t)i + 1;
    }
}

/* The request, with the working directory attached as the descriptor cwd. */
DWORD send_request(int sock, const struct host_spawn_request *program, int cwd)
{
    char *const *env = program->envp ? program->envp : environ;
    struct console_request_header header = {};
    size_t length = strlen(program->path) + 1;
    char *block, *p;

    fill_request_header(&header, program);
    for (int i = 0; program->argv[i]; ++i, ++header.argc)
        length += strlen(program->argv[i]) + 1;
    for (int i = 0; env && env[i]; ++i, ++header.envc)
        length += strlen(env[i]) + 1;
    if (length > CONSOLE_REQUEST_MAX)
        return ERROR_FILENAME_EXCED_RANGE;
    header.length = (uint32_t)length;
    if (!(block = (char *)malloc(length)))
        return ERROR_NOT_ENOUGH_MEMORY;
    p = block;
    memcpy(p, program->path, strlen(program->path) + 1);
    p += strlen(program->path) + 1;
    for (int pass = 0; pass < 2; ++pass)
        for (char *const *s = pass ? env : program->argv; s && *s; ++s) {
            size_t n = strlen(*s) + 1;
            memcpy(p, *s, n);
            p += n;
        }
    bool sent = host_send_message(sock, &header, sizeof(header), cwd) == 0 &&
                host_send_all(sock, block, length);
    free(block);
    return sent ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
}

/* One report, waiting up to timeout_ms (-1: without limit). 1 when one
 * came, 0 when none came in time, -1 when the channel closed or broke. */
int read_report(int sock, int timeout_ms, struct console_report *report, int *fd)
{
    size_t got = 0;

    if (fd)
        *fd = -1;
    while (got < sizeof(*report)) {
        struct pollfd pfd = {sock, POLLIN, 0};
        int r = poll(&pfd, 1, got ? -1 : timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        int passed;
        long n = host_receive_message(sock, (char *)report + got, sizeof(*report) - got, &passed);
        if (passed >= 0 && fd && *fd < 0)
            *fd = passed;
        else if (passed >= 0)
            close(passed);
        if (n <= 0)
            return -1;
        got += (size_t)n;
    }
    return 1;
}

/* The helper starts the program by our steps, and its failure reads as
 * ours would; a request that it could not read is the channel's. */
DWORD error_of_failure(const char *path, const struct console_report *report)
{
    struct host_exec_failure failure = {HOST_EXEC_CLONE, report->value};
    if (report->stage == CONSOLE_STAGE_REQUEST)
        return ERROR_PROCESS_ABORTED;
    if (report->stage == CONSOLE_STAGE_DIRECTORY)
        failure.stage = HOST_EXEC_DIRECTORY;
    else if (report->stage == CONSOLE_STAGE_EXEC)
        failure.stage = HOST_EXEC_EXEC;
    return host_exec_failure_error(path, &failure);
}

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

DWORD send_window(int sock, const struct window_wish *wish, const char *title)
{
    size_t len = strlen(title);
    if (len > CONSOLE_REQUEST_MAX)
        len = CONSOLE_REQUEST_MAX;
    struct console_window_header header = {CONSOLE_WINDOW_MAGIC, wish->state,
                                           wish->set_title ? 1u : 0u, (uint32_t)len};
    bool sent = host_send_all(sock, &header, sizeof(header)) && host_send_all(sock, title, len);
    return sent ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
}

void trace_words(const struct word_list *argv)
{
    for (int i = 0; i < argv->count; ++i)
        TRACE("terminal argv[%d] %s\n", i, debugstr_a(argv->items[i]));
}

}  // namespace

bool host_window_library(const char *name)
{
    return is_window_library(name);
}

bool host_window_system(void)
{
    static int known = -1;
    if (known < 0) {
        const char *display = getenv("DISPLAY");
        const char *wayland = getenv("WAYLAND_DISPLAY");
        const char *x_said = "unset";
        if (display && *display) {
            struct host_x11 x;
            enum host_x11_outcome outcome = host_x11_open(display, x_probe_timeout_ms, &x);
            static const char *const said[] = {"accepted", "unreachable", "refused",
                                               "no set-up reply", "not a display name"};
            x_said = said[outcome];
            x11_usable = outcome == HOST_X11_ACCEPTED;
            host_x11_close(&x);
            if (outcome == HOST_X11_REFUSED || outcome == HOST_X11_BROKEN)
                WARN("the X server of DISPLAY %s does not accept us (%s%s%s): no window\n",
                     debugstr_a(display), x_said, x.reason[0] ? ": " : "", x.reason);
        }
        wayland_usable = wayland && *wayland && wayland_reachable(wayland);
        bool reached = x11_usable || wayland_usable;
        TRACE("window system: DISPLAY %s (%s) WAYLAND_DISPLAY %s (%s): %s\n", debugstr_a(display),
              x_said, debugstr_a(wayland),
              !wayland || !*wayland ? "unset"
              : wayland_usable      ? "reachable"
                                    : "unreachable",
              reached ? "reachable" : "none");
        known = reached;
    }
    return known == 1;
}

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

namespace {

/* shell32's, registered as the process starts: kernel32 does not read the
 * desktop's entries itself. */
bool (*desktop_rule)(const char *path);

}  // namespace

void host_set_desktop_rule(bool (*starts_without_terminal)(const char *path))
{
    __atomic_store_n(&desktop_rule, starts_without_terminal, __ATOMIC_RELEASE);
}

bool host_console_program(const char *path)
{
    bool (*starts_without_terminal)(const char *path) =
        __atomic_load_n(&desktop_rule, __ATOMIC_ACQUIRE);
    unsigned char head[sizeof(Elf64_Ehdr)];
    struct host_elf elf;
    bool console = false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return false;
    ssize_t n = pread(fd, head, sizeof(head), 0);
    if (n >= 2 && head[0] == '#' && head[1] == '!')
        console = true;
    else if (n > 0 && host_elf_identify(fd, head, (size_t)n, &elf) && elf.complete)
        console = !host_elf_any_needed(&elf, needs_window_library, nullptr);
    close(fd);
    /* What the desktop starts without a terminal opens windows of its own;
     * only worth asking where a window could open. */
    if (console && host_window_system() && starts_without_terminal && starts_without_terminal(path))
        console = false;
    return console;
}

DWORD host_terminal_spawn(const struct host_terminal_request *req, HANDLE *process, HANDLE *thread,
                          DWORD *pid, bool *started)
{
    const struct terminal_kind *kind;
    struct word_list argv = {};
    struct channel ch;
    struct host_spawn_request spawn = {};
    struct console_report report;
    HANDLE terminal = nullptr;
    DWORD terminal_pid = 0, error;
    int sock = -1, pidfd = -1, cwd;
    char *terminal_path, *helper;
    uint64_t deadline = now_ms() + start_timeout_ms;

    *started = false;
    if (!(terminal_path = choose_terminal(&kind))) {
        WARN("no terminal emulator found: the program shares this terminal\n");
        return ERROR_SUCCESS;
    }
    if (!(helper = find_helper())) {
        WARN("no " CONSOLE_HELPER_NAME " beside the program: it shares this terminal\n");
        free(terminal_path);
        return ERROR_SUCCESS;
    }
    *started = true;
    TRACE("terminal %s (%s)\n", debugstr_a(terminal_path), kind->name ? kind->name : "unknown");
    /* What the host could not execute is refused before a window opens, as
     * it would be without one. */
    if (!fits_exec(req->program->argv, req->program->envp)) {
        free(terminal_path);
        free(helper);
        return ERROR_FILENAME_EXCED_RANGE;
    }
    /* The directory is ours to name: the helper enters it by descriptor,
     * whatever its own folder or view of the file system. */
    cwd = open(req->program->cwd ? req->program->cwd : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cwd < 0)
        error = req->program->cwd ? ERROR_DIRECTORY : host_error_from_errno(errno);
    else
        error = open_channel(&ch);
    if (error) {
        if (cwd >= 0)
            close(cwd);
        free(terminal_path);
        free(helper);
        return error;
    }
    const char *title = req->title ? req->title : req->program->path;
    struct window_wish wish;
    build_terminal_argv(&argv, terminal_path, kind, title, req->show, helper, ch.name, &wish);
    struct terminal_run run = {nullptr, terminal_path, -1};
    if (argv.failed)
        error = ERROR_NOT_ENOUGH_MEMORY;
    else if (!fits_exec(argv.items, nullptr))
        error = ERROR_FILENAME_EXCED_RANGE;
    else {
        if (TRACE_ON(process))
            trace_words(&argv);
        spawn.path = terminal_path;
        spawn.argv = argv.items;
        /* The window is a console of its own: the terminal holds none of
         * our streams, so whoever reads our output sees its end when we
         * end, as with a program given a new console elsewhere. Its errors
         * are kept in memory for the report of a terminal that fails. */
        spawn.null_stdio = true;
        run.errors = (int)syscall(SYS_memfd_create, "lanvo-terminal-errors",
                                  MFD_CLOEXEC | MFD_ALLOW_SEALING);
        spawn.error_fd = run.errors;
        error = host_spawn(&spawn, &terminal, nullptr, &terminal_pid);
        if (error) {
            ERR("the terminal %s could not be started (error %u)\n", debugstr_a(terminal_path),
                (unsigned)error);
            error = ERROR_PROCESS_ABORTED;
        }
    }
    run.process = terminal;
    if (!error)
        error = accept_helper(&ch, &run, deadline, &sock);
    /* Nobody else may connect once the helper has. */
    close_channel(&ch);
    if (run.errors >= 0) {
        /* What the terminal writes from now on is not ours to keep. */
        fcntl(run.errors, F_ADD_SEALS, F_SEAL_GROW);
        close(run.errors);
    }
    if (!error)
        error = send_request(sock, req->program, cwd);
    close(cwd);
    if (!error)
        error = send_window(sock, &wish, title);
    if (!error) {
        uint64_t now = now_ms();
        int left = now < deadline ? (int)(deadline - now) : 0;
        int got = read_report(sock, left, &report, &pidfd);
        if (got <= 0) {
            ERR("the console helper in the terminal did not report the program's start\n");
            error = ERROR_PROCESS_ABORTED;
        } else if (report.type == CONSOLE_REPORT_FAILED)
            error = error_of_failure(req->program->path, &report);
        else if (report.type != CONSOLE_REPORT_STARTED || report.value <= 0)
            error = ERROR_PROCESS_ABORTED;
    }
    if (!error) {
        TRACE("console helper in terminal pid %u: program pid %d\n", (unsigned)terminal_pid,
              (int)report.value);
        if (pidfd < 0)
            WARN("no pidfd for process %d\n", (int)report.value);
        error = host_process_adopt((pid_t)report.value, pidfd, sock, terminal, process, thread);
        if (!error) {
            sock = pidfd = -1;
            terminal = nullptr;
            if (pid)
                *pid = (DWORD)report.value;
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    if (sock >= 0)
        close(sock);
    if (terminal)
        CloseHandle(terminal);
    free_words(&argv);
    free(terminal_path);
    free(helper);
    return error;
}

DWORD host_terminal_status(int report, int timeout_ms, bool *ended, DWORD *code)
{
    struct console_report message;

    *ended = false;
    for (;;) {
        int got = read_report(report, timeout_ms, &message, nullptr);
        if (got == 0)
            return ERROR_SUCCESS;
        if (got < 0) {
            ERR("the terminal window closed before the program's exit status was reported\n");
            return ERROR_PROCESS_ABORTED;
        }
        if (message.type == CONSOLE_REPORT_EXITED) {
            *ended = true;
            *code = (DWORD)message.value;
            return ERROR_SUCCESS;
        }
    }
}
