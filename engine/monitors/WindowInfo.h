// WindowInfo: one top-level window a user could pick for sharing, with the process behind it.
#pragma once

#include <cstdint>
#include <string>

namespace Zento {

struct WindowInfo {
    int32_t windowId = 0;         // the X window id
    int32_t parentWindowId = 0;   // parent in the window tree (the root or a window manager's frame)
    int32_t ownerWindowId = 0;    // the window it is transient for
    int32_t deskTopWindowId = 0;  // the root window
    uint32_t processId = 0;
    uint32_t parentProcessId = 0;
    uint32_t currentProcessId = 0;  // this process
    std::string processName;        // executable file name (or the name the process gave itself)
    std::string parentProcessName;
    std::string title;       // UTF-8, at most 499 bytes
    std::string moduleName;  // executable path, at most 499 bytes
    std::string className;   // class part of the class hint, at most 255 bytes

    // The multi-line text form written into log lines.
    std::string ToString() const;
};

}  // namespace Zento
