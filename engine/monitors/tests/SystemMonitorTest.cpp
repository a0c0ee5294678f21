/*
 * Tests SystemMonitor in three ways: the text form of SystemFigures, CPU and memory figures
 * checked against separate measurements, and the sampling lifecycle seen through log lines. The
 * measurements come from clock_gettime and from the platform's memory reader. The CPU and memory
 * tests call TakeSample directly to bound their own measured windows. The running task uses a
 * 60000 ms period there, so it does not sample in between.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "engine/monitors/SystemMonitor.h"
#include "platform/linux/ProcStats.h"
#include "test_support/ChildProcess.h"
#include "test_support/LogCapture.h"

using namespace std::chrono_literals;
using Zento::SystemFigures;
using Zento::SystemMonitor;
using Zento::Testing::LogCapture;
using Zento::Testing::WaitUntil;

namespace {

// Turns a POSIX clock reading into fractional seconds. CLOCK_MONOTONIC gives wall time and
// CLOCK_PROCESS_CPUTIME_ID gives the CPU time of all threads in the process.
double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(SystemMonitor, TextForm) {
    SystemFigures f;
    f.m_nAppCpuUsage = 12;
    f.m_nSysCpuUsage = 34;
    f.m_nSysCpuCoreNum = 8;
    f.m_nAppMemoryUsageKB = 123456;
    f.m_nAppMemoryUsageRatio = 1;
    f.m_nSysMemoryUsageKB = 4000000;
    f.m_nSysMemoryUsageRatio = 49;
    f.m_nSysMemoryKB = 8000000;
    // Expects a header line, then one "name: value" line per field. Percentages end in % and sizes
    // in KB, with no trailing newline.
    EXPECT_EQ(SystemMonitor::ToString(f),
              "sysMonitore Info: \nm_nAppCpuUsage: 12%\nm_nSysCpuUsage: 34%\nm_nSysCpuCoreNum: 8\n"
              "m_nAppMemoryUsageKB: 123456KB\nm_nAppMemoryUsageRatio: 1%\nm_nSysMemoryUsageKB: 4000000KB\n"
              "m_nSysMemoryUsageRatio: 49%\nm_nSysMemoryKB: 8000000KB");
}

TEST(SystemMonitor, BusyThreadShowsItsShareOfTheMachine) {
    SystemMonitor monitor(nullptr, 60000);
    ASSERT_TRUE(monitor.StartMonitorTask());
    const unsigned cores = Zento::Platform::LogicalProcessorCount();
    ASSERT_GT(cores, 0u);

    // This first sample and the one after the join bound the window, so the monitor's CPU figure
    // covers the busy thread's run.
    monitor.TakeSample();  // starts the measured window
    const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        uint64_t spin = 0;
        while (!stop) spin = spin + 1;
        // Uses the counter so the loop's work is observable.
        EXPECT_GT(spin, 0u);
    });
    std::this_thread::sleep_for(600ms);
    stop = true;
    busy.join();
    const double wall1 = Seconds(CLOCK_MONOTONIC), cpu1 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    monitor.TakeSample();

    // The busy thread gets a whole processor unless other work on the machine takes some of it;
    // the figure must match what the process really got.
    const double measured = (cpu1 - cpu0) * 100.0 / (wall1 - wall0) / cores;
    const SystemFigures f = monitor.Figures();
    EXPECT_EQ(f.m_nSysCpuCoreNum, cores);
    EXPECT_NEAR(f.m_nAppCpuUsage, measured, 8.0) << "one busy thread of " << cores << " processors: about "
                                                   << 100 / cores << "% when it is not held back";
    // Whole-machine usage includes this process, so it may not fall below the app figure minus the
    // same 8-point tolerance.
    EXPECT_GE(f.m_nSysCpuUsage, f.m_nAppCpuUsage - 8);
    EXPECT_LE(f.m_nSysCpuUsage, 100);
    monitor.Stop();
}

TEST(SystemMonitor, MemoryFiguresAgreeWithProc) {
    SystemMonitor monitor(nullptr, 60000);
    ASSERT_TRUE(monitor.StartMonitorTask());
    monitor.TakeSample();
    const uint32_t before = monitor.Figures().m_nAppMemoryUsageKB;

    // 64 << 20 bytes is 65536 KB. The later check asks for at least 61440 KB of growth, which
    // leaves 4 MiB of slack.
    std::vector<char> block(64 << 20);
    memset(block.data(), 1, block.size());  // touched, so resident
    monitor.TakeSample();
    const SystemFigures f = monitor.Figures();
    Zento::Platform::MemoryStatus memory;
    ASSERT_TRUE(Zento::Platform::ReadMemoryStatus(memory));

    EXPECT_EQ(f.m_nSysMemoryKB, memory.totalKB);
    // The tolerance is 128 MiB expressed in KB.
    EXPECT_NEAR(static_cast<double>(f.m_nSysMemoryUsageKB), static_cast<double>(memory.totalKB - memory.availableKB),
                128.0 * 1024);  // other processes move a little in between
    // The ratios are truncated integer percentages of total memory. For example, 4000000 used of
    // 8000000 gives 50.
    EXPECT_EQ(f.m_nSysMemoryUsageRatio, f.m_nSysMemoryUsageKB * 100ull / f.m_nSysMemoryKB);
    EXPECT_GE(f.m_nAppMemoryUsageKB, before + 60 * 1024);
    EXPECT_EQ(f.m_nAppMemoryUsageRatio, f.m_nAppMemoryUsageKB * 100ull / f.m_nSysMemoryKB);
    // Reads the block after both samples, so it stays in use and resident across them.
    EXPECT_EQ(block[12345], 1);
    monitor.Stop();
}

// Runs with a 20 ms period. Stop before any start returns false, and a second start only warns.
// After Stop no sample is logged for three periods and the figures read zero. A restart logs its
// start line again and resumes sampling.
TEST(SystemMonitor, SamplesEveryPeriodUntilStoppedAndRestarts) {
    LogCapture log;
    SystemMonitor monitor(log.Get(), 20);
    EXPECT_FALSE(monitor.Stop());
    ASSERT_TRUE(monitor.StartMonitorTask());
    EXPECT_TRUE(monitor.StartMonitorTask());
    EXPECT_EQ(log.Count("System Monitor task already start!!!ignore"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("sysMonitore Info: ") >= 3; }, 10s));
    EXPECT_TRUE(monitor.Stop());
    const size_t samples = log.Count("sysMonitore Info: ");
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(log.Count("sysMonitore Info: "), samples);
    EXPECT_EQ(monitor.Figures().m_nSysMemoryKB, 0u) << "figures reset when stopped";
    EXPECT_EQ(log.Count("Stop system monitor task"), 1u);
    EXPECT_EQ(log.Count("System monitor task stoped!!!!"), 1u);

    ASSERT_TRUE(monitor.StartMonitorTask());
    EXPECT_EQ(log.Count("Start system monitor task with period 20ms"), 2u);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("sysMonitore Info: ") > samples; }, 10s));
}

}  // namespace
