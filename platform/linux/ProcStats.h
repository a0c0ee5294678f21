// Processor and memory figures of the machine and of this process, read from /proc.
#pragma once

#include <cstdint>

namespace Zento::Platform {

// Machine processor time since boot, in clock ticks, all processors together.
struct SystemTimes {
    uint64_t idle = 0;   // idle and waiting for I/O
    uint64_t total = 0;  // every state, idle included
};
bool ReadSystemTimes(SystemTimes& times);  // /proc/stat

// Processor time this process has used (user + system), in nanoseconds (/proc/self/stat).
bool ReadProcessCpuTime(uint64_t& nanoseconds);

struct MemoryStatus {
    uint64_t totalKB = 0;      // MemTotal
    uint64_t availableKB = 0;  // MemAvailable
};
bool ReadMemoryStatus(MemoryStatus& status);  // /proc/meminfo

// Resident set of this process in KiB (VmRSS of /proc/self/status).
bool ReadResidentSetKB(uint64_t& kilobytes);

// Number of processors online.
unsigned LogicalProcessorCount();

}  // namespace Zento::Platform
