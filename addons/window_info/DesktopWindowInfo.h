// The desktop window list of KvHelperExt: which top-level windows are listed, in what order and
// with what stacking level, and the JSON text the add-on returns. Independent of Node-API.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/WindowSystem.h"

namespace Zento::KvHelperExt {

struct DesktopWindowRecord {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;   // always > 0
    int32_t height = 0;  // always > 0
    std::string title;   // UTF-8 as the window declares it (not checked here)
    int32_t level = 0;   // 99999 for the topmost listed window, one less for each following one
    int32_t winId = 0;
};

// The windows a user sees on the desktop, topmost first, from the port's list (bottom to top).
std::vector<DesktopWindowRecord> SelectDesktopWindows(const std::vector<Platform::TopLevelWindow>& bottomToTop);

// Lists the desktop's windows through the port and writes the enumeration's trace lines to trace.
// No display, or a list that cannot be read: no windows.
std::vector<DesktopWindowRecord> EnumerateDesktopWindows(Platform::WindowSystem& windows, std::ostream& trace);

// The JSON text of the list: objects with sorted members, 2 blanks of indentation, non-ASCII
// characters as they are, bytes that are not UTF-8 replaced by U+FFFD; "null" for no windows.
std::string DesktopWindowsJson(const std::vector<DesktopWindowRecord>& records);

// The whole call behind GetDesktopWindowInfo, trace lines included.
std::string GetDesktopWindowInfoJson(Platform::WindowSystem& windows, std::ostream& trace);

}  // namespace Zento::KvHelperExt
