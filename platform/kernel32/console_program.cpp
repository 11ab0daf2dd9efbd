/* Console programs and windowed ones: which programs a new console opens
 * a terminal window for. */

#include <hosted/elf.h>
#include <hosted/terminal.h>

#include <elf.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <velk/debug.h>

VELK_DEFAULT_DEBUG_CHANNEL(process);

namespace {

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

/* shell32's, registered as the process starts: kernel32 does not read the
 * desktop's entries itself. */
bool (*desktop_rule)(const char *path);

}  // namespace

void host_set_desktop_rule(bool (*starts_without_terminal)(const char *path))
{
    __atomic_store_n(&desktop_rule, starts_without_terminal, __ATOMIC_RELEASE);
}

bool host_window_library(const char *name)
{
    return is_window_library(name);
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
