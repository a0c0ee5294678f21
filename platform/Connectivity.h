// Connectivity: "is this machine online?", the one question the REST client, the push client,
// the data channel and the engine facade ask before or after talking to the network.
// Everyone asks through InternetConnected(); tests swap the answer with SetConnectivity().
#pragma once

#include <memory>

namespace Zento::Platform {

class Connectivity {
public:
    virtual ~Connectivity() = default;
    // True when the machine can reach beyond itself: some non-loopback interface is up with
    // carrier and an address, and a default route leads through it (IPv4 or IPv6).
    virtual bool IsConnected() = 0;
};

// The process-wide answer. Thread-safe; cheap enough to ask before every request.
bool InternetConnected();

// Replaces the process-wide check and returns the previous one. nullptr restores the system
// backend. Meant for tests; production code never calls it.
std::shared_ptr<Connectivity> SetConnectivity(std::shared_ptr<Connectivity> connectivity);

}  // namespace Zento::Platform
