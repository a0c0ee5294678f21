// The window-system port: what the engine, the capture library and the desktop tools need to know
// about the top-level windows on screen and the monitors. The X11 backend lives in platform/x11/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zento::Platform {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What a window says it is for. A window that declares nothing is Normal, or Dialog when it is
// transient for another window.
enum class WindowType {
    Normal,
    Dialog,
    Utility,
    Toolbar,
    Splash,
    Menu,
    DropdownMenu,
    PopupMenu,
    Combo,
    DragAndDrop,
    Tooltip,
    Notification,
    Dock,
    Desktop,
};

struct TopLevelWindow {
    uint32_t id = 0;
    uint32_t parent = 0;     // parent in the window tree (the root, or a window manager's frame)
    uint32_t owner = 0;      // the window this one is transient for; 0 when none
    uint32_t root = 0;
    uint32_t processId = 0;  // as the window declares it; 0 when it does not
    std::string title;       // UTF-8
    std::string className;   // class part of the window's class hint
    std::string instanceName;
    WindowType type = WindowType::Normal;
    ScreenRect geometry;     // in root coordinates, without window-manager decorations
    bool viewable = false;   // mapped, and all its ancestors too
    bool iconic = false;     // minimised
    bool overrideRedirect = false;
    bool topLevel = false;   // a client window of the desktop rather than a child inside one
};

struct Monitor {
    uint32_t id = 0;         // stable while the monitor exists; never 0
    std::string name;
    ScreenRect geometry;
    bool primary = false;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // True when a display is reachable.
    virtual bool Available() = 0;
    // Top-level windows from the bottom of the stacking order to the top; nullopt when there is no
    // display or the list cannot be read. Windows that vanish while they are read are left out.
    virtual std::optional<std::vector<TopLevelWindow>> TopLevelWindows() = 0;
    // One window, top-level or not; nullopt when it does not exist (or there is no display).
    virtual std::optional<TopLevelWindow> Window(uint32_t id) = 0;
    // Active monitors; empty without a display.
    virtual std::vector<Monitor> Monitors() = 0;
};

}  // namespace Zento::Platform
