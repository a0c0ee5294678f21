// Screen share of the stand-in: captures the chosen monitor or window through libZentoWGC, converts
// the frames to I420 at the share's rate and hands them to a callback on the capturer's thread.
// Also lists the monitors and windows that can be shared, with small thumbnails.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/ZentoWGC.h"
#include "engine/media_engine/ZentoRTCEngine.h"
#include "rtc_standin/VideoFrames.h"

namespace Zento::RTCStandIn {

class ShareSource : private CaptureFrameSink {
public:
    using FrameCallback = std::function<void(const I420Picture& picture, uint32_t sequence)>;

    ShareSource(std::shared_ptr<Logger> logger, FrameCallback callback);
    ~ShareSource();
    ShareSource(const ShareSource&) = delete;
    ShareSource& operator=(const ShareSource&) = delete;

    // Starts capturing option's monitor (devType 2, devId the monitor id) or window (devType 3,
    // devId the X window id). False when the source cannot be captured.
    bool Start(const Zento::RTCEngine::VideoOption& option);
    // Switches a running share to option's source (and rate); remembered while none runs.
    bool Update(const Zento::RTCEngine::VideoOption& option);
    // Returns once no callback runs any more.
    void Stop();

    // True while a shared window is gone, unmapped or minimised (nothing of it can be seen).
    bool WindowHidden();

    // Monitors (type 2) first, then the viewable top-level windows (type 3) with titles, appended.
    static bool List(std::vector<ZentoRTCEngineScreenSource>& out);

private:
    void OnCaptureFrame(CaptureFrame* frame) override;
    bool StartLocked(const Zento::RTCEngine::VideoOption& option);
    void StopLocked();

    const std::shared_ptr<Logger> logger;
    const FrameCallback callback;
    std::mutex control;  // Start, Update, Stop
    Zento::WinRT::WGCCapturer* capturer = nullptr;
    Zento::RTCEngine::VideoOption current;
    std::mutex frameMutex;  // the capturer's thread
    std::chrono::steady_clock::duration period{};
    std::chrono::steady_clock::time_point lastFrame{};
    uint32_t sequence = 0;
};

}  // namespace Zento::RTCStandIn
