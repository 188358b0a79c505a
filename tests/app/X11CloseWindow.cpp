// x11-close-window [--count] NAME: asks every visible top-level window titled NAME
// to close, as the window's close box does (WM_DELETE_WINDOW), or with --count only
// counts them. Prints the number; exit 1 when there was none.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Reads _NET_WM_NAME as UTF8_STRING, up to 1024 32-bit units. A window without that property gets
// an empty title.
std::string TitleOf(Display *display, Window window)
{
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    return title;
}

// Looks only at the direct children of parent and returns how many of them are viewable and carry
// exactly this title.
int CloseMatching(Display *display, Window parent, const char *name, bool countOnly)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &n))
        return 0;
    int asked = 0;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attributes;
        // Windows that are unmapped or not viewable are skipped, and so are those whose attributes
        // cannot be read.
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        if (TitleOf(display, children[i]) != name)
            continue;
        ++asked;
        if (countOnly)
            continue;
        XEvent event;
        // The event is zeroed so that every field not set below is 0. The message is the
        // WM_PROTOCOLS form: format 32, the WM_DELETE_WINDOW atom in l[0] and a timestamp in l[1].
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask, the event goes to the client that created the window.
        XSendEvent(display, children[i], False, NoEventMask, &event);
    }
    if (children)
        XFree(children);
    return asked;
}

} // namespace

int main(int argc, char *argv[])
{
    // In both forms, NAME is the last argument, which is why argv[argc - 1] is used below.
    const bool countOnly = argc == 3 && std::strcmp(argv[1], "--count") == 0;
    if (argc != 2 && !countOnly)
        return 2;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    const int asked = CloseMatching(display, DefaultRootWindow(display), argv[argc - 1], countOnly);
    XFlush(display);
    XCloseDisplay(display);
    std::printf("%d\n", asked);
    // Exit status 0 means at least one window matched, 1 means none did, and 2 is returned earlier
    // for bad arguments or when no display can be opened.
    return asked > 0 ? 0 : 1;
}
