/*
 * Captures a chosen monitor or X window and passes its frames on as I420 pictures, at most at the
 * share's frame rate. Start, Update and Stop serialise on the control mutex, and each new capture
 * is set up only after the old one has stopped. The capture thread only takes frameMutex, to check
 * the rate and number each frame, and calls the callback after releasing it. List builds the
 * choice of sources, taking each monitor's thumbnail from a short capture of its own.
 */
#include "rtc_standin/ShareSource.h"

#include <algorithm>
#include <condition_variable>

#include "common/logging/Log.h"
#include "platform/x11/X11WindowSystem.h"

namespace Zento::RTCStandIn {
namespace {

constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 90;
constexpr auto kThumbnailWait = std::chrono::milliseconds(500);

// Scales the BGRA frame down to fit 160×90 and records the size the scaler reports, not the
// bounds.
void Thumbnail(const CaptureFrame& frame, ZentoRTCEngineScreenSource& source) {
    int width = 0, height = 0;
    source.thumbnail =
        BgraThumbnail(frame.data, frame.width, frame.height, frame.stride, kThumbnailWidth, kThumbnailHeight, &width,
                      &height);
    source.thumbnailWidth = static_cast<uint16_t>(width);
    source.thumbnailHeight = static_cast<uint16_t>(height);
}

// One frame of a monitor: a short capture session that keeps its first frame.
class FirstFrame : public CaptureFrameSink {
public:
    // Only the first frame is kept; later ones return at once, so copy never changes once done is
    // set. The pixels are copied into a buffer this object owns, so they can still be read after
    // the capture stops.
    void OnCaptureFrame(CaptureFrame* frame) override {
        std::lock_guard lock(mutex);
        if (done) return;
        copy.width = frame->width;
        copy.height = frame->height;
        copy.stride = frame->stride;
        copy.size = frame->size;
        copy.buffer.reset(new uint8_t[size_t(frame->size)]);
        std::copy(frame->data, frame->data + frame->size, copy.buffer.get());
        copy.data = copy.buffer.get();
        done = true;
        arrived.notify_all();
    }
    // False when no frame arrived within 500 ms.
    bool Wait() {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, kThumbnailWait, [&] { return done; });
    }
    CaptureFrame copy;

private:
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
};

// The source keeps no thumbnail if the capturer cannot be made, fails to start, or sends no frame
// in time. Reading first.copy after Stop needs no lock, because a frame that came in after done
// was set did not touch it.
void MonitorThumbnail(uint32_t monitor, ZentoRTCEngineScreenSource& source) {
    Zento::WinRT::WGCCapturer* capturer = zento_wgc_create_capturer();
    if (!capturer) return;
    FirstFrame first;
    if (capturer->Initialize(reinterpret_cast<ZentoMonitorHandle>(uintptr_t{monitor})) == 0 &&
        capturer->Start(&first) == 0) {
        const bool got = first.Wait();
        capturer->Stop();
        if (got) Thumbnail(first.copy, source);
    }
    zento_wgc_destroy(capturer);
}

}  // namespace

ShareSource::ShareSource(std::shared_ptr<Logger> loggerValue, FrameCallback callbackValue)
    : logger(std::move(loggerValue)), callback(std::move(callbackValue)) {}

ShareSource::~ShareSource() { Stop(); }

// Any running capture is stopped first, so two capturers never run at once.
bool ShareSource::Start(const Zento::RTCEngine::VideoOption& option) {
    std::lock_guard lock(control);
    StopLocked();
    return StartLocked(option);
}

bool ShareSource::Update(const Zento::RTCEngine::VideoOption& option) {
    std::lock_guard lock(control);
    // With nothing running, the option is only stored and true is returned.
    if (!capturer) {
        current = option;
        return true;
    }
    StopLocked();
    return StartLocked(option);
}

void ShareSource::Stop() {
    std::lock_guard lock(control);
    StopLocked();
}

bool ShareSource::StartLocked(const Zento::RTCEngine::VideoOption& option) {
    // A type other than monitor or window, or a zero id, is refused before any capturer is made.
    if ((option.devType != 2 && option.devType != 3) || option.devId == 0) {
        ZLOG(logger, LOG_ERROR, "Share refused: devType %u devId %u", unsigned{option.devType}, option.devId);
        return false;
    }
    capturer = zento_wgc_create_capturer();
    if (!capturer) return false;
    {
        std::lock_guard frames(frameMutex);
        // Unset fps means 15, and the range is 1 to 60. For example, fps 30 gives 33333 µs and fps
        // 100 gives 16666 µs. lastFrame is reset so the new capture's first frame passes.
        period = std::chrono::microseconds(1000000 / std::clamp<int>(option.fps ? option.fps : 15, 1, 60));
        lastFrame = {};
    }
    const int initialized =
        option.devType == 2 ? capturer->Initialize(reinterpret_cast<ZentoMonitorHandle>(uintptr_t{option.devId}))
                            : capturer->Initialize(static_cast<ZentoWindowHandle>(option.devId));
    // A failed Initialize carries its code through, so the log shows the step that failed.
    const int started = initialized == 0 ? capturer->Start(this) : initialized;
    if (started != 0) {
        ZLOG(logger, LOG_ERROR, "Share of %s %u failed with %d", option.devType == 2 ? "monitor" : "window",
             option.devId, started);
        zento_wgc_destroy(capturer);
        capturer = nullptr;
        return false;
    }
    current = option;
    ZLOG(logger, LOG_INFO, "Share of %s %u started", option.devType == 2 ? "monitor" : "window", option.devId);
    return true;
}

// The id is copied under the lock and X is queried outside it. Monitors and idle shares report
// false, and a window X no longer knows counts as hidden.
bool ShareSource::WindowHidden() {
    uint32_t window = 0;
    {
        std::lock_guard lock(control);
        if (!capturer || current.devType != 3) return false;
        window = current.devId;
    }
    const auto state = Platform::X11WindowSystem().Window(window);
    return !state || !state->viewable || state->iconic;
}

void ShareSource::StopLocked() {
    if (!capturer) return;
    capturer->Stop();
    zento_wgc_destroy(capturer);
    capturer = nullptr;
}

// Frames narrower or shorter than 2 pixels are dropped.
void ShareSource::OnCaptureFrame(CaptureFrame* frame) {
    if (!frame || !frame->data || frame->width < 2 || frame->height < 2) return;
    uint32_t number;
    {
        std::lock_guard lock(frameMutex);
        const auto now = std::chrono::steady_clock::now();
        // A frame that comes too soon after the last accepted one is dropped. At 15 fps, a frame
        // 40 ms after the previous one is dropped. Numbers count accepted frames only.
        if (lastFrame != std::chrono::steady_clock::time_point{} && now - lastFrame < period) return;
        lastFrame = now;
        number = sequence++;
    }
    callback(FromBgra(frame->data, frame->width, frame->height, frame->stride), number);
}

// Appends to out without clearing it. Returns false only when the window system is unavailable; if
// the window list fails, the monitors alone are kept. Each monitor can take up to 500 ms for its
// thumbnail.
bool ShareSource::List(std::vector<ZentoRTCEngineScreenSource>& out) {
    Platform::X11WindowSystem windows;
    if (!windows.Available()) return false;
    for (const auto& monitor : windows.Monitors()) {
        ZentoRTCEngineScreenSource source;
        source.id = monitor.id;
        source.type = 2;
        source.name = monitor.name;
        MonitorThumbnail(monitor.id, source);
        out.push_back(std::move(source));
    }
    const auto list = windows.TopLevelWindows();
    if (!list) return true;
    for (const auto& window : *list) {
        if (!window.topLevel || !window.viewable || window.overrideRedirect || window.title.empty() ||
            window.type != Platform::WindowType::Normal) {
            continue;
        }
        ZentoRTCEngineScreenSource source;
        source.id = window.id;
        source.type = 3;
        source.name = window.title;
        CaptureFrame frame;
        // If the one-shot capture fails, the window is still listed without a thumbnail.
        if (zento_wgc_capture(window.id, &frame, nullptr) == 0) Thumbnail(frame, source);
        out.push_back(std::move(source));
    }
    return true;
}

}  // namespace Zento::RTCStandIn
