#include "platform/linux/ProcStats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace Zento::Platform {

namespace {

// Value of a "Name:   1234 kB" line of a /proc status-like file.
bool ReadKeyedKB(const char* path, const std::string& key, uint64_t& value) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
            std::istringstream fields(line.substr(key.size() + 1));
            return static_cast<bool>(fields >> value);
        }
    }
    return false;
}

}  // namespace

bool ReadSystemTimes(SystemTimes& times) {
    std::ifstream in("/proc/stat");
    std::string label;
    if (!(in >> label) || label != "cpu") return false;
    // user nice system idle iowait irq softirq steal (guest time is already inside user/nice)
    uint64_t field[8] = {};
    for (auto& value : field) {
        if (!(in >> value)) return false;
    }
    times.idle = field[3] + field[4];
    times.total = 0;
    for (const auto value : field) times.total += value;
    return true;
}

bool ReadProcessCpuTime(uint64_t& nanoseconds) {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: the fields start after the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string skipped;
    for (int i = 3; i <= 13; ++i) fields >> skipped;  // state … cmajflt
    uint64_t userTicks = 0, systemTicks = 0;
    if (!(fields >> userTicks >> systemTicks)) return false;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) return false;
    nanoseconds = (userTicks + systemTicks) * (1000000000ull / static_cast<uint64_t>(ticksPerSecond));
    return true;
}

bool ReadMemoryStatus(MemoryStatus& status) {
    return ReadKeyedKB("/proc/meminfo", "MemTotal", status.totalKB) &&
           ReadKeyedKB("/proc/meminfo", "MemAvailable", status.availableKB);
}

bool ReadResidentSetKB(uint64_t& kilobytes) { return ReadKeyedKB("/proc/self/status", "VmRSS", kilobytes); }

unsigned LogicalProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 0;
}

}  // namespace Zento::Platform
