/*
 * Decides whether the machine is online. It intersects the interfaces that getifaddrs reports up,
 * running and not loopback, with an IPv4 or a non-link-local IPv6 address, with the interfaces
 * that carry a usable default route in the route and ipv6_route tables under procNet. IsConnected
 * is true when at least one interface is in both sets. Because procNet is passed in, the route
 * tables can be read from another directory.
 */
#include "platform/linux/LinuxConnectivity.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>

namespace Zento::Platform {
namespace {

// Only meaningful for AF_INET6 addresses; the caller checks the family first.
bool IsLinkLocal(const sockaddr* address) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr);
}

// Text that does not parse yields flags 0, which lacks RTF_UP, so its row is never taken as a
// default route.
unsigned long Hex(const std::string& text) {
    try {
        return std::stoul(text, nullptr, 16);
    } catch (...) {
        return 0;
    }
}

// Default route of a table row: the whole address space, up, not a reject route.
bool UsableDefault(const std::string& destination, const std::string& mask, unsigned long flags) {
    // In the IPv4 table a row with destination 00000000, mask 00000000 and flags 0003 (up and
    // gateway) gives Hex 3 and passes. In the IPv6 table the mask argument is the prefix length,
    // 00 for a default route.
    return destination.find_first_not_of('0') == std::string::npos &&
           mask.find_first_not_of('0') == std::string::npos && (flags & RTF_UP) && !(flags & RTF_REJECT);
}

}  // namespace

LinuxConnectivity::LinuxConnectivity(std::string procNet) : procNet(std::move(procNet)) {}

bool LinuxConnectivity::IsConnected() { return !ConnectedInterfaces().empty(); }

std::set<std::string> LinuxConnectivity::ConnectedInterfaces() const { return WithDefaultRoute(UsableInterfaces()); }

std::set<std::string> LinuxConnectivity::UsableInterfaces() {
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    // When the list cannot be read the set is empty, so the machine counts as offline.
    if (getifaddrs(&list) != 0) return names;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        if (!entry->ifa_addr || !entry->ifa_name) continue;
        // IFF_RUNNING stands for carrier here; an interface that is up but has no link is skipped.
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET || (family == AF_INET6 && !IsLinkLocal(entry->ifa_addr))) {
            names.insert(entry->ifa_name);
        }
    }
    freeifaddrs(list);
    return names;
}

std::set<std::string> LinuxConnectivity::WithDefaultRoute(const std::set<std::string>& interfaces) const {
    std::set<std::string> found;
    // With no usable interface no route can qualify, so neither table is read.
    if (interfaces.empty()) return found;
    std::string line;

    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    std::ifstream v4(procNet + "/route");
    // Only the IPv4 table starts with a header line; the IPv6 loop below reads every line. A table
    // that cannot be opened yields no rows and adds nothing.
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream row(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(row >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
        // The route must lead through an interface that is also usable, so an up route on an
        // interface without an address does not count.
        if (UsableDefault(destination, mask, Hex(flags)) && interfaces.count(name)) found.insert(name);
    }

    // destination prefix-length source prefix-length next-hop metric refcount use flags iface
    std::ifstream v6(procNet + "/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream row(line);
        std::string destination, length, source, sourceLength, nextHop, metric, refCount, use, flags, name;
        if (!(row >> destination >> length >> source >> sourceLength >> nextHop >> metric >> refCount >> use >>
              flags >> name)) {
            continue;
        }
        if (UsableDefault(destination, length, Hex(flags)) && interfaces.count(name)) found.insert(name);
    }
    return found;
}

}  // namespace Zento::Platform
