/*
 * EnumerateWindows takes the stacking list of top-level windows from the window system and walks
 * it topmost first. It drops this process's windows and any window that is untitled, hidden,
 * minimised, an owned non-normal window, of an excluded or empty class, override-redirect or not
 * capturable. Describe turns each remaining window into a WindowInfo, adding process facts from
 * the platform layer and truncating the text fields. IsCapturable holds the shared visibility and
 * type test, used both here and by IsCapturableWindow for a single id. DesktopWindowSystem
 * provides the default, one X11 window system per process.
 */
#include "engine/monitors/WindowEnumeration.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "common/logging/Log.h"
#include "platform/linux/ProcessFacts.h"
#include "platform/x11/X11WindowSystem.h"

namespace Zento {
namespace {

using Platform::WindowType;

// Window classes never offered for sharing: the shell's own surfaces on the original platform.
constexpr const char* kExcludedClasses[] = {
    "Progman",       "Button",          "EdgeUiInputTopWndClass", "Shell_TrayWnd",     "DummyDWMListenerWindow",
    "WorkerW",       "PopupRbWebDialog", "TXGuiFoundation",       "TaskManagerWindow", "ApplicationFrameWindow",
    "Windows.UI.Core.CoreWindow",
};

// These are the byte limits stated on the WindowInfo fields.
constexpr size_t kTitleLimit = 499;
constexpr size_t kModuleNameLimit = 499;
constexpr size_t kClassNameLimit = 255;

// Cuts text to at most limit bytes without splitting a UTF-8 sequence.
std::string Truncated(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

bool IsExcludedClass(const std::string& className) {
    // The match is exact and case-sensitive.
    return std::any_of(std::begin(kExcludedClasses), std::end(kExcludedClasses),
                       [&](const char* excluded) { return className == excluded; });
}

// Only normal, dialog and splash windows are main windows; every other type counts as auxiliary.
bool IsAuxiliaryType(WindowType type) {
    switch (type) {
        case WindowType::Normal:
        case WindowType::Dialog:
        case WindowType::Splash: return false;
        default: return true;
    }
}

WindowInfo Describe(const Platform::TopLevelWindow& window, uint32_t ownProcess) {
    WindowInfo info;
    info.windowId = static_cast<int32_t>(window.id);
    info.ownerWindowId = static_cast<int32_t>(window.owner);
    info.processId = window.processId;
    // When the process facts cannot be read, the process fields keep their defaults (empty or 0)
    // while the window fields are still filled.
    if (const auto process = Platform::ReadProcessFacts(window.processId)) {
        info.processName = process->name;
        info.parentProcessId = process->parentProcessId;
        info.moduleName = Truncated(process->executablePath, kModuleNameLimit);
        // The parent's name is set only when its own facts can be read.
        if (const auto parent = Platform::ReadProcessFacts(process->parentProcessId))
            info.parentProcessName = parent->name;
    }
    info.currentProcessId = ownProcess;
    info.className = Truncated(window.className, kClassNameLimit);
    info.title = Truncated(window.title, kTitleLimit);
    info.parentWindowId = static_cast<int32_t>(window.parent);
    info.deskTopWindowId = static_cast<int32_t>(window.root);
    return info;
}

}  // namespace

Platform::WindowSystem& DesktopWindowSystem() {
    // Created on the first call and shared by every caller afterwards.
    static Platform::X11WindowSystem system;
    return system;
}

bool IsCapturable(const Platform::TopLevelWindow& window) {
    return window.topLevel && window.viewable && !window.iconic && !IsAuxiliaryType(window.type);
}

bool IsCapturableWindow(int windowId, Platform::WindowSystem& windows) {
    const auto window = windows.Window(static_cast<uint32_t>(windowId));
    return window && IsCapturable(*window);
}

bool EnumerateWindows(std::vector<WindowInfo>& list, Platform::WindowSystem& windows,
                      const std::shared_ptr<Logger>& logger) {
    // Static across calls. exchange lets only the first failure log, and a successful call re-arms
    // it. A failure without a logger leaves the flag unset.
    static std::atomic<bool> failureLogged{false};
    const auto topLevel = windows.TopLevelWindows();
    if (!topLevel) {
        if (logger && !failureLogged.exchange(true)) {
            const char* display = std::getenv("DISPLAY");
            ZLOG(logger, LOG_ERROR, "EnumerateWindows failed!!! no X display(%s), no window can be listed",
                 display ? display : "");
        }
        return false;
    }
    failureLogged = false;

    const uint32_t ownProcess = static_cast<uint32_t>(getpid());
    std::vector<WindowInfo> found;
    // The stacking list runs bottom to top; the enumeration answers topmost first.
    for (auto it = topLevel->rbegin(); it != topLevel->rend(); ++it) {
        const Platform::TopLevelWindow& window = *it;
        if (window.processId == ownProcess) continue;
        if (window.title.empty() || window.iconic || !window.viewable) continue;
        // A transient window is a dialog of its owner unless it declares itself an application window.
        if (window.owner != 0 && window.type != WindowType::Normal) continue;
        if (window.className.empty() || IsExcludedClass(window.className)) continue;
        // Override-redirect windows are pop-ups (menus, tooltips, drop-downs) outside window management.
        if (window.overrideRedirect || !IsCapturable(window)) continue;
        found.push_back(Describe(window, ownProcess));
    }
    // The list is assigned only on success, so a failed call leaves the caller's list untouched.
    list = std::move(found);
    return true;
}

}  // namespace Zento
