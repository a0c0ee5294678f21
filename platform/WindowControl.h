// The window-control port: acting on another program's top-level window the way a user would.
// The X11 backend lives in platform/x11/.
#pragma once

#include <cstdint>

namespace Zento::Platform {

class WindowControl {
public:
    virtual ~WindowControl() = default;

    // Restores the window when it is minimised, makes it the active window and lifts it above all
    // others without leaving it pinned on top. False when the window does not exist or there is no
    // display; the window manager may still decline parts of it.
    virtual bool BringToFront(uint32_t window) = 0;
};

}  // namespace Zento::Platform
