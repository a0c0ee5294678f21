/*
 * Turns audio-endpoint and camera events from two platform backends into listener calls that run
 * one after another on a serial task queue. The backends call the private handlers on their own
 * threads. Each handler logs the event and hands Report a closure, which posts it to the queue.
 * StartDeviceCheck creates a fresh queue and then starts both backends; StopDeviceCheck clears the
 * listener, stops the backends and drops reports not yet delivered. controlMutex orders start and
 * stop, and reportsMutex keeps Report from posting to a queue while it is being replaced.
 */
#include "engine/monitors/AVDevicePluggingMonitor.h"

#include "common/logging/Log.h"
#include "platform/pulse/PulseAudioEndpoints.h"
#include "platform/udev/UdevCameraEvents.h"

namespace Zento {

namespace {

// Endpoint states, numbered as the engine's device layer has always logged them.
constexpr uint32_t kStateActive = 0x1;
constexpr uint32_t kStateNotPresent = 0x4;
constexpr uint32_t kStateUnplugged = 0x8;

const char* StateName(uint32_t state) {
    switch (state) {
        case kStateActive: return "ACTIVE";
        case kStateNotPresent: return "NOTPRESENT";
        case kStateUnplugged: return "UNPLUGGED";
        // Any other state gives no name, so the log line shows only the hexadecimal value after
        // the prefix.
        default: return "";
    }
}

}  // namespace

// A null backend is replaced by the PulseAudio or udev implementation, so audio and cameras are
// never null and later calls need no check.
AVDevicePluggingMonitor::AVDevicePluggingMonitor(std::shared_ptr<Logger> loggerValue,
                                                 std::unique_ptr<Platform::AudioEndpoints> audioValue,
                                                 std::unique_ptr<Platform::DeviceEvents> camerasValue)
    : logger(std::move(loggerValue)),
      audio(audioValue ? std::move(audioValue) : std::make_unique<Platform::PulseAudioEndpoints>()),
      cameras(camerasValue ? std::move(camerasValue) : std::make_unique<Platform::UdevCameraEvents>()) {}

AVDevicePluggingMonitor::~AVDevicePluggingMonitor() {
    ZLOG(logger, LOG_DEBUG, "~AVDevicePluggingMonitor");
    // The lock is released before StopDeviceCheck, which takes controlMutex itself; std::mutex is
    // not recursive, so holding it would deadlock.
    std::unique_lock control(controlMutex);
    if (running) {
        control.unlock();
        StopDeviceCheck();
    }
    ZLOG(logger, LOG_DEBUG, "~");
}

bool AVDevicePluggingMonitor::StartDeviceCheck(Listener* listenerValue) {
    std::lock_guard control(controlMutex);
    if (running) {
        ZLOG(logger, LOG_WARN, "device check task already started!!!");
        // A second start keeps the first listener; listenerValue is ignored.
        return true;
    }
    ZLOG(logger, LOG_DEBUG, "StartDeviceCheck");
    running = true;
    listener = listenerValue;
    {
        std::lock_guard lock(reportsMutex);
        // Each start builds a new queue under reportsMutex, because backend threads may already be
        // inside Report reading this pointer.
        reports = std::make_unique<SerialTaskQueue>("zento-devices");
    }
    std::string why;
    if (!audio->Start(this, why)) {
        ZLOG(logger, LOG_WARN, "audio device reports unavailable: %s", why.c_str());
    }
    // Cleared so a camera failure message does not carry the audio backend's text.
    why.clear();
    if (!cameras->Start(this, why)) {
        ZLOG(logger, LOG_ERROR, "register video dev noti failed %s", why.c_str());
    }
    // True even when both backends failed to start; their failures are only logged.
    return true;
}

bool AVDevicePluggingMonitor::StopDeviceCheck() {
    std::lock_guard control(controlMutex);
    if (!running) {
        ZLOG(logger, LOG_WARN, "Stop device check task ignore already stoped!!!");
        return false;
    }
    ZLOG(logger, LOG_DEBUG, "Stop device check task");
    running = false;
    // The listener is cleared before the backends stop, so any report they queue meanwhile finds
    // null on delivery and calls nothing.
    listener = nullptr;
    audio->Stop();
    cameras->Stop();
    // Called from a report, this only marks the queue stopped; it ends after that report.
    std::lock_guard lock(reportsMutex);
    reports->Stop(SerialTaskQueue::Pending::Drop);
    return true;
}

uint16_t AVDevicePluggingMonitor::GetAudioDeviceType(int dataFlow) const {
    switch (dataFlow) {
        case static_cast<int>(Platform::AudioFlow::Render):
            // Example: Render gives 2 and Capture gives 1; any other flow, such as the one logged
            // as all:2, gives 0 with a warning.
            return 2;
        case static_cast<int>(Platform::AudioFlow::Capture):
            return 1;
        default:
            ZLOG(logger, LOG_WARN, "unsupport dataFlow(%d)", dataFlow);
            return 0;
    }
}

void AVDevicePluggingMonitor::PrintDeviceInfo(const std::string& id, const std::string& name,
                                              Platform::AudioFlow flow) {
    ZLOG(logger, LOG_DEBUG, "DeviceName: %s ", name.c_str());
    ZLOG(logger, LOG_DEBUG, "Endpoint ID string: %s ", id.c_str());
    ZLOG(logger, LOG_DEBUG, "Device flow: %d(render:0;capture:1;all:2)", static_cast<int>(flow));
}

void AVDevicePluggingMonitor::EndpointStateChanged(const std::string& id, const std::string& name,
                                                   Platform::AudioFlow flow, uint32_t state) {
    PrintDeviceInfo(id, name, flow);
    const uint16_t type = GetAudioDeviceType(static_cast<int>(flow));
    // Only kStateActive counts as active, so removed and unplugged endpoints both reach the
    // listener as active=false.
    const bool active = state == kStateActive;
    ZLOG(logger, LOG_DEBUG, "OnDeviceStateChanged New device state is DEVICE_STATE_%s (0x%8.8x)", StateName(state),
         state);
    // id is captured by value because the queued call runs later, on the report thread, after this
    // handler has returned.
    Report([id, type, active](Listener& target) { target.OnAudioDeviceStateChanged(id, type, active); });
}

void AVDevicePluggingMonitor::OnEndpointAdded(const std::string& id, const std::string& name,
                                              Platform::AudioFlow flow) {
    EndpointStateChanged(id, name, flow, kStateActive);
}

void AVDevicePluggingMonitor::OnEndpointRemoved(const std::string& id, const std::string& name,
                                                Platform::AudioFlow flow) {
    EndpointStateChanged(id, name, flow, kStateNotPresent);
}

void AVDevicePluggingMonitor::OnEndpointUnplugged(const std::string& id, const std::string& name,
                                                 Platform::AudioFlow flow) {
    EndpointStateChanged(id, name, flow, kStateUnplugged);
}

void AVDevicePluggingMonitor::OnDefaultEndpointChanged(const std::string& id, Platform::AudioFlow flow) {
    // The sound server keeps one default per direction: the console role's.
    constexpr int kConsoleRole = 0;
    ZLOG(logger, LOG_DEBUG, "OnDefaultDeviceChanged type:%d(0-ren;1-cap;2-all) role:%d -deviceId=%s",
         static_cast<int>(flow), kConsoleRole, id.c_str());
    const uint16_t type = GetAudioDeviceType(static_cast<int>(flow));
    Report([id, type](Listener& target) { target.OnAudioDefaultDeviceChanged(id, type, false); });
}

void AVDevicePluggingMonitor::OnEndpointsUnavailable(const std::string& why) {
    // Only logged; nothing is queued, so the listener gets no call for this.
    ZLOG(logger, LOG_WARN, "audio device reports paused until the sound server is back: %s", why.c_str());
}

void AVDevicePluggingMonitor::OnCameraChanged(const std::string& device, bool plugged) {
    ZLOG(logger, LOG_DEBUG, "video device %s %s", device.c_str(), plugged ? "plugged" : "unplugged");
    Report([plugged](Listener& target) { target.OnVideoDeviceStateChanged(plugged); });
}

void AVDevicePluggingMonitor::Report(std::function<void(Listener&)> call) {
    std::lock_guard lock(reportsMutex);
    // Before the first start there is no queue, and the report is dropped.
    if (!reports) return;
    reports->Post([this, call = std::move(call)] {
        // The listener is read when the task runs, not when it is posted, so reports still queued
        // after StopDeviceCheck call nothing.
        if (Listener* const target = listener.load()) call(*target);
    });
}

}  // namespace Zento
