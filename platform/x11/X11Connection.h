// One connection to an X display, with the atoms the desktop code uses interned once.
// xcb connections may be used from several threads at once. Event-driven users (a capture session)
// open a private connection so that nobody else takes their events; queries share one per process.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Zento::Platform {

enum class X11Atom : int {
    WM_NAME,
    WM_CLASS,
    WM_TRANSIENT_FOR,
    WM_STATE,
    WM_CHANGE_STATE,
    UTF8_STRING,
    _NET_SUPPORTING_WM_CHECK,
    _NET_CLIENT_LIST_STACKING,
    _NET_WM_NAME,
    _NET_WM_PID,
    _NET_WM_STATE,
    _NET_WM_STATE_HIDDEN,
    _NET_WM_WINDOW_TYPE,
    _NET_WM_WINDOW_TYPE_NORMAL,
    _NET_WM_WINDOW_TYPE_DIALOG,
    _NET_WM_WINDOW_TYPE_UTILITY,
    _NET_WM_WINDOW_TYPE_TOOLBAR,
    _NET_WM_WINDOW_TYPE_SPLASH,
    _NET_WM_WINDOW_TYPE_MENU,
    _NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
    _NET_WM_WINDOW_TYPE_POPUP_MENU,
    _NET_WM_WINDOW_TYPE_COMBO,
    _NET_WM_WINDOW_TYPE_DND,
    _NET_WM_WINDOW_TYPE_TOOLTIP,
    _NET_WM_WINDOW_TYPE_NOTIFICATION,
    _NET_WM_WINDOW_TYPE_DOCK,
    _NET_WM_WINDOW_TYPE_DESKTOP,
    _NET_ACTIVE_WINDOW,
    _NET_WM_STATE_ABOVE,
    Count
};

class X11Connection {
public:
    // Connects to displayName, or to $DISPLAY when it is empty. Null when that fails; the reason is
    // then in *error.
    static std::shared_ptr<X11Connection> Open(const std::string& displayName = {}, std::string* error = nullptr);

    // The process's shared connection to $DISPLAY: opened on first use, and opened again when
    // $DISPLAY names another display or the server went away. Null while no display can be reached;
    // *error then holds the reason.
    static std::shared_ptr<X11Connection> Shared(std::string* error = nullptr);

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* Raw() const { return connection; }
    const xcb_screen_t& Screen() const { return *screen; }
    xcb_window_t Root() const { return screen->root; }
    const std::string& DisplayName() const { return displayName; }
    xcb_atom_t Atom(X11Atom atom) const { return atoms[static_cast<int>(atom)]; }
    // False once the connection is unusable (the server went away).
    bool Healthy() const { return xcb_connection_has_error(connection) == 0; }
    // Waits until the server has handled every request sent so far; false on a broken connection.
    bool RoundTrip() const;

private:
    X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen, std::string displayName);

    xcb_connection_t* connection;
    const xcb_screen_t* screen;
    const std::string displayName;
    xcb_atom_t atoms[static_cast<int>(X11Atom::Count)] = {};
};

}  // namespace Zento::Platform
