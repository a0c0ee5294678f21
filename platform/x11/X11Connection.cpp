/*
 * Opens xcb connections to an X display and interns every name in kAtomNames on each one, so later
 * code reads an atom by its X11Atom index with no round trip. Open resolves the display name,
 * connects, picks the screen that xcb_connect reports for that name, and then sends all intern
 * requests before it awaits any reply. Shared keeps one process-wide connection behind a mutex and
 * replaces it when it has broken or when $DISPLAY now names another display. RoundTrip waits on a
 * request that has a reply, so it knows the server has caught up.
 */
#include "platform/x11/X11Connection.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/x11/XcbReply.h"

namespace Zento::Platform {
namespace {

// In the order of X11Atom.
constexpr const char* kAtomNames[] = {
    "WM_NAME",
    "WM_CLASS",
    "WM_TRANSIENT_FOR",
    "WM_STATE",
    "WM_CHANGE_STATE",
    "UTF8_STRING",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_STATE_ABOVE",
};
// Adding an X11Atom value without a name here fails to compile. The order still has to match by
// hand, because Atom reads atoms[] by enum position and Open fills atoms[] by array position.
static_assert(std::size(kAtomNames) == static_cast<size_t>(X11Atom::Count));

std::string DisplayFromEnvironment() {
    const char* value = std::getenv("DISPLAY");
    // An unset DISPLAY becomes an empty string, which Open treats as no display at all.
    return value ? value : "";
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::Open(const std::string& displayName, std::string* error) {
    const std::string name = displayName.empty() ? DisplayFromEnvironment() : displayName;
    if (name.empty()) {
        if (error) *error = "no display named (DISPLAY is not set)";
        return nullptr;
    }
    int screenNumber = 0;
    // xcb_connect fills screenNumber from the display string, so ":0.1" gives 1.
    xcb_connection_t* raw = xcb_connect(name.c_str(), &screenNumber);
    // xcb_connect returns a connection object even when it fails, so the error flag decides here,
    // and the object must still be disconnected.
    if (xcb_connection_has_error(raw)) {
        xcb_disconnect(raw);
        if (error) *error = "cannot open display \"" + name + "\"";
        return nullptr;
    }
    const xcb_screen_t* screen = nullptr;
    // screenNumber counts down once per screen. With 1, the first screen is skipped and the second
    // is taken. A number past the last screen leaves screen null.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(raw)); it.rem; --screenNumber, xcb_screen_next(&it)) {
        if (screenNumber == 0) {
            screen = it.data;
            break;
        }
    }
    if (!screen) {
        xcb_disconnect(raw);
        if (error) *error = "display \"" + name + "\" has no such screen";
        return nullptr;
    }
    // The connection is wrapped before interning, so the early return below disconnects through
    // the destructor.
    std::shared_ptr<X11Connection> connection(new X11Connection(raw, screen, name));

    // All intern requests go out first and the replies are read afterwards, so they share one wait
    // instead of one round trip per atom.
    xcb_intern_atom_cookie_t cookies[std::size(kAtomNames)];
    for (size_t i = 0; i < std::size(kAtomNames); ++i)
        cookies[i] = xcb_intern_atom(raw, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (size_t i = 0; i < std::size(kAtomNames); ++i) {
        // A missing reply means the connection broke; the partly built connection is dropped.
        auto reply = Await(raw, cookies[i], xcb_intern_atom_reply);
        if (!reply) {
            if (error) *error = "display \"" + name + "\" broke while connecting";
            return nullptr;
        }
        connection->atoms[i] = reply->atom;
    }
    return connection;
}

std::shared_ptr<X11Connection> X11Connection::Shared(std::string* error) {
    static std::mutex mutex;
    static std::shared_ptr<X11Connection> shared;
    std::lock_guard lock(mutex);

    const std::string wanted = DisplayFromEnvironment();
    // $DISPLAY is read again on every call. A replaced connection stays alive for callers that
    // still hold it.
    if (shared && (!shared->Healthy() || shared->DisplayName() != wanted)) shared.reset();
    // When Open fails, shared stays null and the next call tries again.
    if (!shared) shared = Open(wanted, error);
    return shared;
}

X11Connection::X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen, std::string displayName)
    : connection(connection), screen(screen), displayName(std::move(displayName)) {}

// The xcb connection lives until the last shared_ptr to this object is released.
X11Connection::~X11Connection() { xcb_disconnect(connection); }

bool X11Connection::RoundTrip() const {
    // X handles one connection's requests in order, so the reply to GetInputFocus arrives only
    // after every earlier request has been processed.
    return Await(connection, xcb_get_input_focus(connection), xcb_get_input_focus_reply) != nullptr;
}

}  // namespace Zento::Platform
