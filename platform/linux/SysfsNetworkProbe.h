// Usable connections: the connected interfaces (LinuxConnectivity's definition, the same one the
// "is this machine online?" check uses) whose kind, read from /sys/class/net, is Ethernet or Wi-Fi.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "platform/NetworkProbe.h"

namespace Zento::Platform {

class SysfsNetworkProbe : public NetworkProbe {
public:
    // Names of the connected interfaces; false when the system cannot be asked. The default is
    // LinuxConnectivity::ConnectedInterfaces.
    using ConnectedInterfaces = std::function<bool(std::set<std::string>&)>;

    explicit SysfsNetworkProbe(std::string netClassFolder = "/sys/class/net",
                               ConnectedInterfaces connected = SystemConnectedInterfaces);

    int ListUsableConnections(std::vector<NetworkConnection>& out) override;

    // Kind of one interface folder: Wi-Fi when it has "wireless" or "phy80211", Ethernet for
    // ARP type 1 that is not mobile broadband (DEVTYPE=wwan) or a TAP tunnel, else other.
    static int AdapterType(const std::string& interfaceFolder);
    static bool SystemConnectedInterfaces(std::set<std::string>& names);

private:
    const std::string netClassFolder;
    const ConnectedInterfaces connected;
};

}  // namespace Zento::Platform
