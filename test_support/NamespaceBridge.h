// Makes loopback servers of this namespace reachable inside a NetNamespace at the same
// 127.0.0.1:port, so that a client there uses the addresses (and certificates) the servers were
// set up with. Every connection crosses the namespace's own network: 127.0.0.1:port inside →
// ServerAddress():port over the veth pair and the namespace's default route → 127.0.0.1:port here.
// Without that route, open connections stall and new ones fail, as they do for a real host.
// One relay thread, stopped and joined with the object; every socket closed with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support/NetNamespace.h"

namespace Zento::Testing {

class NamespaceBridge {
public:
    NamespaceBridge(const NetNamespace& space, const std::vector<uint16_t>& ports);
    ~NamespaceBridge();
    NamespaceBridge(const NamespaceBridge&) = delete;
    NamespaceBridge& operator=(const NamespaceBridge&) = delete;

    // False (see Error()) when a listening socket could not be set up.
    bool Ready() const { return error.empty(); }
    const std::string& Error() const { return error; }

private:
    struct Entrance;
    struct Connection;
    void Run();
    void Accept(Entrance& entrance);

    const NetNamespace& space;
    std::vector<std::unique_ptr<Entrance>> entrances;
    std::vector<std::unique_ptr<Connection>> connections;
    int wake[2] = {-1, -1};
    std::string error;
    std::thread relay;
};

}  // namespace Zento::Testing
