// The desktop windows a user could share, and whether a window can be captured right now.
#pragma once

#include <memory>
#include <vector>

#include "common/logging/Logger.h"
#include "engine/monitors/WindowInfo.h"
#include "platform/WindowSystem.h"

namespace Zento {

// The process's window system: X11 on $DISPLAY.
Platform::WindowSystem& DesktopWindowSystem();

// Replaces list by the shareable top-level windows, topmost first. False when the windows cannot
// be listed (no display); the list then keeps its content. The missing display is logged once.
bool EnumerateWindows(std::vector<WindowInfo>& list, Platform::WindowSystem& windows = DesktopWindowSystem(),
                      const std::shared_ptr<Logger>& logger = nullptr);

// True when the window exists, is a top-level client window, is shown and not minimised, and is
// not a tool, menu, tooltip, notification, dock or desktop window.
bool IsCapturableWindow(int windowId, Platform::WindowSystem& windows = DesktopWindowSystem());
bool IsCapturable(const Platform::TopLevelWindow& window);

}  // namespace Zento
