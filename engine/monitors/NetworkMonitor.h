// NetworkMonitor: checks periodically whether the machine has a usable network connection and
// reports "no valid connection" to its listener after five failed checks in a row.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/logging/Logger.h"
#include "engine/monitors/Timer.h"
#include "platform/NetworkProbe.h"

namespace Zento {

class NetworkMonitor : private Timer::Event {
public:
    class Listener {
    public:
        // Called on the check thread.
        virtual void OnNoNetwork(const std::string& reason) = 0;
        virtual ~Listener() = default;
    };

    static constexpr uint32_t kDefaultPeriodMs = 1000;
    static constexpr int kFailuresPerReport = 5;

    // probe empty: the Linux backend (sysfs and interface addresses).
    explicit NetworkMonitor(std::shared_ptr<Logger> logger = nullptr,
                            std::unique_ptr<Platform::NetworkProbe> probe = nullptr,
                            uint32_t periodMs = kDefaultPeriodMs);
    // Stops the check thread if the owner has not.
    virtual ~NetworkMonitor();

    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Fills connections with the usable ones; 0, or -1 when the system cannot be asked.
    int GetNetworkConnections(std::vector<Platform::NetworkConnection>& connections);
    // Starts the check thread unless running. The listener is not owned.
    virtual void StartNetworkCheck(Listener* listener);
    // Stops and joins the check thread; no report runs or starts after it returns. Called from
    // inside OnNoNetwork it only ends the checks after that report.
    virtual void StopNetworkCheck();
    // True when not running (nothing is known, so the caller may go ahead), else true exactly
    // when at least one usable connection exists. Any thread.
    bool IsNetworkAvailable();
    bool IsRunning() const;

private:
    // One check on the timer thread.
    void OnTimer() override;

    const std::shared_ptr<Logger> logger;
    const std::unique_ptr<Platform::NetworkProbe> probe;
    const uint32_t periodMs;

    std::atomic<Listener*> listener{nullptr};
    std::atomic<int> failures{0};  // consecutive failed checks
    Timer timer;                  // the check thread; last, so it goes first
};

}  // namespace Zento
