// The start-up wait both X server fixtures share: the server is started with -displayfd, writes
// its display number to a file once ready, and then must accept a client.
#pragma once

#include <chrono>
#include <string>

#include "test_support/ChildProcess.h"

namespace Zento::Testing {

// ":N" once the server started by server has written its number to numberFile and accepts a
// connection; empty when it exits first or either wait runs past its time.
std::string AwaitDisplay(ChildProcess& server, const std::string& numberFile, std::chrono::seconds numberWait,
                         std::chrono::seconds acceptWait);

}  // namespace Zento::Testing
