// Usable connections read from /sys/class/net (state, link, kind) and the interface addresses.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "platform/NetworkProbe.h"

namespace Zento::Platform {

class SysfsNetworkProbe : public NetworkProbe {
public:
    // Names of the interfaces that carry an address usable beyond the machine (not loopback,
    // not link-local). The default asks the kernel (getifaddrs); false when it cannot.
    using AddressedInterfaces = std::function<bool(std::set<std::string>&)>;

    explicit SysfsNetworkProbe(std::string netClassFolder = "/sys/class/net",
                               AddressedInterfaces addressed = InterfacesWithGlobalAddress);

    int ListUsableConnections(std::vector<NetworkConnection>& out) override;

    // Kind of one interface folder: Wi-Fi when it has "wireless" or "phy80211", Ethernet for
    // ARP type 1 that is not mobile broadband (DEVTYPE=wwan) or a TAP tunnel, else other.
    static int AdapterType(const std::string& interfaceFolder);
    static bool InterfacesWithGlobalAddress(std::set<std::string>& names);

private:
    const std::string netClassFolder;
    const AddressedInterfaces addressed;
};

}  // namespace Zento::Platform
