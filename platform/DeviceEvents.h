// DeviceEvents: notifications about video capture devices (cameras) being plugged in or removed.
#pragma once

#include <string>

namespace Zento::Platform {

class DeviceEvents {
public:
    // Called on the backend's own thread, one call at a time. Must not call Start or Stop.
    class Listener {
    public:
        // device: the system's name for it (a sysfs path on Linux).
        virtual void OnCameraChanged(const std::string& device, bool plugged) = 0;
        virtual ~Listener() = default;
    };

    virtual ~DeviceEvents() = default;
    // Starts watching; cameras present now are not reported. False with why when the device
    // event service cannot be used.
    virtual bool Start(Listener* listener, std::string& why) = 0;
    // Stops watching; no call runs or starts once it returns.
    virtual void Stop() = 0;
};

}  // namespace Zento::Platform
