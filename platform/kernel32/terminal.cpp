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
#include <hosted/error.h>
#include <hosted/process.h>
#include <hosted/program.h>
#include <hosted/spawn.h>
#include <hosted/terminal.h>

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
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <velk/debug.h>

extern char **environ;

VELK_DEFAULT_DEBUG_CHANNEL(process);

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

bool connect_tcp(const char *host, int port)
{
    struct addrinfo hints, *list = nullptr;
    char service[16];
    bool reached = false;

    memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    snprintf(service, sizeof(service), "%d", port);
    if (getaddrinfo(host, service, &hints, &list) != 0)
        return false;
    for (struct addrinfo *a = list; a && !reached; a = a->ai_next) {
        int sock =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (sock < 0)
            continue;
        if (connect(sock, a->ai_addr, a->ai_addrlen) == 0)
            reached = true;
        else if (errno == EINPROGRESS) {
            struct pollfd pfd = {sock, POLLOUT, 0};
            int error = 0;
            socklen_t len = sizeof(error);
            reached = poll(&pfd, 1, 1000) == 1 &&
                      getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
        close(sock);
    }
    freeaddrinfo(list);
    return reached;
}

/* DISPLAY is [host]:N[.S]; without a host, or with "unix", the server's
 * local socket (abstract first, as X clients try it); a path before the
 * colon is the socket itself. */
bool x_display_reachable(const char *display)
{
    char host[256], path[128];
    const char *colon = strrchr(display, ':');
    size_t host_len;
    int number;

    if (!colon || colon[1] < '0' || colon[1] > '9')
        return false;
    host_len = (size_t)(colon - display);
    if (host_len >= sizeof(host))
        return false;
    memcpy(host, display, host_len);
    host[host_len] = 0;
    number = atoi(colon + 1);
    if (host[0] == '/')
        return connect_unix(host, false);
    if (!host[0] || !strcmp(host, "unix")) {
        snprintf(path, sizeof(path), "/tmp/.X11-unix/X%d", number);
        return connect_unix(path, true) || connect_unix(path, false);
    }
    if (number < 0 || number > 59535)
        return false;
    return connect_tcp(host, 6000 + number);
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

struct elf_reader {
    int fd;
    bool is64;
    bool big_endian;
};

bool read_exact(int fd, off_t offset, void *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, (char *)buffer + done, size - done, offset + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

uint64_t field(const struct elf_reader *r, const unsigned char *p, int size)
{
    uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= (uint64_t)p[r->big_endian ? size - 1 - i : i] << (8 * i);
    return v;
}

/* A word of the ELF class: 8 bytes in ELF64, 4 in ELF32. */
uint64_t word(const struct elf_reader *r, const unsigned char *p)
{
    return field(r, p, r->is64 ? 8 : 4);
}

bool is_window_library(const char *name)
{
    /* libX11 and its xcb bridge, libxcb itself (its extension libraries
     * come with it), GTK 2, 3 and 4, Qt 4, 5 and 6's GUI library, SDL 1.2,
     * 2 and 3. */
    static const char *const prefixes[] = {
        "libX11",      "libxcb.so",    "libwayland-client.so", "libgtk-",
        "libQtGui.so", "libQt5Gui.so", "libQt6Gui.so",         "libSDL-",
        "libSDL2",     "libSDL3",
    };
    for (const char *prefix : prefixes)
        if (!strncmp(name, prefix, strlen(prefix)))
            return true;
    return false;
}

/* The file offset of a virtual address, through the PT_LOAD segments. */
bool offset_of_address(const struct elf_reader *r, off_t phoff, unsigned phentsize, unsigned phnum,
                       uint64_t address, uint64_t *offset)
{
    unsigned char ph[56];
    for (unsigned i = 0; i < phnum; ++i) {
        if (!read_exact(r->fd, phoff + (off_t)i * phentsize, ph, phentsize))
            return false;
        uint32_t type = (uint32_t)field(r, ph, 4);
        if (type != 1)
            continue; /* PT_LOAD */
        uint64_t p_offset = r->is64 ? field(r, ph + 8, 8) : field(r, ph + 4, 4);
        uint64_t p_vaddr = r->is64 ? field(r, ph + 16, 8) : field(r, ph + 8, 4);
        uint64_t p_filesz = r->is64 ? field(r, ph + 32, 8) : field(r, ph + 16, 4);
        if (address >= p_vaddr && address - p_vaddr < p_filesz) {
            *offset = p_offset + (address - p_vaddr);
            return true;
        }
    }
    return false;
}

/* Whether the dynamic section names a windowing library. A file whose
 * headers cannot be followed links nothing that we can see. */
bool elf_links_window_library(const struct elf_reader *r, const unsigned char *head)
{
    const uint64_t dt_needed = 1, dt_strtab = 5;
    const unsigned max_needed = 256;
    unsigned char ph[56];
    off_t phoff = (off_t)(r->is64 ? field(r, head + 32, 8) : field(r, head + 28, 4));
    unsigned phentsize = (unsigned)field(r, head + (r->is64 ? 54 : 42), 2);
    unsigned phnum = (unsigned)field(r, head + (r->is64 ? 56 : 44), 2);
    uint64_t dyn_offset = 0, dyn_size = 0, strtab = 0, strtab_offset;
    uint64_t needed[max_needed];
    unsigned needed_count = 0;
    bool found = false;

    if (phentsize != (r->is64 ? 56u : 32u) || phnum == 0 || phnum > 4096)
        return false;
    for (unsigned i = 0; i < phnum; ++i) {
        if (!read_exact(r->fd, phoff + (off_t)i * phentsize, ph, phentsize))
            return false;
        if ((uint32_t)field(r, ph, 4) != 2)
            continue; /* PT_DYNAMIC */
        dyn_offset = r->is64 ? field(r, ph + 8, 8) : field(r, ph + 4, 4);
        dyn_size = r->is64 ? field(r, ph + 32, 8) : field(r, ph + 16, 4);
        found = true;
        break;
    }
    if (!found)
        return false; /* statically linked */

    unsigned entry_size = r->is64 ? 16 : 8;
    for (uint64_t at = 0; at + entry_size <= dyn_size && at < (1u << 20); at += entry_size) {
        unsigned char entry[16];
        if (!read_exact(r->fd, (off_t)(dyn_offset + at), entry, entry_size))
            return false;
        uint64_t tag = word(r, entry), value = word(r, entry + entry_size / 2);
        if (tag == 0)
            break; /* DT_NULL */
        if (tag == dt_strtab)
            strtab = value;
        if (tag == dt_needed && needed_count < max_needed)
            needed[needed_count++] = value;
    }
    if (!needed_count || !offset_of_address(r, phoff, phentsize, phnum, strtab, &strtab_offset))
        return false;
    for (unsigned i = 0; i < needed_count; ++i) {
        char name[128];
        ssize_t n = pread(r->fd, name, sizeof(name) - 1, (off_t)(strtab_offset + needed[i]));
        if (n <= 0)
            continue;
        name[n] = 0;
        if (is_window_library(name)) {
            TRACE("%s is a windowed program\n", debugstr_a(name));
            return true;
        }
    }
    return false;
}

/* Terminal emulators */

struct terminal_kind {
    const char *name;
    const char *title[2]; /* "%s" stands for the title */
    const char *minimized[2];
    const char *maximized[2];
    const char *command; /* the option before the command, or null */
};

const struct terminal_kind known_terminals[] = {
    {"xterm", {"-T", "%s"}, {"-iconic"}, {"-maximized"}, "-e"},
    /* Debian's xterm in the locale's encoding, and in UTF-8 */
    {"lxterm", {"-T", "%s"}, {"-iconic"}, {"-maximized"}, "-e"},
    {"uxterm", {"-T", "%s"}, {"-iconic"}, {"-maximized"}, "-e"},
    {"gnome-terminal", {"--title=%s"}, {}, {"--maximize"}, "--"},
    {"konsole", {"-qwindowtitle", "%s"}, {}, {}, "-e"},
    {"xfce4-terminal", {"--title=%s"}, {"--minimize"}, {"--maximize"}, "-x"},
    {"foot", {"--title=%s"}, {}, {"--maximized"}, nullptr},
    {"alacritty", {"--title", "%s"}, {}, {"-o", "window.startup_mode=Maximized"}, "-e"},
    {"kitty", {"--title", "%s"}, {"--start-as=minimized"}, {"--start-as=maximized"}, nullptr},
};

/* The Debian policy's options, for any other x-terminal-emulator. */
const struct terminal_kind policy_terminal = {nullptr, {"-T", "%s"}, {}, {}, "-e"};

bool is_executable_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

/* name along PATH, found as any program is. */
char *find_along_path(const char *name)
{
    char *path = nullptr;
    return host_find_program(name, &path) == ERROR_SUCCESS ? path : nullptr;
}

const struct terminal_kind *kind_named(const char *name)
{
    for (const auto& kind : known_terminals)
        if (!strcmp(kind.name, name))
            return &kind;
    return nullptr;
}

/* x-terminal-emulator is an alternative: a link to the program it names,
 * which may be a Debian wrapper ("gnome-terminal.wrapper") that translates
 * the policy's options for the program beside it. */
char *resolve_alternative(char *link, const struct terminal_kind **kind)
{
    char *target = realpath(link, nullptr);
    if (!target)
        return link;
    free(link);
    const char *slash = strrchr(target, '/');
    const char *base = slash ? slash + 1 : target;
    size_t base_len = strlen(base);
    const char suffix[] = ".wrapper";
    *kind = kind_named(base);
    if (!*kind && base_len > sizeof(suffix) - 1 &&
        !strcmp(base + base_len - (sizeof(suffix) - 1), suffix)) {
        char *unwrapped = strdup(target);
        if (unwrapped) {
            unwrapped[strlen(unwrapped) - (sizeof(suffix) - 1)] = 0;
            const char *unwrapped_base = unwrapped + (base - target);
            const struct terminal_kind *inner = kind_named(unwrapped_base);
            if (inner && is_executable_file(unwrapped)) {
                free(target);
                *kind = inner;
                return unwrapped;
            }
            free(unwrapped);
        }
    }
    return target;
}

char *choose_terminal(const struct terminal_kind **kind)
{
    char *path = find_along_path("x-terminal-emulator");
    *kind = nullptr;
    if (path) {
        path = resolve_alternative(path, kind);
        if (!*kind)
            *kind = &policy_terminal;
        return path;
    }
    for (const auto& known : known_terminals)
        if ((path = find_along_path(known.name))) {
            *kind = &known;
            return path;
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

void build_terminal_argv(struct word_list *argv, const char *terminal,
                         const struct terminal_kind *kind, const char *title, int show,
                         const char *helper, const char *channel)
{
    const char *const *state = nullptr;

    add_word(argv, terminal, nullptr);
    add_option(argv, kind->title, title);
    if (is_minimized_show(show))
        state = kind->minimized;
    else if (show == SW_SHOWMAXIMIZED)
        state = kind->maximized;
    if (state && state[0])
        add_option(argv, state, nullptr);
    else if (state)
        TRACE("terminal %s (%s): show state %d not applied\n", debugstr_a(terminal),
              kind->name ? kind->name : "unknown", show);
    if (kind->command)
        add_word(argv, kind->command, nullptr);
    add_word(argv, helper, nullptr);
    add_word(argv, channel, nullptr);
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
DWORD accept_helper(struct channel *ch, HANDLE terminal, uint64_t deadline, int *sock)
{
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
                    ERR("the terminal ended with status %u before it started the program\n",
                        (unsigned)code);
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

bool send_all(int sock, const void *data, size_t size)
{
    const char *p = (const char *)data;
    while (size) {
        ssize_t n = send(sock, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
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
    bool sent =
        host_send_message(sock, &header, sizeof(header), cwd) == 0 && send_all(sock, block, length);
    free(block);
    return sent ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
}

/* One report, waiting up to timeout_ms (-1: without limit). 1 when one
 * came, 0 when none came in time, -1 when the channel closed or broke. */
int read_report(int sock, int timeout_ms, struct console_report *report, int *fd)
{
    union {
        char buffer[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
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
        struct iovec iov = {(char *)report + got, sizeof(*report) - got};
        struct msghdr header;
        memset(&header, 0, sizeof(header));
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
        header.msg_control = control.buffer;
        header.msg_controllen = sizeof(control.buffer);
        ssize_t n = recvmsg(sock, &header, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                int passed;
                memcpy(&passed, CMSG_DATA(c), sizeof(passed));
                if (fd && *fd < 0)
                    *fd = passed;
                else
                    close(passed);
            }
        got += (size_t)n;
    }
    return 1;
}

DWORD error_of_failure(const struct console_report *report)
{
    /* A working directory that cannot be entered is the directory's fault,
     * as for any process. */
    if (report->stage == CONSOLE_STAGE_DIRECTORY)
        return ERROR_DIRECTORY;
    if (report->stage == CONSOLE_STAGE_REQUEST)
        return ERROR_PROCESS_ABORTED;
    return host_error_from_errno(report->value);
}

void trace_words(const struct word_list *argv)
{
    for (int i = 0; i < argv->count; ++i)
        TRACE("terminal argv[%d] %s\n", i, debugstr_a(argv->items[i]));
}

}  // namespace

bool host_window_system(void)
{
    static int known = -1;
    if (known < 0) {
        const char *display = getenv("DISPLAY");
        const char *wayland = getenv("WAYLAND_DISPLAY");
        bool reached = (wayland && *wayland && wayland_reachable(wayland)) ||
                       (display && *display && x_display_reachable(display));
        TRACE("window system: DISPLAY %s WAYLAND_DISPLAY %s: %s\n", debugstr_a(display),
              debugstr_a(wayland), reached ? "reachable" : "none");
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

bool host_console_program(const char *path)
{
    unsigned char head[64];
    struct elf_reader r;
    bool console = false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return false;
    ssize_t n = pread(fd, head, sizeof(head), 0);
    if (n >= 2 && head[0] == '#' && head[1] == '!')
        console = true;
    else if (n >= 52 && !memcmp(head, "\177ELF", 4) && (head[4] == 1 || head[4] == 2) &&
             (head[5] == 1 || head[5] == 2) && (head[4] == 1 || n >= 64)) {
        r.fd = fd;
        r.is64 = head[4] == 2;
        r.big_endian = head[5] == 2;
        console = !elf_links_window_library(&r, head);
    }
    close(fd);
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
    build_terminal_argv(&argv, terminal_path, kind, req->title ? req->title : req->program->path,
                        req->show, helper, ch.name);
    if (argv.failed)
        error = ERROR_NOT_ENOUGH_MEMORY;
    else {
        if (TRACE_ON(process))
            trace_words(&argv);
        spawn.path = terminal_path;
        spawn.argv = argv.items;
        /* The window is a console of its own: the terminal holds none of
         * our streams, so whoever reads our output sees its end when we
         * end, as with a program given a new console elsewhere. */
        spawn.null_stdio = true;
        error = host_spawn(&spawn, &terminal, nullptr, &terminal_pid);
    }
    if (!error)
        error = accept_helper(&ch, terminal, deadline, &sock);
    /* Nobody else may connect once the helper has. */
    close_channel(&ch);
    if (!error)
        error = send_request(sock, req->program, cwd);
    close(cwd);
    if (!error) {
        uint64_t now = now_ms();
        int left = now < deadline ? (int)(deadline - now) : 0;
        int got = read_report(sock, left, &report, &pidfd);
        if (got <= 0) {
            ERR("the console helper in the terminal did not report the program's start\n");
            error = ERROR_PROCESS_ABORTED;
        } else if (report.type == CONSOLE_REPORT_FAILED)
            error = error_of_failure(&report);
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
