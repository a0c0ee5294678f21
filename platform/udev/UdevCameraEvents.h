// Camera plug events from udev: video4linux devices that can capture video. Devices present at
// start are remembered so that their removal is reported too.
#pragma once

#include <set>
#include <string>
#include <thread>

#include "platform/DeviceEvents.h"

struct udev;
struct udev_device;
struct udev_monitor;

namespace Zento::Platform {

class UdevCameraEvents : public DeviceEvents {
public:
    UdevCameraEvents() = default;
    ~UdevCameraEvents() override;
    UdevCameraEvents(const UdevCameraEvents&) = delete;
    UdevCameraEvents& operator=(const UdevCameraEvents&) = delete;

    bool Start(Listener* listener, std::string& why) override;
    void Stop() override;

    // A video4linux device that captures video: its ID_V4L_CAPABILITIES lists "capture", or, when
    // udev has not described it, the driver says so.
    static bool CanCapture(udev_device* device);

private:
    void Run();
    void Release();

    Listener* listener = nullptr;
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int stopFd = -1;
    std::set<std::string> cameras;  // sysfs paths; the event thread's while it runs
    std::thread thread;
};

}  // namespace Zento::Platform
