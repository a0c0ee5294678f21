/*
 * Polls a network probe from a periodic timer thread and tells a listener when several checks in a
 * row have found no usable connection. StartNetworkCheck stores the listener, resets the failure
 * count and starts the timer. Each tick runs OnTimer, which asks IsNetworkAvailable and counts
 * failures. StopNetworkCheck stops the timer before it clears the listener. The listener and the
 * failure count are atomics because both the caller's thread and the timer thread touch them.
 */
#include "engine/monitors/NetworkMonitor.h"

#include <cerrno>

#include "common/logging/Log.h"
#include "platform/linux/SysfsNetworkProbe.h"

namespace Zento {

// A zero period becomes 1 ms. timer is initialised last and reads periodMs, which is declared
// before it and is therefore already set.
NetworkMonitor::NetworkMonitor(std::shared_ptr<Logger> loggerValue, std::unique_ptr<Platform::NetworkProbe> probeValue,
                               uint32_t period)
    : logger(std::move(loggerValue)),
      probe(probeValue ? std::move(probeValue) : std::make_unique<Platform::SysfsNetworkProbe>()),
      periodMs(period == 0 ? 1 : period),
      timer(this, nullptr, periodMs, true) {}

NetworkMonitor::~NetworkMonitor() {
    StopNetworkCheck();
    ZLOG(logger, LOG_INFO, "~");
}

int NetworkMonitor::GetNetworkConnections(std::vector<Platform::NetworkConnection>& connections) {
    // On failure the list is cleared, so callers never act on a partial result.
    if (probe->ListUsableConnections(connections) != 0) {
        ZLOG(logger, LOG_ERROR, "GetNetworkConnections error : %ld", static_cast<long>(errno));
        connections.clear();
        return -1;
    }
    for (const auto& connection : connections) {
        ZLOG(logger, LOG_DEBUG, "connecttion network guid(%s) | type(%d)", connection.adapterId.c_str(),
             connection.adapterType);
    }
    return 0;
}

void NetworkMonitor::StartNetworkCheck(Listener* listenerValue) {
    if (timer.IsRunning()) {
        ZLOG(logger, LOG_WARN, "Network check thread already started!!");
        return;
    }
    ZLOG(logger, LOG_INFO, "Start network check task: every %d milliseconds", static_cast<int>(periodMs));
    listener = listenerValue;
    // A restart begins counting failures from zero.
    failures = 0;
    timer.StartTimer();
}

void NetworkMonitor::StopNetworkCheck() {
    if (!timer.IsRunning()) return;
    ZLOG(logger, LOG_INFO, "Stop network check task");
    timer.StopTimer();  // waits for a check in progress unless called from it
    listener = nullptr;
    ZLOG(logger, LOG_INFO, "CheckNetwork thread stoped!!!!");
}

bool NetworkMonitor::IsRunning() const { return timer.IsRunning(); }

bool NetworkMonitor::IsNetworkAvailable() {
    if (!IsRunning()) return true;
    std::vector<Platform::NetworkConnection> connections;
    // An empty list counts as no network, the same as a probe error.
    return GetNetworkConnections(connections) == 0 && !connections.empty();
}

void NetworkMonitor::OnTimer() {
    if (IsNetworkAvailable()) {
        failures = 0;
        return;
    }
    // Example: five failed checks in a row make failures 5 on the fifth, which reports once and
    // resets the count to 0, so the next report needs five more failures; any success in between
    // also resets it.
    if (++failures == kFailuresPerReport) {
        failures = 0;
        if (Listener* const target = listener.load()) {
            ZLOG(logger, LOG_WARN, "Report ErrorCode NO_NETWORK event!!!!!");
            target->OnNoNetwork("no valid connection");
        }
    }
    ZLOG(logger, LOG_WARN, "CheckNetwork times %d no network", failures.load());
}

}  // namespace Zento
