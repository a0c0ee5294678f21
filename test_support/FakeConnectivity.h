// A connectivity double with a fixed answer, installed process-wide for the life of the object.
#pragma once

#include <atomic>
#include <memory>

#include "platform/Connectivity.h"

namespace Zento::Testing {

class FakeConnectivity : public Platform::Connectivity {
public:
    explicit FakeConnectivity(bool connected) : connected(connected) {}
    bool IsConnected() override { return connected; }
    std::atomic<bool> connected;
};

// Installs a FakeConnectivity and restores the previous check when it goes.
class ScopedConnectivity {
public:
    explicit ScopedConnectivity(bool connected)
        : fake(std::make_shared<FakeConnectivity>(connected)), previous(Platform::SetConnectivity(fake)) {}
    ~ScopedConnectivity() { Platform::SetConnectivity(previous); }
    ScopedConnectivity(const ScopedConnectivity&) = delete;
    ScopedConnectivity& operator=(const ScopedConnectivity&) = delete;

    void Set(bool connected) { fake->connected = connected; }

private:
    std::shared_ptr<FakeConnectivity> fake;
    std::shared_ptr<Platform::Connectivity> previous;
};

}  // namespace Zento::Testing
