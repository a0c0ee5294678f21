/*
 * Lists usable connections by taking the connected interface names from an injectable function and
 * keeping those whose sysfs folder marks them as Wi-Fi or Ethernet. The default function builds a
 * fresh LinuxConnectivity on each call. Tests can replace both that function and the sysfs root
 * folder. ListUsableConnections returns -1 when the function fails or the folder is missing, and
 * sets errno in the second case.
 */
#include "platform/linux/SysfsNetworkProbe.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/linux/LinuxConnectivity.h"

namespace fs = std::filesystem;

namespace Zento::Platform {

namespace {

// First word of a small sysfs attribute; empty when it cannot be read.
std::string ReadWord(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// True when one line of the folder's uevent file equals line exactly; an unreadable file gives
// false.
bool HasUevent(const fs::path& folder, const std::string& line) {
    std::ifstream in(folder / "uevent");
    for (std::string entry; std::getline(in, entry);) {
        if (entry == line) return true;
    }
    return false;
}

}  // namespace

SysfsNetworkProbe::SysfsNetworkProbe(std::string folder, ConnectedInterfaces connectedValue)
    : netClassFolder(std::move(folder)), connected(std::move(connectedValue)) {}

bool SysfsNetworkProbe::SystemConnectedInterfaces(std::set<std::string>& names) {
    names = LinuxConnectivity().ConnectedInterfaces();
    return true;
}

int SysfsNetworkProbe::AdapterType(const std::string& interfaceFolder) {
    const fs::path folder(interfaceFolder);
    std::error_code ec;
    // The wireless test comes first because a Wi-Fi interface also reports ARP type 1 and would
    // otherwise pass as Ethernet.
    if (fs::exists(folder / "wireless", ec) || fs::exists(folder / "phy80211", ec)) return ADAPTER_WIFI;
    // An unreadable type file gives an empty word, which is not "1", so the interface counts as
    // other.
    if (ReadWord(folder / "type") != "1") return ADAPTER_OTHER;  // loopback 772, PPP 512, tunnels…
    if (HasUevent(folder, "DEVTYPE=wwan")) return ADAPTER_OTHER;  // mobile broadband
    if (fs::exists(folder / "tun_flags", ec)) return ADAPTER_OTHER;  // TAP tunnel
    return ADAPTER_ETHERNET;
}

int SysfsNetworkProbe::ListUsableConnections(std::vector<NetworkConnection>& out) {
    out.clear();
    std::set<std::string> names;
    if (!connected(names)) return -1;
    std::error_code ec;
    if (!fs::is_directory(netClassFolder, ec)) {
        // errno takes the error of the check itself when there was one, else ENOENT for a path
        // that exists but is not a directory, so a caller seeing -1 can tell why.
        errno = ec ? ec.value() : ENOENT;
        return -1;
    }
    // names is a std::set, so out comes in name order with no duplicates; a name with no folder
    // has no wireless files and an empty type, so it is dropped as other.
    for (const auto& name : names) {
        const int type = AdapterType((fs::path(netClassFolder) / name).string());
        if (type != ADAPTER_OTHER) out.push_back({name, type});
    }
    return 0;
}

}  // namespace Zento::Platform
