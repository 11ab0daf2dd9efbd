/* The few steps of the X11 protocol that the platform takes itself, with no
 * X library: the connection set-up, to tell whether a display accepts us
 * (the launcher, before it opens a terminal window), and the requests with
 * which the console helper asks the window manager to maximize or iconify
 * its terminal's window. Shared by lanvo and its console helper; nothing
 * here writes a diagnostic. */
#ifndef VELK_HOSTED_X11_H
#define VELK_HOSTED_X11_H

#include <stddef.h>
#include <stdint.h>

enum host_x11_outcome {
    HOST_X11_ACCEPTED = 0,
    HOST_X11_UNREACHABLE = 1, /* no server answers at that address */
    HOST_X11_REFUSED = 2,     /* the server refused us (reason in the connection) */
    HOST_X11_BROKEN = 3,      /* no set-up reply, or one that cannot be read */
    HOST_X11_BAD_NAME = 4,    /* DISPLAY cannot be parsed */
};

struct host_x11 {
    int fd;            /* -1 once closed */
    uint32_t root;     /* the root window of the display's screen */
    uint32_t id_base;  /* resource ids granted to us, unused but kept */
    uint16_t sequence; /* of the last request sent */
    char reason[128];  /* a refusing server's reason, NUL-terminated */
};

/* Connects to display (DISPLAY's form: [host]:N[.S], "unix:N", a socket
 * path before the colon) and sends the set-up request with the
 * MIT-MAGIC-COOKIE-1 of $XAUTHORITY (else ~/.Xauthority) that matches the
 * display, as Xlib chooses it. Waits at most timeout_ms in all. On
 * HOST_X11_ACCEPTED the connection stays open in *x. */
enum host_x11_outcome host_x11_open(const char *display, int timeout_ms, struct host_x11 *x);
void host_x11_close(struct host_x11 *x);

/* The atom of name (created when missing); 0 on failure. */
uint32_t host_x11_atom(struct host_x11 *x, const char *name, int timeout_ms);

/* Up to max bytes of property of window (any type), into value; the number
 * of bytes read, -1 when the request failed. *format gets 8, 16 or 32 (0 for
 * a property that is not there). */
long host_x11_property(struct host_x11 *x, uint32_t window, uint32_t property, void *value,
                       size_t max, int *format, int timeout_ms);

/* A 32-bit ClientMessage about window to the root window, as the EWMH and
 * ICCCM address requests to the window manager. */
bool host_x11_client_message(struct host_x11 *x, uint32_t window, uint32_t type,
                             const uint32_t data[5]);

#endif
