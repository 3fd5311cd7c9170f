// Asks an X window to close, as a window manager does when its close button is clicked: sends the
// window the WM_DELETE_WINDOW message of its WM_PROTOCOLS. Plain Xvfb has no window manager, and
// this xdotool's "windowclose" destroys the window instead of asking it.
// Usage: e2e_close_window WINDOW-ID   (decimal or 0x hexadecimal, as xdotool and xwininfo print it)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }
    char *end = nullptr;
    const Window window = std::strtoul(argv[1], &end, 0);
    if (!window || *end) {
        std::fprintf(stderr, "%s: not a window id: %s\n", argv[0], argv[1]);
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);  // a window that does not exist is reported here, and ends this program with 1
    XCloseDisplay(display);
    return 0;
}
