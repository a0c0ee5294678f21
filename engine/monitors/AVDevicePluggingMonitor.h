// AVDevicePluggingMonitor: tells its listener when an audio endpoint appears or goes away, when
// the default audio endpoint changes, and when a camera is plugged in or removed. Reports go out
// one at a time, in the order they happened, on the monitor's own report thread, and never after
// StopDeviceCheck has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/logging/Logger.h"
#include "engine/util/SerialTaskQueue.h"
#include "platform/AudioEndpoints.h"
#include "platform/DeviceEvents.h"

namespace Zento {

class AVDevicePluggingMonitor : private Platform::AudioEndpoints::Listener, private Platform::DeviceEvents::Listener {
public:
    // Called on the report thread. A listener may stop the monitor from a report.
    class Listener {
    public:
        virtual void OnVideoDeviceStateChanged(bool plugged) = 0;
        // deviceType: 1 capture, 2 playback, 0 unknown.
        virtual void OnAudioDeviceStateChanged(const std::string& deviceId, uint16_t deviceType, bool active) = 0;
        // flag is always false.
        virtual void OnAudioDefaultDeviceChanged(const std::string& deviceId, uint16_t deviceType, bool flag) = 0;
        virtual ~Listener() = default;
    };

    // Empty backends: PulseAudio for audio endpoints, udev for cameras.
    explicit AVDevicePluggingMonitor(std::shared_ptr<Logger> logger = nullptr,
                                     std::unique_ptr<Platform::AudioEndpoints> audio = nullptr,
                                     std::unique_ptr<Platform::DeviceEvents> cameras = nullptr);
    ~AVDevicePluggingMonitor() override;

    AVDevicePluggingMonitor(const AVDevicePluggingMonitor&) = delete;
    AVDevicePluggingMonitor& operator=(const AVDevicePluggingMonitor&) = delete;

    // Starts listening; true also when already running. A source that cannot be used (no sound
    // server, no udev) is logged and left out; the other still reports.
    virtual bool StartDeviceCheck(Listener* listener);
    // Stops listening and drops reports not yet delivered; false when not running.
    virtual bool StopDeviceCheck();

    // Data flow (0 render, 1 capture) to device type (2 playback, 1 capture, else 0).
    uint16_t GetAudioDeviceType(int dataFlow) const;

private:
    // From the backends' threads: log, then queue the report.
    void OnEndpointAdded(const std::string& id, const std::string& name, Platform::AudioFlow flow) override;
    void OnEndpointRemoved(const std::string& id, const std::string& name, Platform::AudioFlow flow) override;
    void OnEndpointUnplugged(const std::string& id, const std::string& name, Platform::AudioFlow flow) override;
    void OnDefaultEndpointChanged(const std::string& id, Platform::AudioFlow flow) override;
    void OnEndpointsUnavailable(const std::string& why) override;
    void OnCameraChanged(const std::string& device, bool plugged) override;

    void EndpointStateChanged(const std::string& id, const std::string& name, Platform::AudioFlow flow,
                              uint32_t state);
    void PrintDeviceInfo(const std::string& id, const std::string& name, Platform::AudioFlow flow);
    // Queues a call of the listener, made only if the monitor still runs when its turn comes.
    void Report(std::function<void(Listener&)> call);

    const std::shared_ptr<Logger> logger;
    const std::unique_ptr<Platform::AudioEndpoints> audio;
    const std::unique_ptr<Platform::DeviceEvents> cameras;

    std::mutex controlMutex;  // serialises start and stop
    bool running = false;
    std::atomic<Listener*> listener{nullptr};
    std::unique_ptr<SerialTaskQueue> reports;  // replaced at each start; written under controlMutex
    std::mutex reportsMutex;                   // guards posting against replacing the queue
};

}  // namespace Zento
