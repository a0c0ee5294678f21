#include "platform/linux/SysfsNetworkProbe.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace Zento::Platform {

namespace {

// First word of a small sysfs attribute; empty when it cannot be read (a down interface refuses
// to tell its carrier, for instance).
std::string ReadWord(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

bool HasUevent(const fs::path& folder, const std::string& line) {
    std::ifstream in(folder / "uevent");
    for (std::string entry; std::getline(in, entry);) {
        if (entry == line) return true;
    }
    return false;
}

bool IsUp(const fs::path& folder) {
    const std::string flags = ReadWord(folder / "flags");
    if (flags.empty()) return false;
    try {
        return (std::stoul(flags, nullptr, 16) & IFF_UP) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool IsGlobal(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        const bool loopback = (ip >> 24) == 127;
        const bool linkLocal = (ip >> 16) == 0xA9FE;  // 169.254/16
        return !loopback && !linkLocal && ip != 0;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return !IN6_IS_ADDR_LOOPBACK(&ip) && !IN6_IS_ADDR_LINKLOCAL(&ip) && !IN6_IS_ADDR_UNSPECIFIED(&ip);
    }
    return false;
}

}  // namespace

SysfsNetworkProbe::SysfsNetworkProbe(std::string folder, AddressedInterfaces addressedValue)
    : netClassFolder(std::move(folder)), addressed(std::move(addressedValue)) {}

bool SysfsNetworkProbe::InterfacesWithGlobalAddress(std::set<std::string>& names) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_name && IsGlobal(entry->ifa_addr)) names.insert(entry->ifa_name);
    }
    freeifaddrs(list);
    return true;
}

int SysfsNetworkProbe::AdapterType(const std::string& interfaceFolder) {
    const fs::path folder(interfaceFolder);
    std::error_code ec;
    if (fs::exists(folder / "wireless", ec) || fs::exists(folder / "phy80211", ec)) return ADAPTER_WIFI;
    if (ReadWord(folder / "type") != "1") return ADAPTER_OTHER;  // loopback 772, PPP 512, tunnels…
    if (HasUevent(folder, "DEVTYPE=wwan")) return ADAPTER_OTHER;  // mobile broadband
    if (fs::exists(folder / "tun_flags", ec)) return ADAPTER_OTHER;  // TAP tunnel
    return ADAPTER_ETHERNET;
}

int SysfsNetworkProbe::ListUsableConnections(std::vector<NetworkConnection>& out) {
    out.clear();
    std::set<std::string> withAddress;
    if (!addressed(withAddress)) return -1;
    std::error_code ec;
    fs::directory_iterator entries(netClassFolder, ec);
    if (ec) {
        errno = ec.value();
        return -1;
    }
    for (const auto& entry : entries) {
        const fs::path folder = entry.path();
        const std::string name = folder.filename().string();
        if (!withAddress.count(name) || !IsUp(folder) || ReadWord(folder / "carrier") != "1") continue;
        const int type = AdapterType(folder.string());
        if (type != ADAPTER_OTHER) out.push_back({name, type});
    }
    return 0;
}

}  // namespace Zento::Platform
