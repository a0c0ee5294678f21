// The X11 backend of the window-control port. Under an EWMH window manager a window is brought to
// the front by asking the manager (as a pager would): map an iconic window, _NET_ACTIVE_WINDOW, then
// _NET_WM_STATE_ABOVE added and removed again. Without a window manager the window is mapped,
// raised and given the input focus directly.
#pragma once

#include <memory>

#include "platform/WindowControl.h"
#include "platform/x11/X11Connection.h"

namespace Zento::Platform {

class X11WindowControl : public WindowControl {
public:
    // Uses the process's shared connection to $DISPLAY.
    X11WindowControl() = default;
    explicit X11WindowControl(std::shared_ptr<X11Connection> connection);

    bool BringToFront(uint32_t window) override;

private:
    const std::shared_ptr<X11Connection> fixed;
};

}  // namespace Zento::Platform
