/* The window-system probe: whether DISPLAY or WAYLAND_DISPLAY names a
 * display server that accepts a connection, asked once per process. */

#include "terminal_window.h"

#include <hosted/terminal.h>
#include <hosted/x11.h>

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <velk/debug.h>

// host_window_system reads the two variables on its first call, goes through a whole X11
// connection set-up for DISPLAY and a bare socket connect for WAYLAND_DISPLAY, and closes the
// connections again. Each outcome goes into a file-wide flag, and whether either succeeded into a
// static that answers later calls. x11_usable and wayland_usable only read the flags, so
// host_window_system has to run before them.
VELK_DEFAULT_DEBUG_CHANNEL(process);

namespace {

/* How long the X server may take to answer the connection set-up. */
const int x_probe_timeout_ms = 3000;

/* What host_window_system found. */
bool x11_found, wayland_found;

bool connect_unix(const char *path, bool abstract)
{
    struct sockaddr_un address;
    size_t len = strlen(path);
    socklen_t size;
    int sock, r;

    // One byte stays free for the terminating NUL, and an abstract name's leading NUL takes
    // another. With Linux's 108-byte sun_path, a path may have 107 bytes and an abstract name 106.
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
    // An interrupted connect says nothing about the server, so it is repeated.
    do
        r = connect(sock, (struct sockaddr *)&address, size);
    while (r < 0 && errno == EINTR);
    close(sock);
    return r == 0;
}

// An absolute name is the socket's path itself; any other is looked up below XDG_RUNTIME_DIR, so
// wayland-0 with /run/user/1000 becomes /run/user/1000/wayland-0.
bool wayland_reachable(const char *name)
{
    char path[PATH_MAX];
    const char *runtime = getenv("XDG_RUNTIME_DIR");

    if (name[0] == '/')
        return connect_unix(name, false);
    if (!runtime || runtime[0] != '/')
        return false;
    // The cast makes a negative result of snprintf huge, so an error and a truncated path are both
    // refused here.
    if ((size_t)snprintf(path, sizeof(path), "%s/%s", runtime, name) >= sizeof(path))
        return false;
    return connect_unix(path, false);
}

}  // namespace

bool terminal::x11_usable(void)
{
    return x11_found;
}

bool terminal::wayland_usable(void)
{
    return wayland_found;
}

bool host_window_system(void)
{
    // -1 until the probe has run, then 0 or 1.
    static int known = -1;
    if (known < 0) {
        const char *display = getenv("DISPLAY");
        const char *wayland = getenv("WAYLAND_DISPLAY");
        const char *x_said = "unset";
        if (display && *display) {
            struct host_x11 x;
            enum host_x11_outcome outcome = host_x11_open(display, x_probe_timeout_ms, &x);
            // Indexed by outcome, so the order has to follow enum host_x11_outcome.
            static const char *const said[] = {"accepted", "unreachable", "refused",
                                               "no set-up reply", "not a display name"};
            x_said = said[outcome];
            x11_found = outcome == HOST_X11_ACCEPTED;
            // Called for every outcome; x.reason is still read after it.
            host_x11_close(&x);
            if (outcome == HOST_X11_REFUSED || outcome == HOST_X11_BROKEN)
                WARN("the X server of DISPLAY %s does not accept us (%s%s%s): no window\n",
                     debugstr_a(display), x_said, x.reason[0] ? ": " : "", x.reason);
        }
        wayland_found = wayland && *wayland && wayland_reachable(wayland);
        bool reached = x11_found || wayland_found;
        TRACE("window system: DISPLAY %s (%s) WAYLAND_DISPLAY %s (%s): %s\n", debugstr_a(display),
              x_said, debugstr_a(wayland),
              !wayland || !*wayland ? "unset"
              : wayland_found       ? "reachable"
                                    : "unreachable",
              reached ? "reachable" : "none");
        known = reached;
    }
    return known == 1;
}
