// A single-task manager for engine tests: real monitors over device doubles that never fire by
// themselves and checks too rare to run during a test; tests call its listener methods to play
// monitor events.
#pragma once

#include <memory>
#include <vector>

#include "engine/monitors/SingleTaskManager.h"
#include "engine/monitors/tests/FakeBackend.h"

namespace Zento::Testing {

inline std::unique_ptr<SingleTaskManager> MakeQuietTaskManager(const std::shared_ptr<Logger>& logger) {
    struct NoConnections : Platform::NetworkProbe {
        int ListUsableConnections(std::vector<Platform::NetworkConnection>& out) override {
            out.clear();
            return 0;
        }
    };
    SingleTaskManager::Monitors monitors;
    monitors.device = std::make_unique<AVDevicePluggingMonitor>(logger, std::make_unique<FakeBackend<Platform::AudioEndpoints>>(),
                                                                std::make_unique<FakeBackend<Platform::DeviceEvents>>());
    monitors.network = std::make_unique<NetworkMonitor>(logger, std::make_unique<NoConnections>(), 600000);
    monitors.system = std::make_unique<SystemMonitor>(logger, 600000);
    return std::make_unique<SingleTaskManager>(std::make_shared<Logger>(), std::move(monitors), PCInfoHandle());
}

}  // namespace Zento::Testing
