// The stand-in's camera: a thread that paints the user's moving test pattern at the chosen size and
// rate and hands every frame to a callback on that thread.
//
// Start and Stop may be called from inside the callback: a running camera takes new settings with
// its next frame instead of being restarted, and a stop from its own thread only marks it stopped
// (the thread ends after the callback returns and is joined by the next Start, Stop or the
// destructor on another thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "rtc_standin/VideoFrames.h"

namespace Zento::RTCStandIn {

class CameraSource {
public:
    using FrameCallback = std::function<void(const I420Picture& picture, uint32_t sequence)>;

    explicit CameraSource(FrameCallback callback);
    ~CameraSource();
    CameraSource(const CameraSource&) = delete;
    CameraSource& operator=(const CameraSource&) = delete;

    // Starts with the given pattern, size and rate, or changes them while running; the sequence
    // continues across changes and restarts.
    void Start(const std::string& userId, int width, int height, int fps);
    // Returns once no callback runs any more, except on the camera's own thread (see above).
    void Stop();
    bool Running() const;

private:
    struct Settings {
        std::string userId;
        int width = 0;
        int height = 0;
        int fps = 15;
    };
    void Run();
    bool OnOwnThread() const { return std::this_thread::get_id() == threadId; }

    const FrameCallback callback;
    std::mutex control;  // Start and Stop from other threads, one at a time
    std::thread thread;
    std::atomic<std::thread::id> threadId;  // set before the thread's first frame, cleared once joined
    mutable std::mutex mutex;  // the fields below
    std::condition_variable wake;
    Settings settings;
    bool changed = false;
    bool stopping = true;
    uint32_t sequence = 0;
};

}  // namespace Zento::RTCStandIn
