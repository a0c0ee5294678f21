// The library's C interface.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "capture/CaptureState.h"
#include "capture/WGCCapturerImpl.h"
#include "capture/ZentoWGC.h"
#include "common/version/ProductVersion.h"
#include "common/logging/Log.h"

namespace Zento::WinRT {
namespace {

constexpr auto kFrameWait = std::chrono::milliseconds(300);
constexpr auto kRetryStep = std::chrono::milliseconds(10);
constexpr auto kSettleQuiet = std::chrono::milliseconds(20);
constexpr auto kSettleLimit = std::chrono::milliseconds(150);
constexpr uint16_t kVersionTextLimit = 260;

// The caller's logger as a shared pointer that does not own it.
std::shared_ptr<Logger> Borrow(Logger* const* reference) {
    if (!reference || !*reference) return nullptr;
    return std::shared_ptr<Logger>(std::shared_ptr<Logger>(), *reference);
}

}  // namespace

// One frame of window into frame: 0, kCaptureNoDevice, kCaptureNoItem or kCaptureFailed. Waiting
// for the window (its repaint after a fresh redirection, its being shown) ends kFrameWait after the
// call began.
int CaptureWindowFrame(ZentoWindowHandle window, CaptureFrame* frame, const std::shared_ptr<Logger>& logger) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kFrameWait;
    if (!frame) return kCaptureInvalidArgument;
    CaptureState state;
    state.window = static_cast<xcb_window_t>(window);
    state.isWindow = true;
    state.border = false;
    state.cursor = false;
    std::string error;
    if (state.CreateDevice(&error) != kCaptureOk) {
        ZLOG(logger, LOG_ERROR, "CreateDevice error(0x%08X): %s", 0u, error.c_str());
        return kCaptureNoDevice;
    }
    if (!state.CreateItem(&error)) {
        ZLOG(logger, LOG_ERROR, "CreateForWindow error(0x%08X): %s", 0u, error.c_str());
        return kCaptureNoItem;
    }
    const int handle = static_cast<int>(window);
    // Refused before the server is asked to keep such a window off screen.
    if (state.TooLarge()) {
        ZLOG(logger, LOG_ERROR, "Cap wnd(%d) frame %dx%d is 2 GiB or more, refused", handle, state.Width(),
             state.Height());
        return kCaptureFailed;
    }
    uint8_t errorCode = 0;
    // Without it a covered window reads back what covers it. When it starts here, the covered parts
    // begin empty and the owner repaints them: wait for that (within the frame wait).
    state.Watch(&errorCode);
    bool fresh = false;
    state.Redirect(&errorCode, &fresh);
    if (fresh) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        state.Settle(kSettleQuiet, std::clamp(left - kRetryStep, std::chrono::milliseconds(0), kSettleLimit));
    }

    // A window that is not shown yields no frame: try again until the wait is over.
    GrabbedImage image;
    GrabOutcome outcome = state.Grab(image, &errorCode);
    while (outcome == GrabOutcome::NotShown && Clock::now() + kRetryStep < deadline) {
        std::this_thread::sleep_for(kRetryStep);
        outcome = state.Grab(image, &errorCode);
    }
    if (outcome == GrabOutcome::NotShown) {
        ZLOG(logger, LOG_WARN, "Cap wnd(%d) timeout!!!!!!", handle);
        return kCaptureFailed;
    }
    if (outcome != GrabOutcome::Ok) {
        ZLOG(logger, LOG_ERROR, "Map frame resource failed(0x%08X)", static_cast<unsigned>(errorCode));
        ZLOG(logger, LOG_DEBUG, "Cap wnd(%d) successful(ready)!!!!!!", handle);
        return kCaptureFailed;
    }
    auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(image.size));
    std::copy(image.data, image.data + image.size, buffer.get());
    frame->buffer = std::move(buffer);  // releases the previous one
    frame->width = image.width;
    frame->height = image.height;
    frame->stride = image.stride;
    frame->size = image.size;
    frame->data = frame->buffer.get();
    ZLOG(logger, LOG_DEBUG, "Cap wnd(%d) successful(ready)!!!!!!", handle);
    return kCaptureOk;
}

bool Supported(const std::shared_ptr<Logger>& logger) {
    std::string error;
    const auto connection = Platform::X11Connection::Open({}, &error);
    DisplayFeatures features;
    if (connection && !QueryFeatures(*connection, features)) error = "display broke while queried";
    if (connection && error.empty() && !features.composite) error = "display lacks Composite 0.2";
    if (!error.empty()) {
        ZLOG(logger, LOG_ERROR, "Supported (0x%08X): %s", 0u, error.c_str());
        return false;
    }
    return true;
}

}  // namespace Zento::WinRT

using Zento::WinRT::WGCCapturer;
using Zento::WinRT::WGCCapturerImpl;

void zento_get_version(char* buffer, uint16_t length) {
    Zento::WriteProductVersion(buffer, std::min(length, Zento::WinRT::kVersionTextLimit));
}

bool zento_set_log_path(WGCCapturer* capturer, const char* folder) {
    if (!capturer || !folder) return false;
    // Every capturer comes from zento_wgc_create_capturer.
    return static_cast<WGCCapturerImpl*>(capturer)->SetLogFolder(folder);
}

void zento_clear_log() {}

bool zento_wgc_supported(Zento::Logger* const* logger) { return Zento::WinRT::Supported(Zento::WinRT::Borrow(logger)); }

WGCCapturer* zento_wgc_create_capturer() { return new WGCCapturerImpl(); }

int zento_wgc_capture(ZentoWindowHandle window, CaptureFrame* frame, Zento::Logger* const* logger) {
    return Zento::WinRT::CaptureWindowFrame(window, frame, Zento::WinRT::Borrow(logger));
}

void zento_wgc_destroy(WGCCapturer* capturer) { delete capturer; }
