// SystemMonitor: samples the processor and memory load of the machine and of this process
// periodically and writes the figures to the common log, so that a slow meeting can be
// understood from the log afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/logging/Logger.h"
#include "engine/monitors/Timer.h"

namespace Zento {

// One sample. Percentages are of the whole machine; memory in KiB.
struct SystemFigures {
    int32_t m_nAppCpuUsage = 0;
    int32_t m_nSysCpuUsage = 0;
    uint16_t m_nSysCpuCoreNum = 0;
    uint32_t m_nAppMemoryUsageKB = 0;      // resident set of this process
    uint32_t m_nAppMemoryUsageRatio = 0;
    uint32_t m_nSysMemoryUsageKB = 0;      // total minus available
    uint32_t m_nSysMemoryUsageRatio = 0;
    uint32_t m_nSysMemoryKB = 0;
};

class SystemMonitor : private Timer::Event {
public:
    static constexpr uint32_t kDefaultPeriodMs = 2000;

    explicit SystemMonitor(std::shared_ptr<Logger> logger = nullptr, uint32_t periodMs = kDefaultPeriodMs);
    ~SystemMonitor() override;

    SystemMonitor(const SystemMonitor&) = delete;
    SystemMonitor& operator=(const SystemMonitor&) = delete;

    // Takes the first snapshot and samples every period from then on. True when running after
    // the call; false when /proc cannot be read.
    virtual bool StartMonitorTask();
    // Stops and joins the sampling; the figures go back to 0. False when not running.
    virtual bool Stop();

    // Takes one sample now (against the previous one), stores and logs it. The sampling thread
    // calls it every period.
    void TakeSample();
    SystemFigures Figures() const;
    // The text form written to the log at every sample.
    std::string ToString() const;
    static std::string ToString(const SystemFigures& figures);

private:
    void OnTimer() override { TakeSample(); }
    bool TakeSnapshot();

    const std::shared_ptr<Logger> logger;
    const uint32_t periodMs;

    mutable std::mutex mutex;  // guards the figures and the previous readings
    SystemFigures figures;
    uint64_t previousWallNs = 0;
    uint64_t previousProcessNs = 0;
    uint64_t previousSystemIdle = 0;   // 0 before the first sample: it covers the time since boot
    uint64_t previousSystemTotal = 0;

    Timer timer;  // the sampling thread; last, so it goes first
};

}  // namespace Zento
