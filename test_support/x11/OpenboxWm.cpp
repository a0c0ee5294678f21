#include "test_support/x11/OpenboxWm.h"

#include <chrono>

#include "platform/x11/X11WindowSystem.h"
#include "platform/x11/XcbReply.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

// True once the window manager has taken a probe window under its care (set its WM_STATE).
// Openbox names its check window before it handles requests, and drops map requests that come in
// between, so the probe is mapped again until one is handled.
bool ManagesNewWindows(const Platform::X11Connection& connection, ChildProcess& process) {
    xcb_connection_t* c = connection.Raw();
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, connection.Root(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, connection.Screen().root_visual, 0, nullptr);
    auto managed = [&] {
        auto state = Platform::Await(c,
                                     xcb_get_property(c, 0, probe, connection.Atom(Platform::X11Atom::WM_STATE),
                                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 2),
                                     xcb_get_property_reply);
        return state && state->value_len > 0;
    };
    bool ok = false;
    for (int attempt = 0; attempt < 50 && !ok && process.Running(); ++attempt) {
        xcb_unmap_window(c, probe);
        xcb_map_window(c, probe);
        xcb_flush(c);
        ok = WaitUntil(managed, 200ms);
    }
    xcb_destroy_window(c, probe);
    connection.RoundTrip();
    return ok;
}

}  // namespace

OpenboxWm::OpenboxWm(const std::string& display) {
    folder.Make("home/.config/.keep");
    const std::map<std::string, std::string> environment = {
        {"DISPLAY", display},
        {"HOME", folder.Path() + "/home"},
        {"XDG_CONFIG_HOME", folder.Path() + "/home/.config"},
        {"XDG_CACHE_HOME", folder.Path() + "/home/.cache"},
        {"XDG_DATA_HOME", folder.Path() + "/home/.local/share"},
    };
    if (!process.Start({"openbox", "--sm-disable"}, environment, folder.Make("openbox.log"))) return;
    const auto connection = Platform::X11Connection::Open(display);
    if (!connection) return;
    ready = WaitUntil([&] { return Platform::LiveWindowManager(*connection) != 0 || !process.Running(); }, 10s) &&
            ManagesNewWindows(*connection, process);
}

OpenboxWm::~OpenboxWm() { Stop(); }

void OpenboxWm::Stop() {
    process.Stop();
    ready = false;
}

}  // namespace Zento::Testing
