// Asks an X window's program whether it is alive, as a window manager does (the _NET_WM_PING of
// its WM_PROTOCOLS): the program's GUI thread answers by sending the message back to the root
// window. Prints how long the answer took in milliseconds and exits 0, or exits 1 when none came
// within the timeout: a program busy on its GUI thread answers late or not at all.
// Usage: e2e_ping_window WINDOW-ID [TIMEOUT-MS]   (default 2000)
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s WINDOW-ID [TIMEOUT-MS]\n", argv[0]);
        return 2;
    }
    char *end = nullptr;
    const Window window = std::strtoul(argv[1], &end, 0);
    const long timeoutMs = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 2000;
    if (!window || *end || timeoutMs <= 0) {
        std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    // The answer comes to the root window, for the clients that select one of the masks it is sent
    // with: window managers select SubstructureRedirect, Qt adds StructureNotify, others send
    // SubstructureNotify.
    XSelectInput(display, root, SubstructureNotifyMask | StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const long stamp = 0x5ea1;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = long(window);
    const auto sent = std::chrono::steady_clock::now();
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    for (;;) {
        while (XPending(display)) {
            XEvent answer;
            XNextEvent(display, &answer);
            if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                Atom(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == stamp) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
                std::printf("%lld\n", static_cast<long long>(ms.count()));
                XCloseDisplay(display);
                return 0;
            }
        }
        const long left = timeoutMs - long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - sent).count());
        if (left <= 0) break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, int(left));
    }
    std::fprintf(stderr, "%s: window %s did not answer within %ld ms\n", argv[0], argv[1], timeoutMs);
    XCloseDisplay(display);
    return 1;
}
