// WGCCapturerImpl: a capture session on its own thread. Frames are taken when the target's contents
// change (DAMAGE), at most kMaxFramesPerSecond a second, else by polling kPollFramesPerSecond times a
// second; with the pointer drawn in, its position is looked at as often, and a move over the target
// makes a frame. Each frame is handed to the sink while the capturer's frame lock is held, so Stop,
// ShowCursor and destruction never overlap a sink call. Stop gives back what the server held for
// the capture (the redirection, the damage object); Start takes them again.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/CaptureState.h"
#include "capture/ZentoWGC.h"

namespace Zento::WinRT {

class WGCCapturerImpl : public WGCCapturer {
public:
    static constexpr int kMaxFramesPerSecond = 60;
    static constexpr int kPollFramesPerSecond = 30;

    WGCCapturerImpl();
    ~WGCCapturerImpl() override;

    int Initialize(ZentoMonitorHandle monitor) override;
    int Initialize(ZentoWindowHandle window) override;
    int Start(CaptureFrameSink* sink) override;
    int Stop() override;
    int ShowCursor(bool show) override;

    // zento_set_log_path: the first existing folder opens the log there.
    bool SetLogFolder(const std::string& folder);

private:
    int InitializeTarget(ZentoWindowHandle window, uint32_t monitor);
    int StopLocked();
    void Clean();
    void Run();
    // Takes one frame and hands it to the sink; false once the target is gone.
    bool OnFrame();
    void Wake();

    std::unique_ptr<CaptureState> state;
    // Serialises the public operations; taken before frameMutex.
    std::mutex mutex;
    // Held by the capture thread while it reads a frame and calls the sink.
    std::mutex frameMutex;
    bool initialized = false;
    bool started = false;  // read by the capture thread under frameMutex
    std::atomic<bool> cleaned{false};
    CaptureFrameSink* sink = nullptr;

    // The size of the last frame refused for its size (logged once per size).
    int refusedWidth = -1;
    int refusedHeight = -1;

    std::thread thread;
    std::atomic<bool> stopping{false};
    int wakeFd = -1;
};

}  // namespace Zento::WinRT
