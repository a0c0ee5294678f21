/*
 * Brings a window to the front over either a fixed connection or the process's shared one.
 * BringToFront first describes the window, which confirms it exists and tells whether it is
 * iconic. It then branches on LiveWindowManager: with a manager it sends client messages to the
 * root for the manager to act on; without one it maps, raises and focuses the window itself.
 * SendToManager builds a single format-32 client message and reports whether the send succeeded.
 */
#include "platform/x11/X11WindowControl.h"

#include "platform/x11/X11WindowSystem.h"
#include "platform/x11/XcbReply.h"

namespace Zento::Platform {
namespace {

// EWMH source indication of a pager: window managers honour it without focus-stealing checks.
constexpr uint32_t kSourcePager = 2;
// _NET_WM_STATE action codes: 0 removes the listed state and 1 adds it.
constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kStateAdd = 1;

// The message names the target window but goes to the root with the substructure masks that a
// window manager selects. The result is false when the send fails or the connection is broken.
bool SendToManager(const X11Connection& connection, xcb_window_t window, xcb_atom_t type,
                   std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    size_t i = 0;
    // Slots not filled stay zero from the value-initialized event. Callers here pass three or four
    // values into the five 32-bit slots.
    for (const uint32_t value : data) event.data.data32[i++] = value;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    return Succeeded(connection.Raw(), xcb_send_event_checked(connection.Raw(), 0, connection.Root(), mask,
                                                              reinterpret_cast<const char*>(&event)));
}

}  // namespace

X11WindowControl::X11WindowControl(std::shared_ptr<X11Connection> connection) : fixed(std::move(connection)) {}

bool X11WindowControl::BringToFront(uint32_t id) {
    // A broken fixed connection is not replaced and the call fails. Without one, Shared may
    // reconnect.
    const auto connection = fixed ? (fixed->Healthy() ? fixed : nullptr) : X11Connection::Shared();
    if (!connection || id == 0) return false;
    const auto described = DescribeWindows(*connection, {id});
    // Empty means the window does not exist or its replies failed.
    if (described.empty()) return false;
    xcb_connection_t* c = connection->Raw();

    // Mapping an iconic window is the ICCCM request to restore it.
    if (described.front().iconic) Succeeded(c, xcb_map_window_checked(c, id));
    if (LiveWindowManager(*connection) != 0) {
        const xcb_atom_t state = connection->Atom(X11Atom::_NET_WM_STATE);
        const xcb_atom_t above = connection->Atom(X11Atom::_NET_WM_STATE_ABOVE);
        // The data is the source indication, a timestamp and 0 for the currently active window.
        bool sent = SendToManager(*connection, id, connection->Atom(X11Atom::_NET_ACTIVE_WINDOW),
                                  {kSourcePager, XCB_CURRENT_TIME, 0});
        // The send comes before "&& sent", so every message goes out even after a failure. The
        // result is true only if all three succeed.
        sent = SendToManager(*connection, id, state, {kStateAdd, above, 0, kSourcePager}) && sent;
        // Moving into the above layer raises the window; taking the state off again returns it to
        // its usual layer.
        sent = SendToManager(*connection, id, state, {kStateRemove, above, 0, kSourcePager}) && sent;
        // Leaving the above layer may put it back under its neighbours: ask for the top of its layer.
        const uint32_t stackMode = XCB_STACK_MODE_ABOVE;
        // This result is ignored; only the manager messages decide what is returned.
        Succeeded(c, xcb_configure_window_checked(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &stackMode));
        return sent;
    }
    // The window is mapped whether or not it was iconic, because with no manager nothing else will
    // map it.
    Succeeded(c, xcb_map_window_checked(c, id));
    const uint32_t stackMode = XCB_STACK_MODE_ABOVE;
    const bool raised = Succeeded(c, xcb_configure_window_checked(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &stackMode));
    // The focus result does not count; only the raise decides the return value.
    Succeeded(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME));
    return raised;
}

}  // namespace Zento::Platform
