// Loopback ports for servers started by tests.
#pragma once

#include <cstdint>
#include <vector>

namespace Zento::Testing {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel picks it).
uint16_t FreeLoopbackPort();
// True when something accepts TCP connections on 127.0.0.1:port.
bool LoopbackPortOpen(uint16_t port);

// A loopback port for servers that do not answer. Silent: the kernel completes every connection
// but nobody ever reads or writes. Deaf: its queue of connections is full, so a new connection
// attempt gets no answer at all and waits until the client gives up (a host that drops packets).
// port 0 asks the kernel for a free one; a given port is reused (after a server there stopped).
class UnansweringPort {
public:
    enum Kind { Silent, Deaf };
    explicit UnansweringPort(Kind kind, uint16_t port = 0);
    ~UnansweringPort();
    UnansweringPort(const UnansweringPort&) = delete;
    UnansweringPort& operator=(const UnansweringPort&) = delete;

    uint16_t Port() const { return port; }  // 0 when it could not be set up

private:
    int listener = -1;
    std::vector<int> fillers;  // the connections that fill a deaf port's queue
    uint16_t port = 0;
};

}  // namespace Zento::Testing
