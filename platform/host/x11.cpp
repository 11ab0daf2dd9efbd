/* The X11 connection set-up and the handful of requests the platform makes
 * (see hosted/x11.h), in the protocol's own little-endian byte order ('l'),
 * over the server's Unix socket or TCP, with no X library. */

#include <hosted/io.h>
#include <hosted/x11.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char cookie_name[] = "MIT-MAGIC-COOKIE-1";

/* Xauthority address families. */
const unsigned family_internet = 0, family_internet6 = 6, family_local = 256, family_wild = 65535;

/* A non-blocking connect, finished within the deadline. */
int connect_address(const struct sockaddr *address, socklen_t size, long long deadline)
{
    int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int r;
    do
        r = connect(fd, address, size);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return fd;
    if (errno == EINPROGRESS && host_poll_until(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t len = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            return fd;
    }
    close(fd);
    return -1;
}

int connect_unix(const char *path, bool abstract, long long deadline)
{
    struct sockaddr_un address;
    size_t len = strlen(path);
    if (len + 1 >= sizeof(address.sun_path))
        return -1;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + (abstract ? 1 : 0), path, len);
    /* An abstract name is the bytes after the leading NUL, no more. */
    socklen_t size = abstract ? (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + len)
                              : (socklen_t)sizeof(address);
    return connect_address((struct sockaddr *)&address, size, deadline);
}

/* The address bytes of a TCP peer, as the Xauthority file holds them. */
struct peer {
    unsigned family;
    unsigned char bytes[16];
    size_t len;
};

int connect_tcp(const char *host, int port, long long deadline, struct peer *peer)
{
    struct addrinfo hints, *list = nullptr;
    char service[16];
    int fd = -1;

    memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    snprintf(service, sizeof(service), "%d", port);
    if (getaddrinfo(host, service, &hints, &list) != 0)
        return -1;
    for (struct addrinfo *a = list; a && fd < 0; a = a->ai_next) {
        fd = connect_address(a->ai_addr, a->ai_addrlen, deadline);
        if (fd < 0)
            continue;
        if (a->ai_family == AF_INET) {
            peer->family = family_internet;
            memcpy(peer->bytes, &((struct sockaddr_in *)a->ai_addr)->sin_addr, 4);
            peer->len = 4;
        } else if (a->ai_family == AF_INET6) {
            peer->family = family_internet6;
            memcpy(peer->bytes, &((struct sockaddr_in6 *)a->ai_addr)->sin6_addr, 16);
            peer->len = 16;
        }
    }
    freeaddrinfo(list);
    return fd;
}

/* One counted field of an Xauthority record: a big-endian length, then the
 * bytes. */
bool auth_field(FILE *f, unsigned char *out, size_t max, size_t *len)
{
    int hi = getc(f), lo = getc(f);
    if (hi == EOF || lo == EOF)
        return false;
    *len = (size_t)hi << 8 | (size_t)lo;
    if (*len > max) {
        for (size_t i = 0; i < *len; ++i)
            if (getc(f) == EOF)
                return false;
        *len = (size_t)-1; /* too long to be ours: skipped */
        return true;
    }
    return fread(out, 1, *len, f) == *len;
}

/* The cookie for the display: the first record whose family and address
 * are ours (or wild) and whose display number is ours (or empty), as
 * XauGetBestAuthByAddr takes it, of the one kind we speak. */
bool find_cookie(const struct peer *peer, const char *number, unsigned char *cookie,
                 size_t *cookie_len)
{
    char file[4096];
    const char *env = getenv("XAUTHORITY"), *home = getenv("HOME");
    if (env && *env)
        snprintf(file, sizeof(file), "%s", env);
    else if (home && *home)
        snprintf(file, sizeof(file), "%s/.Xauthority", home);
    else
        return false;
    FILE *f = fopen(file, "rbe");
    if (!f)
        return false;
    bool found = false;
    for (;;) {
        int hi = getc(f), lo = getc(f);
        if (hi == EOF || lo == EOF)
            break;
        unsigned family = (unsigned)hi << 8 | (unsigned)lo;
        unsigned char address[256], num[64], name[64], data[256];
        size_t address_len, num_len, name_len, data_len;
        if (!auth_field(f, address, sizeof(address), &address_len) ||
            !auth_field(f, num, sizeof(num), &num_len) ||
            !auth_field(f, name, sizeof(name), &name_len) ||
            !auth_field(f, data, sizeof(data), &data_len))
            break;
        bool address_ok =
            family == family_wild || (family == peer->family && address_len == peer->len &&
                                      !memcmp(address, peer->bytes, peer->len));
        bool number_ok =
            num_len == 0 || (num_len == strlen(number) && !memcmp(num, number, num_len));
        bool kind_ok = name_len == sizeof(cookie_name) - 1 &&
                       !memcmp(name, cookie_name, name_len) && data_len <= 256;
        if (address_ok && number_ok && kind_ok) {
            memcpy(cookie, data, data_len);
            *cookie_len = data_len;
            found = true;
            break;
        }
    }
    fclose(f);
    return found;
}

uint16_t u16(const unsigned char *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
uint32_t u32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put16(unsigned char *p, uint16_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

size_t pad4(size_t n)
{
    return (n + 3) & ~(size_t)3;
}

/* The root window of screen in the additional data of a set-up reply. */
bool root_of_screen(const unsigned char *data, size_t size, int screen, uint32_t *root)
{
    if (size < 32)
        return false;
    size_t vendor = u16(data + 16);
    unsigned screens = data[20], formats = data[21];
    size_t at = 32 + pad4(vendor) + 8 * (size_t)formats;
    if (screen < 0 || (unsigned)screen >= screens)
        screen = 0;
    for (int s = 0;; ++s) {
        if (at + 40 > size)
            return false;
        if (s == screen) {
            *root = u32(data + at);
            return true;
        }
        unsigned depths = data[at + 39];
        at += 40;
        for (unsigned d = 0; d < depths; ++d) {
            if (at + 8 > size)
                return false;
            at += 8 + 24 * (size_t)u16(data + at + 2);
        }
    }
}

/* The connection set-up request, with the display's cookie where the
 * Xauthority file has one. */
bool send_setup(int fd, const struct peer *peer, const char *number, long long deadline)
{
    unsigned char cookie[256], request[12 + 20 + 256];
    size_t cookie_len = 0;
    bool with_cookie = find_cookie(peer, number, cookie, &cookie_len);
    size_t name_len = with_cookie ? sizeof(cookie_name) - 1 : 0;

    memset(request, 0, sizeof(request));
    request[0] = 'l';
    put16(request + 2, 11);
    put16(request + 4, 0);
    put16(request + 6, (uint16_t)name_len);
    put16(request + 8, (uint16_t)cookie_len);
    memcpy(request + 12, cookie_name, name_len);
    memcpy(request + 12 + pad4(name_len), cookie, cookie_len);
    size_t size = 12 + pad4(name_len) + pad4(cookie_len);
    return host_send_all_until(fd, request, size, deadline);
}

/* The server's reason for a refusal, from its status (0: failed, with a
 * reason of head[1] bytes; 2: more authentication wanted, which we cannot
 * give, the whole of the data a reason) and the data, without its trailing
 * newlines and spaces. */
void keep_reason(struct host_x11 *x, const unsigned char head[8], const unsigned char *data,
                 size_t extra)
{
    size_t reason = head[0] == 0 ? head[1] : extra;
    if (reason > extra)
        reason = extra;
    if (reason >= sizeof(x->reason))
        reason = sizeof(x->reason) - 1;
    memcpy(x->reason, data, reason);
    x->reason[reason] = 0;
    while (reason && (x->reason[reason - 1] == '\n' || x->reason[reason - 1] == ' '))
        x->reason[--reason] = 0;
}

enum host_x11_outcome handshake(struct host_x11 *x, const struct peer *peer, const char *number,
                                int screen, long long deadline)
{
    if (!send_setup(x->fd, peer, number, deadline))
        return HOST_X11_BROKEN;

    unsigned char head[8];
    if (!host_recv_all_until(x->fd, head, sizeof(head), deadline))
        return HOST_X11_BROKEN;
    size_t extra = (size_t)u16(head + 6) * 4;
    unsigned char *data = (unsigned char *)malloc(extra ? extra : 1);
    if (!data || !host_recv_all_until(x->fd, data, extra, deadline)) {
        free(data);
        return head[0] == 1 ? HOST_X11_BROKEN : HOST_X11_REFUSED;
    }
    enum host_x11_outcome outcome = HOST_X11_BROKEN;
    if (head[0] != 1) {
        keep_reason(x, head, data, extra);
        outcome = HOST_X11_REFUSED;
    } else if (root_of_screen(data, extra, screen, &x->root)) {
        x->id_base = u32(data + 4);
        outcome = HOST_X11_ACCEPTED;
    }
    free(data);
    return outcome;
}

/* Reads one reply for the request of sequence x->sequence into head (32
 * bytes) and, for its extra length, up to max bytes into body (the rest is
 * read and dropped). Events are skipped; an error reply for our request is
 * a failure. */
bool read_reply(struct host_x11 *x, unsigned char head[32], void *body, size_t max, size_t *got,
                long long deadline)
{
    for (;;) {
        if (!host_recv_all_until(x->fd, head, 32, deadline))
            return false;
        if (head[0] == 0) {
            if (u16(head + 2) == x->sequence)
                return false;
            continue;
        }
        if (head[0] != 1)
            continue; /* an event */
        size_t extra = (size_t)u32(head + 4) * 4, kept = extra < max ? extra : max;
        if (kept && !host_recv_all_until(x->fd, body, kept, deadline))
            return false;
        for (size_t left = extra - kept; left;) {
            unsigned char drop[256];
            size_t n = left < sizeof(drop) ? left : sizeof(drop);
            if (!host_recv_all_until(x->fd, drop, n, deadline))
                return false;
            left -= n;
        }
        if (u16(head + 2) != x->sequence)
            continue;
        if (got)
            *got = kept;
        return true;
    }
}

bool send_request(struct host_x11 *x, const unsigned char *request, size_t size, long long deadline)
{
    if (x->fd < 0 || !host_send_all_until(x->fd, request, size, deadline))
        return false;
    ++x->sequence;
    return true;
}

/* The parts of a display name, "host:number.screen": the host ("" for
 * none) and the number as written, in buffers of their own. */
struct display_name {
    char host[256];
    char number[16];
    int screen;
};

bool parse_display(const char *display, struct display_name *d)
{
    const char *colon = display ? strrchr(display, ':') : nullptr;
    if (!colon || colon[1] < '0' || colon[1] > '9')
        return false;
    size_t host_len = (size_t)(colon - display);
    if (host_len >= sizeof(d->host))
        return false;
    memcpy(d->host, display, host_len);
    d->host[host_len] = 0;
    size_t digits = strspn(colon + 1, "0123456789");
    if (digits >= sizeof(d->number) || (colon[1 + digits] && colon[1 + digits] != '.'))
        return false;
    memcpy(d->number, colon + 1, digits);
    d->number[digits] = 0;
    d->screen = colon[1 + digits] == '.' ? atoi(colon + 2 + digits) : 0;
    return true;
}

/* A local server, by the socket path in the name or by its number: the
 * abstract name first, as X clients try it. Xauthority names it by our
 * host name. */
int connect_local(const struct display_name *d, long long deadline, struct peer *peer)
{
    char name[256];
    if (gethostname(name, sizeof(name)) == 0) {
        name[sizeof(name) - 1] = 0;
        peer->len = strlen(name) < sizeof(peer->bytes) ? strlen(name) : 0;
        memcpy(peer->bytes, name, peer->len);
    }
    if (d->host[0] == '/')
        return connect_unix(d->host, false, deadline);
    char path[128];
    snprintf(path, sizeof(path), "/tmp/.X11-unix/X%s", d->number);
    int fd = connect_unix(path, true, deadline);
    return fd >= 0 ? fd : connect_unix(path, false, deadline);
}

}  // namespace

enum host_x11_outcome host_x11_open(const char *display, int timeout_ms, struct host_x11 *x)
{
    long long deadline = host_now_ms() + timeout_ms;
    struct display_name d;
    struct peer peer = {family_local, {}, 0};

    memset(x, 0, sizeof(*x));
    x->fd = -1;
    if (!parse_display(display, &d))
        return HOST_X11_BAD_NAME;
    if (d.host[0] == '/' || !d.host[0] || !strcmp(d.host, "unix")) {
        x->fd = connect_local(&d, deadline, &peer);
    } else {
        long n = strtol(d.number, nullptr, 10);
        if (n < 0 || n > 59535)
            return HOST_X11_BAD_NAME;
        x->fd = connect_tcp(d.host, 6000 + (int)n, deadline, &peer);
    }
    if (x->fd < 0)
        return HOST_X11_UNREACHABLE;
    enum host_x11_outcome outcome = handshake(x, &peer, d.number, d.screen, deadline);
    if (outcome != HOST_X11_ACCEPTED) {
        close(x->fd);
        x->fd = -1;
    }
    return outcome;
}

void host_x11_close(struct host_x11 *x)
{
    if (x->fd >= 0)
        close(x->fd);
    x->fd = -1;
}

uint32_t host_x11_atom(struct host_x11 *x, const char *name, int timeout_ms)
{
    long long deadline = host_now_ms() + timeout_ms;
    unsigned char request[8 + 64], head[32];
    size_t len = strlen(name);
    if (len > 64)
        return 0;
    memset(request, 0, sizeof(request));
    request[0] = 16; /* InternAtom, only-if-exists false */
    put16(request + 2, (uint16_t)(2 + pad4(len) / 4));
    put16(request + 4, (uint16_t)len);
    memcpy(request + 8, name, len);
    if (!send_request(x, request, 8 + pad4(len), deadline) ||
        !read_reply(x, head, nullptr, 0, nullptr, deadline))
        return 0;
    return u32(head + 8);
}

long host_x11_property(struct host_x11 *x, uint32_t window, uint32_t property, void *value,
                       size_t max, int *format, int timeout_ms)
{
    long long deadline = host_now_ms() + timeout_ms;
    unsigned char request[24], head[32];
    size_t got = 0;
    memset(request, 0, sizeof(request));
    request[0] = 20; /* GetProperty, delete false */
    put16(request + 2, 6);
    put32(request + 4, window);
    put32(request + 8, property);
    put32(request + 12, 0); /* AnyPropertyType */
    put32(request + 16, 0);
    put32(request + 20, (uint32_t)(max / 4));
    if (!send_request(x, request, sizeof(request), deadline) ||
        !read_reply(x, head, value, max, &got, deadline))
        return -1;
    *format = head[1];
    size_t units = u32(head + 16), unit = head[1] / 8;
    size_t bytes = unit ? units * unit : 0;
    return (long)(bytes < got ? bytes : got);
}

bool host_x11_client_message(struct host_x11 *x, uint32_t window, uint32_t type,
                             const uint32_t data[5])
{
    const uint32_t substructure = (1u << 19) | (1u << 20); /* notify and redirect */
    unsigned char request[44];
    memset(request, 0, sizeof(request));
    request[0] = 25; /* SendEvent, propagate false */
    put16(request + 2, 11);
    put32(request + 4, x->root);
    put32(request + 8, substructure);
    unsigned char *event = request + 12;
    event[0] = 33; /* ClientMessage */
    event[1] = 32;
    put32(event + 4, window);
    put32(event + 8, type);
    for (int i = 0; i < 5; ++i)
        put32(event + 12 + 4 * i, data[i]);
    return send_request(x, request, sizeof(request), host_now_ms() + 1000);
}
