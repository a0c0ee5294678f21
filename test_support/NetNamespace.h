// A private network namespace joined to this one by a veth pair, for tests of what a host does
// when its network goes away. Inside: the loopback link up, the namespace end of the pair with an
// address and a default route through the gateway on this end. This end also holds a server
// address outside the namespace's own subnet, reached from inside only through that default
// route: deleting the route (or taking the link down) cuts the namespace off. The namespace and
// the pair are deleted with the object, even when the test fails; ones left by a test process
// that died are deleted by the next one.
//
// Needs root and `ip` (iproute2); Unavailable() says why a test has to skip.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Zento::Testing {

class NetNamespace {
public:
    // Empty when this process can make namespaces, else the reason it cannot.
    static std::string Unavailable();
    // True when a namespace of that name is registered (ip netns list).
    static bool Exists(const std::string& name);
    // True when this namespace holds a link of that name.
    static bool LinkExists(const std::string& name);

    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // False (see Error()) when the namespace or its link could not be set up.
    bool Ready() const { return ready; }
    const std::string& Error() const { return error; }
    const std::string& Name() const { return name; }
    const std::string& HostLink() const { return hostLink; }
    // The address on this end that the namespace reaches only through its default route.
    const std::string& ServerAddress() const { return serverAddress; }

    // argv as a command that runs inside the namespace (ip netns exec).
    std::vector<std::string> Inside(const std::vector<std::string>& argv) const;
    // Runs work on a thread that has entered the namespace: sockets it makes belong there.
    // False when the thread could not enter it (work did not run).
    bool RunInside(const std::function<void()>& work) const;

    // The namespace's default route: deleted, added back.
    bool DropDefaultRoute();
    bool RestoreDefaultRoute();
    // The namespace end of the pair down or up; up again also brings the default route back.
    bool SetLinkUp(bool up);

private:
    bool Ip(const std::vector<std::string>& arguments);
    bool InsideIp(const std::vector<std::string>& arguments);

    std::string name;
    std::string hostLink;
    std::string innerLink;
    std::string gateway;
    std::string innerAddress;
    std::string serverAddress;
    std::string error;
    bool ready = false;
};

}  // namespace Zento::Testing
