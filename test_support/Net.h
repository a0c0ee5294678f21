// Loopback ports for servers started by tests.
#pragma once

#include <cstdint>

namespace Zento::Testing {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel picks it).
uint16_t FreeLoopbackPort();
// True when something accepts TCP connections on 127.0.0.1:port.
bool LoopbackPortOpen(uint16_t port);

}  // namespace Zento::Testing
