// PCInfoManager: reads, once per process, the three texts that identify this computer to the
// meeting service at sign-in: the operating-system version, the device name and the device id.
// The process-wide single-task manager creates it, calls Init() and LoadInfo(), and keeps it;
// after LoadInfo() the texts never change and may be read from any thread without a lock.
#pragma once

#include <memory>
#include <string>

namespace Zento {

class Logger;

// What sign-in sends as "osv", "dt" and "deviceid".
struct DeviceIdentity {
    std::string osVersion;   // kernel release as "major.minor.patch", e.g. "6.1.0"
    std::string deviceName;  // DMI product name, else the host name
    std::string deviceId;    // upper-case GUID text 8-4-4-4-12
};

class PCInfoManager {
public:
    // Where the machine facts are read; tests point these at fixture files.
    struct Sources {
        std::string dmiFolder = "/sys/class/dmi/id";
        std::string machineIdFile = "/etc/machine-id";
    };

    explicit PCInfoManager(std::shared_ptr<Logger> logger);
    PCInfoManager(std::shared_ptr<Logger> logger, Sources sources);
    PCInfoManager(const PCInfoManager&) = delete;
    PCInfoManager& operator=(const PCInfoManager&) = delete;

    // Nothing needs preparing on Linux; true.
    bool Init();
    // Fills osVersion, deviceId and deviceName, in this order. Always true.
    bool LoadInfo();

    // A keyed hash of the machine id; without one, of the DMI product UUID; else a fresh random
    // GUID text (a new one on every call).
    std::string GetDeviceId();
    // The DMI product name; else the host name.
    std::string GetDeviceName();

    const DeviceIdentity& Identity() const { return identity; }

private:
    // One trimmed, non-empty line of a DMI attribute file.
    bool ReadDmi(const std::string& attribute, std::string& value) const;

    std::shared_ptr<Logger> logger;
    Sources sources;
    bool initialised = false;
    DeviceIdentity identity;
};

// The running kernel's release as "major.minor.patch" (missing parts are 0); empty if unknown.
std::string GetOSVersion();
// The same for a given release text such as "6.1.0-18-amd64".
std::string OSVersionFromRelease(const std::string& release);

}  // namespace Zento
