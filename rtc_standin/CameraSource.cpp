#include "rtc_standin/CameraSource.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace Zento::RTCStandIn {

CameraSource::CameraSource(FrameCallback callbackValue) : callback(std::move(callbackValue)) {}

CameraSource::~CameraSource() { Stop(); }

void CameraSource::Start(const std::string& userId, int width, int height, int fps) {
    Stop();
    stopping = false;
    thread = std::thread(&CameraSource::Run, this, userId, std::max(2, width & ~1), std::max(2, height & ~1),
                         std::clamp(fps, 1, 60));
}

void CameraSource::Stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

void CameraSource::Run(std::string userId, int width, int height, int fps) {
    pthread_setname_np(pthread_self(), "rtc-camera");
    const auto period = std::chrono::microseconds(1000000 / fps);
    auto next = std::chrono::steady_clock::now();
    I420Picture picture(width, height);
    std::unique_lock lock(mutex);
    while (!stopping) {
        const uint32_t current = sequence++;
        lock.unlock();
        PaintTestPattern(picture, userId, current);
        callback(picture, current);
        lock.lock();
        next += period;
        // A slow consumer does not make the camera catch up in bursts.
        if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
        wake.wait_until(lock, next, [&] { return stopping; });
    }
}

}  // namespace Zento::RTCStandIn
