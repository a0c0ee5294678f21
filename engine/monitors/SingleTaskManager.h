// SingleTaskManager: the one owner per process of the background monitors (devices, network,
// system load), the device-identity reader and the common log. Engine objects count themselves in
// with Start and out with Stop; the monitors run while at least one is in. Monitor events are
// passed on to every registered listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/logging/Logger.h"
#include "engine/monitors/AVDevicePluggingMonitor.h"
#include "engine/monitors/NetworkMonitor.h"
#include "engine/monitors/PCInfoLoader.h"
#include "engine/monitors/SystemMonitor.h"

namespace Zento {

class SingleTaskManager : public AVDevicePluggingMonitor::Listener, public NetworkMonitor::Listener {
public:
    // Implemented by the engine facade. Called on a monitor's thread, with the listener lock held:
    // a listener must not add or remove listeners from inside these calls.
    class Listener {
    public:
        virtual void OnVideoDeviceStateChanged(bool plugged) = 0;
        virtual void OnAudioDeviceStateChanged(std::string deviceId, int deviceType, bool plugged) = 0;
        // role: 0, the console role (the only one the sound server has)
        virtual void OnAudioDefaultDeviceChanged(std::string deviceId, uint16_t deviceType, int role) = 0;
        virtual void OnNoNetwork(std::string reason) = 0;
        virtual ~Listener() = default;
    };

    struct Monitors {
        std::unique_ptr<AVDevicePluggingMonitor> device;
        std::unique_ptr<NetworkMonitor> network;
        std::unique_ptr<SystemMonitor> system;
    };

    // The process's instance, created on first use with the real monitors and default periods.
    static SingleTaskManager& GetInstance();

    // An instance with the given parts (GetInstance uses the real ones; tests their own).
    SingleTaskManager(std::shared_ptr<Logger> commonLogger, Monitors monitors, PCInfoHandle identity);
    // Stops the monitors if they run, whatever the count.
    ~SingleTaskManager() override;

    SingleTaskManager(const SingleTaskManager&) = delete;
    SingleTaskManager& operator=(const SingleTaskManager&) = delete;

    // Counts one more user and makes sure every monitor runs; false when one could not be
    // started (the others are started all the same; a later Start tries it again).
    bool Start();
    // Counts one user out; the monitors stop when none is left. Always true.
    bool Stop();

    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);

    // Opens the common log once, in <commonFolder>/ZentoCommon/ZTConfTask…, when it has no folder
    // yet and commonFolder exists. True when this call opened it.
    bool OpenCommonLog(const std::string& commonFolder);
    const std::shared_ptr<Logger>& CommonLogger() const { return commonLogger; }
    NetworkMonitor& GetNetworkMonitor() { return *network; }
    // The device identity read when the manager was created (empty only for a manager built
    // without a reader).
    const PCInfoManager* GetPCInfoManager() const { return identity.get(); }
    int64_t ReferenceCount() const { return referenceCount; }
    bool IsStarted() const { return started; }

    // Monitor events, passed on to the listeners.
    void OnVideoDeviceStateChanged(bool plugged) override;
    void OnAudioDeviceStateChanged(const std::string& deviceId, uint16_t deviceType, bool active) override;
    void OnAudioDefaultDeviceChanged(const std::string& deviceId, uint16_t deviceType, bool flag) override;
    void OnNoNetwork(const std::string& reason) override;

private:
    void StopMonitors();
    template <class Call>
    void FanOut(const Call& call);

    const std::shared_ptr<Logger> commonLogger;
    const std::unique_ptr<AVDevicePluggingMonitor> device;
    const std::unique_ptr<NetworkMonitor> network;
    const std::unique_ptr<SystemMonitor> system;
    const PCInfoHandle identity;

    std::mutex listenerMutex;
    std::set<Listener*> listeners;

    std::mutex taskMutex;  // one Start or Stop at a time
    std::atomic<bool> started{false};
    bool allRunning = false;
    std::atomic<int64_t> referenceCount{0};

    std::mutex commonLogMutex;
};

}  // namespace Zento
