// A windowed program for the tests: it links libX11 and opens the display,
// then says where its output went and exits with 3.
#include <X11/Xlib.h>

#include <stdio.h>
#include <unistd.h>

int main()
{
    Display *display = XOpenDisplay(nullptr);
    printf("windowed probe: display %s, output %s\n", display ? "open" : "none",
           isatty(1) ? "a terminal" : "not a terminal");
    if (display)
        XCloseDisplay(display);
    return 3;
}
