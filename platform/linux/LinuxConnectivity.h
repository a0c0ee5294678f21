// The Linux answer to "is this machine online?": interfaces from getifaddrs, default routes
// from the kernel's main routing table (/proc/net/route and /proc/net/ipv6_route).
#pragma once

#include <set>
#include <string>

#include "platform/Connectivity.h"

namespace Zento::Platform {

class LinuxConnectivity : public Connectivity {
public:
    // procNet is where the route tables are read; tests point it at fixture files.
    explicit LinuxConnectivity(std::string procNet = "/proc/net");

    bool IsConnected() override;

    // Names of the interfaces that are up with carrier (IFF_RUNNING), not loopback, and hold an
    // IPv4 address or an IPv6 address that is not link-local.
    static std::set<std::string> UsableInterfaces();
    // True when the route tables hold a usable default route through one of the interfaces.
    bool HasDefaultRoute(const std::set<std::string>& interfaces) const;

private:
    std::string procNet;
};

}  // namespace Zento::Platform
