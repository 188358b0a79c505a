/*
 * Creates a widget's native window and, in XCB builds running on X11, empties both of its
 * window-manager name properties over the application's XCB connection. Atom turns each property
 * name into an atom with one blocking round trip.
 */
#include "widgets/NativeWindowTitle.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef QEL_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    // With no error pointer, a failed request returns a null reply, which is reported as
    // XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace
#endif

void ShowNoWindowTitle(QWidget *window)
{
    const WId id = window->winId(); // the native window, with the title Qt gave it
#ifdef QEL_HAVE_XCB
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const xcb_window_t xid = xcb_window_t(id);
    const xcb_atom_t netName = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    // _NET_WM_NAME is written only when both atoms resolved; WM_NAME uses predefined atoms and is
    // replaced regardless.
    if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xid, netName, utf8, 8, 0, "");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, 0, "");
    // Sends the queued property changes now, since nothing here waits on a reply.
    xcb_flush(connection);
#else
    (void)id;
#endif
}
