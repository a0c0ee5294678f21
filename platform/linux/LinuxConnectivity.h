// The Linux answer to "is this machine online?": interfaces from getifaddrs, default routes
// from the kernel's main routing table (/proc/net/route and /proc/net/ipv6_route). The one
// definition of a connected interface, shared by this check and the network monitor's probe: up
// with carrier, not loopback, with an address, and carrying a default route. An interface that
// is merely up (a container bridge such as docker0) does not make a dead uplink look alive.
#pragma once

#include <set>
#include <string>

#include "platform/Connectivity.h"

namespace Zento::Platform {

class LinuxConnectivity : public Connectivity {
public:
    // procNet is where the route tables are read; tests point it at fixture files.
    explicit LinuxConnectivity(std::string procNet = "/proc/net");

    // True when some interface is connected.
    bool IsConnected() override;
    // Names of the connected interfaces.
    std::set<std::string> ConnectedInterfaces() const;

    // Names of the interfaces that are up with carrier (IFF_RUNNING), not loopback, and hold an
    // IPv4 address or an IPv6 address that is not link-local.
    static std::set<std::string> UsableInterfaces();
    // Those of interfaces through which the route tables hold a usable default route.
    std::set<std::string> WithDefaultRoute(const std::set<std::string>& interfaces) const;

private:
    std::string procNet;
};

}  // namespace Zento::Platform
