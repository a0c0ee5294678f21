// NetworkProbe: the machine's usable network connections, as the network monitor needs them.
// A usable connection is an Ethernet or Wi-Fi adapter that is up, has a link and an address that
// reaches beyond the machine.
#pragma once

#include <string>
#include <vector>

namespace Zento::Platform {

enum NetworkAdapterType : int { ADAPTER_OTHER = 0, ADAPTER_ETHERNET = 1, ADAPTER_WIFI = 2 };

struct NetworkConnection {
    std::string adapterId;  // the interface name ("eth0", "wlp2s0")
    int adapterType = ADAPTER_OTHER;
};

class NetworkProbe {
public:
    virtual ~NetworkProbe() = default;
    // Fills out with the usable connections (Ethernet and Wi-Fi only). Returns 0, or -1 when the
    // system cannot be asked (errno tells why). Safe to call from several threads.
    virtual int ListUsableConnections(std::vector<NetworkConnection>& out) = 0;
};

}  // namespace Zento::Platform
