// Facts about another process read from /proc: its name, its parent and its executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Zento::Platform {

struct ProcessFacts {
    uint32_t processId = 0;
    uint32_t parentProcessId = 0;
    // File name of the executable, or the name the process gave itself when it renamed itself
    // (as Wine does for Windows programs: "POWERPNT.EXE").
    std::string name;
    // Full path of the executable; empty when it cannot be read (another user's process).
    std::string executablePath;
};

// nullopt when the process does not exist (any more).
std::optional<ProcessFacts> ReadProcessFacts(uint32_t processId);

}  // namespace Zento::Platform
