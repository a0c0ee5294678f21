#include "addons/window_info/DesktopWindowInfo.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Zento::KvHelperExt {

namespace {

constexpr int32_t kTopLevel = 99999;
// Titles are read into a 256-byte buffer with its terminating NUL: at most 255 bytes, cut at a
// character boundary.
constexpr size_t kTitleLimit = 255;

// Windows that are always on screen but are no window a user would pick.
constexpr std::array<std::string_view, 1> kHiddenTitles{"Microsoft Text Input Application"};

bool Listed(const Platform::TopLevelWindow& window) {
    if (!window.topLevel || !window.viewable || window.iconic) return false;
    if (window.title.empty()) return false;
    if (std::find(kHiddenTitles.begin(), kHiddenTitles.end(), window.title) != kHiddenTitles.end()) return false;
    return window.geometry.width > 0 && window.geometry.height > 0;
}

std::string TitleAsRead(const std::string& title) {
    if (title.size() <= kTitleLimit) return title;
    size_t end = kTitleLimit;
    // Back up over UTF-8 continuation bytes so that no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
    return title.substr(0, end);
}

}  // namespace

std::vector<DesktopWindowRecord> SelectDesktopWindows(const std::vector<Platform::TopLevelWindow>& bottomToTop) {
    std::vector<DesktopWindowRecord> records;
    int32_t level = kTopLevel;
    for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it) {
        if (!Listed(*it)) continue;
        const Platform::ScreenRect& rect = it->geometry;
        records.push_back({rect.x, rect.y, rect.width, rect.height, TitleAsRead(it->title), level--, static_cast<int32_t>(it->id)});
    }
    return records;
}

std::vector<DesktopWindowRecord> EnumerateDesktopWindows(Platform::WindowSystem& windows, std::ostream& trace) {
    trace << "getDesktopWindowInfo11:" << std::endl;
    const auto topLevel = windows.TopLevelWindows();
    trace << "getDesktopWindowInfo2:" << std::endl;
    auto records = topLevel ? SelectDesktopWindows(*topLevel) : std::vector<DesktopWindowRecord>{};
    trace << "getDesktopWindowInfo9:" << records.size() << std::endl;
    return records;
}

std::string DesktopWindowsJson(const std::vector<DesktopWindowRecord>& records) {
    // Stays null until the first record makes it an array.
    nlohmann::json list;
    for (const DesktopWindowRecord& record : records) {
        list.push_back({{"x", record.x},
                        {"y", record.y},
                        {"width", record.width},
                        {"height", record.height},
                        {"title", record.title},
                        {"level", record.level},
                        {"winId", record.winId}});
    }
    return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string GetDesktopWindowInfoJson(Platform::WindowSystem& windows, std::ostream& trace) {
    trace << "getDesktopWindowInfoJson1:" << std::endl;
    const auto records = EnumerateDesktopWindows(windows, trace);
    trace << "getDesktopWindowInfoJson2:" << records.size() << std::endl;
    std::string text = DesktopWindowsJson(records);
    trace << "getDesktopWindowInfoJson9:" << std::endl;
    trace << "N_GetDesktopWindowInfo:" << text << std::endl;
    return text;
}

}  // namespace Zento::KvHelperExt
