// The stand-in's camera: a thread that paints the user's moving test pattern at the chosen size and
// rate and hands every frame to a callback on that thread.
#pragma once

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

    // (Re)starts with the given pattern, size and rate; the sequence continues across restarts.
    void Start(const std::string& userId, int width, int height, int fps);
    // Returns once no callback runs any more.
    void Stop();
    bool Running() const { return thread.joinable(); }

private:
    void Run(std::string userId, int width, int height, int fps);

    const FrameCallback callback;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    uint32_t sequence = 0;
};

}  // namespace Zento::RTCStandIn
