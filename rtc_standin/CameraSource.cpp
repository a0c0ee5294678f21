#include "rtc_standin/CameraSource.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace Zento::RTCStandIn {

CameraSource::CameraSource(FrameCallback callbackValue) : callback(std::move(callbackValue)) {}

CameraSource::~CameraSource() { Stop(); }

void CameraSource::Start(const std::string& userId, int width, int height, int fps) {
    const Settings wanted{userId, std::max(2, width & ~1), std::max(2, height & ~1), std::clamp(fps, 1, 60)};
    if (OnOwnThread()) {
        // From inside the callback: the loop is ours and goes on with the new settings.
        std::lock_guard lock(mutex);
        settings = wanted;
        changed = true;
        stopping = false;
        return;
    }
    std::lock_guard serial(control);
    {
        std::lock_guard lock(mutex);
        if (thread.joinable() && !stopping) {
            settings = wanted;
            changed = true;
            wake.notify_all();
            return;
        }
    }
    // Not running, or stopped from its own thread and on its way out.
    if (thread.joinable()) thread.join();
    // The new thread waits for the mutex, so it knows itself before its first callback.
    std::lock_guard lock(mutex);
    settings = wanted;
    changed = true;
    stopping = false;
    thread = std::thread(&CameraSource::Run, this);
    threadId = thread.get_id();
}

void CameraSource::Stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (OnOwnThread()) return;
    std::lock_guard serial(control);
    if (thread.joinable()) thread.join();
    threadId = std::thread::id();
}

bool CameraSource::Running() const {
    std::lock_guard lock(mutex);
    return !stopping;
}

void CameraSource::Run() {
    pthread_setname_np(pthread_self(), "rtc-camera");
    Settings now;
    I420Picture picture;
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (changed) {
            changed = false;
            if (settings.width != now.width || settings.height != now.height) {
                picture = I420Picture(settings.width, settings.height);
            }
            now = settings;
        }
        const uint32_t current = sequence++;
        lock.unlock();
        PaintTestPattern(picture, now.userId, current);
        callback(picture, current);
        lock.lock();
        next += std::chrono::microseconds(1000000 / now.fps);
        // A slow consumer does not make the camera catch up in bursts.
        if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
        wake.wait_until(lock, next, [&] { return stopping || changed; });
    }
}

}  // namespace Zento::RTCStandIn
