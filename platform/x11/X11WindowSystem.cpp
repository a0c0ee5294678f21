/*
 * Reads window and monitor information from an X display with pipelined xcb requests.
 * DescribeWindows sends all twelve requests for every window (Ask) before it awaits any reply
 * (Collect), so the waits overlap instead of running one after another. Windows whose core replies
 * fail are dropped. StackingOrder takes ids from the manager's stacking property when
 * LiveWindowManager finds a live manager, and otherwise from the root's children. X11WindowSystem
 * picks a connection on each call, either the fixed one (refused once broken) or the shared one,
 * and passes it to these free functions.
 */
#include "platform/x11/X11WindowSystem.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstring>

#include "platform/x11/XcbReply.h"

namespace Zento::Platform {
namespace {

// ICCCM WM_STATE values.
constexpr uint32_t kIconicState = 3;
// Longest title read, in 32-bit units.
constexpr uint32_t kTextLength = 1024;

using PropertyReply = XcbPtr<xcb_get_property_reply_t>;

xcb_get_property_cookie_t AskProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type, uint32_t length) {
    // Delete is 0 and the offset is 0. length counts 32-bit units, and longer values are cut off.
    return xcb_get_property(c, 0, window, property, type, 0, length);
}

std::string PropertyText(const PropertyReply& reply) {
    // Only 8-bit data is text. A property whose type differs from the requested one comes back
    // without a value, so the result is empty.
    if (!reply || reply->format != 8) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

template <class T>
std::vector<T> PropertyValues(const PropertyReply& reply) {
    // The format must match the element width: uint32_t needs format 32, and anything else gives
    // an empty vector.
    if (!reply || reply->format != sizeof(T) * 8) return {};
    const auto* data = static_cast<const T*>(xcb_get_property_value(reply.get()));
    // xcb_get_property_value_length counts bytes, so three atoms give 12 / 4 = 3 items.
    return std::vector<T>(data, data + xcb_get_property_value_length(reply.get()) / sizeof(T));
}

// Every Latin-1 byte of 0x80 or above becomes two UTF-8 bytes. For example, 0xE9 gives 0xC0|3 =
// 0xC3 and 0x80|0x29 = 0xA9.
std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The first window type the window declares that we know; Normal or Dialog when none.
WindowType TypeOf(const X11Connection& connection, const std::vector<uint32_t>& declared, bool transient) {
    static constexpr std::pair<X11Atom, WindowType> kTypes[] = {
        {X11Atom::_NET_WM_WINDOW_TYPE_NORMAL, WindowType::Normal},
        {X11Atom::_NET_WM_WINDOW_TYPE_DIALOG, WindowType::Dialog},
        {X11Atom::_NET_WM_WINDOW_TYPE_UTILITY, WindowType::Utility},
        {X11Atom::_NET_WM_WINDOW_TYPE_TOOLBAR, WindowType::Toolbar},
        {X11Atom::_NET_WM_WINDOW_TYPE_SPLASH, WindowType::Splash},
        {X11Atom::_NET_WM_WINDOW_TYPE_MENU, WindowType::Menu},
        {X11Atom::_NET_WM_WINDOW_TYPE_DROPDOWN_MENU, WindowType::DropdownMenu},
        {X11Atom::_NET_WM_WINDOW_TYPE_POPUP_MENU, WindowType::PopupMenu},
        {X11Atom::_NET_WM_WINDOW_TYPE_COMBO, WindowType::Combo},
        {X11Atom::_NET_WM_WINDOW_TYPE_DND, WindowType::DragAndDrop},
        {X11Atom::_NET_WM_WINDOW_TYPE_TOOLTIP, WindowType::Tooltip},
        {X11Atom::_NET_WM_WINDOW_TYPE_NOTIFICATION, WindowType::Notification},
        {X11Atom::_NET_WM_WINDOW_TYPE_DOCK, WindowType::Dock},
        {X11Atom::_NET_WM_WINDOW_TYPE_DESKTOP, WindowType::Desktop},
    };
    // The outer loop runs over the window's own list, so its order decides. A declared [DIALOG,
    // NORMAL] gives Dialog, and unknown atoms are skipped.
    for (const uint32_t atom : declared)
        for (const auto& [known, type] : kTypes)
            if (connection.Atom(known) == atom) return type;
    // Without a known declared type, a window with a transient owner counts as a dialog.
    return transient ? WindowType::Dialog : WindowType::Normal;
}

// All requests for one window, sent before any reply is awaited.
struct WindowRequests {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_query_tree_cookie_t tree;
    xcb_translate_coordinates_cookie_t position;
    // Cookies for property reads. Each one must be awaited exactly once, which Collect does.
    xcb_get_property_cookie_t pid, netName, name, windowClass, transient, type, wmState, netState;
};

WindowRequests Ask(const X11Connection& connection, xcb_window_t window) {
    xcb_connection_t* c = connection.Raw();
    auto atom = [&](X11Atom a) { return connection.Atom(a); };
    WindowRequests r;
    r.attributes = xcb_get_window_attributes(c, window);
    r.geometry = xcb_get_geometry(c, window);
    r.tree = xcb_query_tree(c, window);
    // Translating the point 0,0 to the root gives the window's origin in root coordinates, even
    // inside a manager's frame.
    r.position = xcb_translate_coordinates(c, window, connection.Root(), 0, 0);
    // The limits are 1 pid, 1 owner, 2 WM_STATE items, 32 type atoms, 64 state atoms, and
    // kTextLength units (4096 bytes) for text.
    r.pid = AskProperty(c, window, atom(X11Atom::_NET_WM_PID), XCB_ATOM_CARDINAL, 1);
    r.netName = AskProperty(c, window, atom(X11Atom::_NET_WM_NAME), atom(X11Atom::UTF8_STRING), kTextLength);
    // WM_NAME is read with any type because it may be STRING or another encoding. Collect converts
    // only STRING from Latin-1.
    r.name = AskProperty(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTextLength);
    r.windowClass = AskProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kTextLength);
    r.transient = AskProperty(c, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
    r.type = AskProperty(c, window, atom(X11Atom::_NET_WM_WINDOW_TYPE), XCB_ATOM_ATOM, 32);
    // The ICCCM WM_STATE property has WM_STATE as its own type; it holds the state first, then an
    // icon window.
    r.wmState = AskProperty(c, window, atom(X11Atom::WM_STATE), atom(X11Atom::WM_STATE), 2);
    r.netState = AskProperty(c, window, atom(X11Atom::_NET_WM_STATE), XCB_ATOM_ATOM, 64);
    return r;
}

// Collects the replies of Ask; nullopt when the window is gone (every reply is still consumed).
std::optional<TopLevelWindow> Collect(const X11Connection& connection, xcb_window_t window, const WindowRequests& r) {
    xcb_connection_t* c = connection.Raw();
    // All twelve replies are awaited before any is checked, so no cookie is left pending when the
    // window turns out to be gone.
    auto attributes = Await(c, r.attributes, xcb_get_window_attributes_reply);
    auto geometry = Await(c, r.geometry, xcb_get_geometry_reply);
    auto tree = Await(c, r.tree, xcb_query_tree_reply);
    auto position = Await(c, r.position, xcb_translate_coordinates_reply);
    auto pid = Await(c, r.pid, xcb_get_property_reply);
    auto netName = Await(c, r.netName, xcb_get_property_reply);
    auto name = Await(c, r.name, xcb_get_property_reply);
    auto windowClass = Await(c, r.windowClass, xcb_get_property_reply);
    auto transient = Await(c, r.transient, xcb_get_property_reply);
    auto type = Await(c, r.type, xcb_get_property_reply);
    auto wmState = Await(c, r.wmState, xcb_get_property_reply);
    auto netState = Await(c, r.netState, xcb_get_property_reply);
    // Only the four core requests decide whether the window exists. A missing property just leaves
    // its field empty.
    if (!attributes || !geometry || !tree || !position) return std::nullopt;

    TopLevelWindow w;
    w.id = window;
    w.parent = tree->parent;
    w.root = tree->root;
    if (const auto pids = PropertyValues<uint32_t>(pid); !pids.empty()) w.processId = pids[0];
    w.title = PropertyText(netName);
    // WM_NAME is used only when _NET_WM_NAME is missing or empty.
    if (w.title.empty())
        w.title = name && name->type == XCB_ATOM_STRING ? Latin1ToUtf8(PropertyText(name)) : PropertyText(name);
    // WM_CLASS holds "instance\0class\0".
    const std::string classHint = PropertyText(windowClass);
    // When the hint has no NUL, find gives npos and the whole hint becomes the instance.
    // "powerpnt\0PPTFrameClass\0" gives the instance "powerpnt" and the class "PPTFrameClass".
    w.instanceName = classHint.substr(0, classHint.find('\0'));
    if (const size_t split = classHint.find('\0'); split != std::string::npos) {
        const std::string rest = classHint.substr(split + 1);
        w.className = rest.substr(0, rest.find('\0'));
    }
    if (const auto owners = PropertyValues<uint32_t>(transient); !owners.empty()) w.owner = owners[0];
    // A non-zero WM_TRANSIENT_FOR owner is what makes an undeclared window a Dialog.
    w.type = TypeOf(connection, PropertyValues<uint32_t>(type), w.owner != 0);
    // The position is in root coordinates from the translation; the size comes from the geometry
    // reply.
    w.geometry = {position->dst_x, position->dst_y, geometry->width, geometry->height};
    w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    w.overrideRedirect = attributes->override_redirect != 0;
    const auto wmStates = PropertyValues<uint32_t>(wmState);
    const auto netStates = PropertyValues<uint32_t>(netState);
    // The window is iconic when either ICCCM says so or EWMH lists it as hidden.
    w.iconic = (!wmStates.empty() && wmStates[0] == kIconicState) ||
               std::count(netStates.begin(), netStates.end(), connection.Atom(X11Atom::_NET_WM_STATE_HIDDEN)) > 0;
    // A client window that a manager put inside a frame has a non-root parent, but it carries
    // WM_STATE.
    w.topLevel = tree->parent == tree->root || !wmStates.empty();
    return w;
}

}  // namespace

uint32_t LiveWindowManager(const X11Connection& connection) {
    xcb_connection_t* c = connection.Raw();
    const xcb_atom_t check = connection.Atom(X11Atom::_NET_SUPPORTING_WM_CHECK);
    const auto onRoot = PropertyValues<uint32_t>(
        Await(c, AskProperty(c, connection.Root(), check, XCB_ATOM_WINDOW, 1), xcb_get_property_reply));
    // A missing property or a zero id means no manager is running.
    if (onRoot.empty() || onRoot[0] == 0) return 0;
    const auto onWindow =
        PropertyValues<uint32_t>(Await(c, AskProperty(c, onRoot[0], check, XCB_ATOM_WINDOW, 1), xcb_get_property_reply));
    // If the root names 0x400001, that window must also name 0x400001. A stale root property that
    // names a destroyed window fails this second read and gives 0.
    return !onWindow.empty() && onWindow[0] == onRoot[0] ? onRoot[0] : 0;
}

namespace {

// Top-level window ids from the bottom of the stacking order to the top; nullopt when unreadable.
std::optional<std::vector<uint32_t>> StackingOrder(const X11Connection& connection) {
    xcb_connection_t* c = connection.Raw();
    if (LiveWindowManager(connection) != 0) {
        // Up to 1 << 16 (65536) window ids are read.
        auto stacking = Await(c,
                              AskProperty(c, connection.Root(), connection.Atom(X11Atom::_NET_CLIENT_LIST_STACKING),
                                          XCB_ATOM_WINDOW, 1u << 16),
                              xcb_get_property_reply);
        // A list of any other type, or one that cannot be read, falls through to the root's
        // children.
        if (stacking && stacking->type == XCB_ATOM_WINDOW) return PropertyValues<uint32_t>(stacking);
    }
    // The X protocol lists a window's children bottom to top. Under a manager without a list,
    // these are its frames.
    auto tree = Await(c, xcb_query_tree(c, connection.Root()), xcb_query_tree_reply);
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<uint32_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

std::string AtomName(xcb_connection_t* c, xcb_atom_t atom) {
    auto reply = Await(c, xcb_get_atom_name(c, atom), xcb_get_atom_name_reply);
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace

std::vector<TopLevelWindow> DescribeWindows(const X11Connection& connection, const std::vector<uint32_t>& ids) {
    std::vector<WindowRequests> requests;
    requests.reserve(ids.size());
    // All requests are sent first; Collect then reads them in the same order.
    for (const uint32_t id : ids) requests.push_back(Ask(connection, id));
    std::vector<TopLevelWindow> windows;
    for (size_t i = 0; i < ids.size(); ++i)
        if (auto window = Collect(connection, ids[i], requests[i])) windows.push_back(std::move(*window));
    return windows;
}

std::vector<Monitor> ListMonitors(const X11Connection& connection) {
    xcb_connection_t* c = connection.Raw();
    std::vector<Monitor> monitors;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    auto version = randr && randr->present
                       ? Await(c, xcb_randr_query_version(c, 1, 5), xcb_randr_query_version_reply)
                       : nullptr;
    // Any version 1.5 or later is accepted, including a higher major version.
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
        // The final argument 1 asks for active monitors only.
        auto reply = Await(c, xcb_randr_get_monitors(c, connection.Root(), 1), xcb_randr_get_monitors_reply);
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t& info = *it.data;
                // A monitor's id is its name atom. Resolving the name costs one more round trip
                // per monitor.
                monitors.push_back({info.name, AtomName(c, info.name), {info.x, info.y, info.width, info.height},
                                    info.primary != 0});
            }
        }
    }
    // This covers a missing, too old or failing RandR, and also an empty monitor list. The whole
    // screen becomes monitor 1, named "default", marked primary.
    if (monitors.empty()) {
        const xcb_screen_t& screen = connection.Screen();
        monitors.push_back({1, "default", {0, 0, screen.width_in_pixels, screen.height_in_pixels}, true});
    }
    return monitors;
}

X11WindowSystem::X11WindowSystem(std::shared_ptr<X11Connection> connection) : fixed(std::move(connection)) {}

std::shared_ptr<X11Connection> X11WindowSystem::Connection() {
    // A broken fixed connection makes every query fail instead of switching to the shared one.
    if (fixed) return fixed->Healthy() ? fixed : nullptr;
    return X11Connection::Shared();
}

// Without a fixed connection this may open the shared one as a side effect.
bool X11WindowSystem::Available() { return Connection() != nullptr; }

std::optional<std::vector<TopLevelWindow>> X11WindowSystem::TopLevelWindows() {
    const auto connection = Connection();
    // Returning nullopt separates "no display" or "unreadable list" from a desktop with no
    // windows.
    if (!connection) return std::nullopt;
    const auto ids = StackingOrder(*connection);
    if (!ids) return std::nullopt;
    return DescribeWindows(*connection, *ids);
}

std::optional<TopLevelWindow> X11WindowSystem::Window(uint32_t id) {
    const auto connection = Connection();
    // Window id 0 is rejected before any request is sent.
    if (!connection || id == 0) return std::nullopt;
    auto windows = DescribeWindows(*connection, {id});
    if (windows.empty()) return std::nullopt;
    return std::move(windows.front());
}

std::vector<Monitor> X11WindowSystem::Monitors() {
    const auto connection = Connection();
    if (!connection) return {};
    return ListMonitors(*connection);
}

}  // namespace Zento::Platform
