/*
 * Builds one manager per process and counts its users. Start raises the count and starts each of
 * the device, network and system monitors, and Stop lowers the count. StopMonitors halts all three
 * monitors when the count reaches zero. taskMutex keeps Start, Stop and destruction apart.
 * listenerMutex guards the listener set that FanOut walks when a monitor reports through the
 * overridden callbacks. The shared logger is passed to the exception handler at construction and
 * gets its folder only once, through OpenCommonLog.
 */
#include "engine/monitors/SingleTaskManager.h"

#include <unistd.h>

#include "common/logging/Log.h"
#include "engine/util/ZentoExceptionHandler.h"

namespace Zento {

SingleTaskManager& SingleTaskManager::GetInstance() {
    // The lambda runs once, on the first call, under the language's guarantee for function-local
    // statics. The three monitors and the identity reader all receive the same logger object.
    static SingleTaskManager instance = [] {
        auto logger = std::make_shared<Logger>();
        Monitors monitors;
        monitors.device = std::make_unique<AVDevicePluggingMonitor>(logger);
        monitors.network = std::make_unique<NetworkMonitor>(logger);
        monitors.system = std::make_unique<SystemMonitor>(logger);
        PCInfoHandle identity = LoadPCInfo(logger);
        // The manager can be neither copied nor moved, so it is returned as a prvalue and built
        // directly in the static.
        return SingleTaskManager(logger, std::move(monitors), std::move(identity));
    }();
    return instance;
}

SingleTaskManager::SingleTaskManager(std::shared_ptr<Logger> logger, Monitors monitors, PCInfoHandle identityValue)
    : commonLogger(std::move(logger)),
      device(std::move(monitors.device)),
      network(std::move(monitors.network)),
      system(std::move(monitors.system)),
      identity(std::move(identityValue)) {
    ZentoExceptionHandler::SetLogger(commonLogger);
}

SingleTaskManager::~SingleTaskManager() {
    {
        // The lock keeps a concurrent Start or Stop out while the monitors are halted;
        // StopMonitors ignores the count.
        std::lock_guard task(taskMutex);
        if (started) StopMonitors();
    }
    ZLOG(commonLogger, LOG_DEBUG, "~");
}

bool SingleTaskManager::Start() {
    std::lock_guard task(taskMutex);
    // The count rises before the started check, so every Start, even one that only warns, needs
    // its own Stop. For example, two Starts give a count of 2, and the first Stop leaves the
    // monitors running.
    ++referenceCount;
    // While started is true but an earlier monitor failed, allRunning is false. The whole sequence
    // then runs again, which retries the failed monitor.
    if (started && allRunning) {
        ZLOG(commonLogger, LOG_WARN, "Task already started");
        return true;
    }
    ZLOG(commonLogger, LOG_DEBUG, "Start single task");
    started = true;
    allRunning = true;
    // One monitor failing does not keep the others from starting; each start is harmless for a
    // monitor that already runs.
    if (!device->StartDeviceCheck(this)) {
        ZLOG(commonLogger, LOG_WARN, "Task AVDevicePluggingMonitor start failed");
        allRunning = false;
    }
    // Success is read back through IsRunning, because StartNetworkCheck reports nothing that is
    // checked here.
    network->StartNetworkCheck(this);
    if (!network->IsRunning()) {
        ZLOG(commonLogger, LOG_WARN, "Task NetworkMonitor start failed");
        allRunning = false;
    }
    if (!system->StartMonitorTask()) {
        ZLOG(commonLogger, LOG_WARN, "Task SystemMonitor start failed");
        allRunning = false;
    }
    return allRunning;
}

bool SingleTaskManager::Stop() {
    std::lock_guard task(taskMutex);
    // Start always sets started, so started is false only when the count is 0. Returning here
    // keeps the count from going negative.
    if (!started) {
        ZLOG(commonLogger, LOG_WARN, "Stop single task ignore!! already stoped");
        return true;
    }
    // A count of 2 leaves 1, which is logged and nothing stops; a count of 1 leaves 0 and falls
    // through to StopMonitors.
    const int64_t left = --referenceCount;
    if (left != 0) {
        ZLOG(commonLogger, LOG_DEBUG, "Stop single task ref count(%d)", static_cast<int>(left));
        return true;
    }
    StopMonitors();
    return true;
}

// Callers hold taskMutex. The count is reset so the destructor's path leaves the same state as the
// last Stop.
void SingleTaskManager::StopMonitors() {
    ZLOG(commonLogger, LOG_DEBUG, "Stop single task");
    started = false;
    allRunning = false;
    referenceCount = 0;
    device->StopDeviceCheck();
    network->StopNetworkCheck();
    system->Stop();
}

void SingleTaskManager::AddListener(Listener* listener) {
    std::lock_guard lock(listenerMutex);
    // A null pointer is ignored. Being a set, a listener added twice is stored once and called
    // once per event.
    if (listener) listeners.insert(listener);
}

void SingleTaskManager::RemoveListener(Listener* listener) {
    std::lock_guard lock(listenerMutex);
    // Erasing an unregistered pointer does nothing. FanOut holds the same lock, so once this
    // returns no callback into the listener is in progress.
    listeners.erase(listener);
}

bool SingleTaskManager::OpenCommonLog(const std::string& commonFolder) {
    std::lock_guard lock(commonLogMutex);
    // The call refuses in three cases: a folder is already set (the log opens only once), the
    // argument is empty, or access reports that the folder does not exist.
    if (!commonLogger->RootPath().empty() || commonFolder.empty() || access(commonFolder.c_str(), F_OK) != 0) {
        return false;
    }
    commonLogger->SetRootPath(commonFolder);
    return commonLogger->Open("ZentoCommon", "ZTConfTask");
}

template <class Call>
void SingleTaskManager::FanOut(const Call& call) {
    std::lock_guard lock(listenerMutex);
    // The lock is held across every call, which is why listeners must not add or remove listeners
    // from inside a callback.
    for (Listener* listener : listeners) call(*listener);
}

void SingleTaskManager::OnVideoDeviceStateChanged(bool plugged) {
    FanOut([&](Listener& l) { l.OnVideoDeviceStateChanged(plugged); });
}

void SingleTaskManager::OnAudioDeviceStateChanged(const std::string& deviceId, uint16_t deviceType, bool active) {
    FanOut([&](Listener& l) { l.OnAudioDeviceStateChanged(deviceId, deviceType, active); });
}

void SingleTaskManager::OnAudioDefaultDeviceChanged(const std::string& deviceId, uint16_t deviceType, bool flag) {
    // The bool reaches the listener as an int, true as 1 and false as 0.
    FanOut([&](Listener& l) { l.OnAudioDefaultDeviceChanged(deviceId, deviceType, flag ? 1 : 0); });
}

void SingleTaskManager::OnNoNetwork(const std::string& reason) {
    FanOut([&](Listener& l) { l.OnNoNetwork(reason); });
}

}  // namespace Zento
