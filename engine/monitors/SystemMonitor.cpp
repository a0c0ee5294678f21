/*
 * Takes a baseline in StartMonitorTask, then samples on each tick of its repeating Timer.
 * TakeSample derives the process and machine processor shares from differences against the stored
 * previous readings, reads the memory figures, stores everything and logs the text form. One mutex
 * guards the figures and the previous readings, which the timer thread shares with callers of
 * Figures and Stop. Stop halts the timer before zeroing the figures, so a sample in progress
 * cannot write them back afterwards.
 */
#include "engine/monitors/SystemMonitor.h"

#include <time.h>

#include "common/logging/Log.h"
#include "platform/linux/ProcStats.h"

namespace Zento {

namespace {

// The monotonic clock ignores changes to the wall clock, so consecutive readings never go
// backwards. For example, 3 s plus 500000000 ns gives 3500000000.
uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

// A period of 0 becomes 1 ms. The timer is declared after periodMs, so it receives the clamped
// value, and it gets no logger of its own.
SystemMonitor::SystemMonitor(std::shared_ptr<Logger> loggerValue, uint32_t period)
    : logger(std::move(loggerValue)), periodMs(period == 0 ? 1 : period), timer(this, nullptr, periodMs, true) {}

// The sampling thread is stopped and joined before any member it reads is destroyed.
SystemMonitor::~SystemMonitor() { Stop(); }

bool SystemMonitor::StartMonitorTask() {
    if (timer.IsRunning()) {
        ZLOG(logger, LOG_WARN, "System Monitor task already start!!!ignore");
        return true;
    }
    ZLOG(logger, LOG_DEBUG, "Start system monitor task with period %dms", static_cast<int>(periodMs));
    // The baseline comes before the timer starts, so the first sample already has a process time
    // to subtract. On failure the timer stays stopped.
    if (!TakeSnapshot()) {
        ZLOG(logger, LOG_ERROR, "System monitor cannot read the process times from /proc");
        return false;
    }
    timer.StartTimer();
    return true;
}

bool SystemMonitor::TakeSnapshot() {
    uint64_t processNs = 0;
    if (!Platform::ReadProcessCpuTime(processNs)) return false;
    std::lock_guard lock(mutex);
    previousWallNs = MonotonicNs();
    previousProcessNs = processNs;
    // The core count is read here at every start, because Stop zeroes it along with the other
    // figures.
    figures.m_nSysCpuCoreNum = static_cast<uint16_t>(Platform::LogicalProcessorCount());
    return true;
}

bool SystemMonitor::Stop() {
    if (!timer.IsRunning()) return false;
    ZLOG(logger, LOG_DEBUG, "Stop system monitor task");
    timer.StopTimer();
    {
        std::lock_guard lock(mutex);
        // StopTimer from another thread waits for a running sample, so the zeroed figures are not
        // overwritten.
        figures = SystemFigures();
    }
    ZLOG(logger, LOG_DEBUG, "System monitor task stoped!!!!");
    return true;
}

void SystemMonitor::TakeSample() {
    std::unique_lock lock(mutex);
    // This process: processor time used since the previous sample over the wall time elapsed,
    // spread over all processors.
    const uint64_t wallNs = MonotonicNs();
    // The reading starts at the previous value, so a read that leaves it untouched yields a share
    // of 0.
    uint64_t processNs = previousProcessNs;
    Platform::ReadProcessCpuTime(processNs);
    const uint64_t elapsed = wallNs - previousWallNs;
    uint64_t appLoad = 0;
    // These guards cover zero elapsed time, an unknown core count and a counter that went
    // backwards.
    if (elapsed != 0 && figures.m_nSysCpuCoreNum != 0 && processNs >= previousProcessNs) {
        // For example, 200 ms of processor time in 2000 ms on 4 cores: 200000000*100/2000000000 =
        // 10, then 10/4 = 2 (integer division truncates).
        appLoad = (processNs - previousProcessNs) * 100 / elapsed / figures.m_nSysCpuCoreNum;
    }
    figures.m_nAppCpuUsage = static_cast<int32_t>(appLoad);
    previousWallNs = wallNs;
    previousProcessNs = processNs;

    // The machine: busy share of all processor time since the previous sample.
    Platform::SystemTimes system;
    if (Platform::ReadSystemTimes(system)) {
        // For example, a total delta of 400 with an idle delta of 300 gives (400-300)*100/400 =
        // 25%.
        const uint64_t total = system.total - previousSystemTotal;
        const uint64_t idle = system.idle - previousSystemIdle;
        figures.m_nSysCpuUsage = total > 0 && idle <= total ? static_cast<int32_t>((total - idle) * 100 / total) : 0;
        previousSystemIdle = system.idle;
        previousSystemTotal = system.total;
    }

    Platform::MemoryStatus memory;
    if (Platform::ReadMemoryStatus(memory) && memory.totalKB > 0) {
        // Available memory is capped at the total, so the subtraction cannot wrap. For example, a
        // total of 8000000 KB with 6000000 KB available gives 2000000 KB used and a ratio of 25.
        const uint64_t usedKB = memory.totalKB - std::min(memory.availableKB, memory.totalKB);
        figures.m_nSysMemoryKB = static_cast<uint32_t>(memory.totalKB);
        figures.m_nSysMemoryUsageKB = static_cast<uint32_t>(usedKB);
        figures.m_nSysMemoryUsageRatio = static_cast<uint32_t>(usedKB * 100 / memory.totalKB);
    }
    uint64_t residentKB = 0;
    if (Platform::ReadResidentSetKB(residentKB)) {
        figures.m_nAppMemoryUsageKB = static_cast<uint32_t>(residentKB);
        figures.m_nAppMemoryUsageRatio =
            figures.m_nSysMemoryKB == 0 ? 0 : static_cast<uint32_t>(residentKB * 100 / figures.m_nSysMemoryKB);
    }
    const std::string text = ToString(figures);
    // The mutex is released before logging, so a slow log write does not block Figures callers.
    lock.unlock();
    ZLOG(logger, LOG_DEBUG, "%s", text.c_str());
}

SystemFigures SystemMonitor::Figures() const {
    std::lock_guard lock(mutex);
    return figures;
}

std::string SystemMonitor::ToString() const { return ToString(Figures()); }

std::string SystemMonitor::ToString(const SystemFigures& f) {
    return "sysMonitore Info: \nm_nAppCpuUsage: " + std::to_string(f.m_nAppCpuUsage) +
           "%\nm_nSysCpuUsage: " + std::to_string(f.m_nSysCpuUsage) +
           "%\nm_nSysCpuCoreNum: " + std::to_string(f.m_nSysCpuCoreNum) +
           "\nm_nAppMemoryUsageKB: " + std::to_string(f.m_nAppMemoryUsageKB) +
           "KB\nm_nAppMemoryUsageRatio: " + std::to_string(f.m_nAppMemoryUsageRatio) +
           "%\nm_nSysMemoryUsageKB: " + std::to_string(f.m_nSysMemoryUsageKB) +
           "KB\nm_nSysMemoryUsageRatio: " + std::to_string(f.m_nSysMemoryUsageRatio) +
           "%\nm_nSysMemoryKB: " + std::to_string(f.m_nSysMemoryKB) + "KB";
}

}  // namespace Zento
