/*
 * Tests Timer, which calls an Event's OnTimer on a thread of its own. Ticks must be spaced by the
 * interval counted from the end of the previous callback, and StopTimer must return promptly with
 * no tick afterwards. The tests also cover the start and stop rules with their log lines, the
 * one-shot mode, and callbacks that stop or restart their own timer. Recorder stores each tick's
 * begin and end time and its thread, flags overlapping calls, and can run a per-test action inside
 * OnTimer with the tick number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/monitors/Timer.h"
#include "test_support/ChildProcess.h"
#include "test_support/LogCapture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Zento::Timer;
using Zento::Testing::LogCapture;
using Zento::Testing::WaitUntil;

namespace {

// Records every tick (start and end time, thread) and runs an optional action inside OnTimer.
struct Recorder : Timer::Event {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> ticks;
    std::set<std::thread::id> threads;
    // Counts callbacks in progress. A fetch_add that returns non-zero means another OnTimer call
    // was already running.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Called after the Recorder lock is released. It can then call StopTimer or StartTimer while
    // the test thread polls Count, which takes that lock.
    std::function<void(int)> action;  // gets the tick number, from 1
    // Time each OnTimer sleeps, standing in for a slow callback.
    std::chrono::milliseconds work{0};

    void OnTimer() override {
        if (inside.fetch_add(1) != 0) overlapped = true;
        const auto begin = Clock::now();
        std::this_thread::sleep_for(work);
        int number;
        {
            std::lock_guard lock(mutex);
            ticks.emplace_back(begin, Clock::now());
            threads.insert(std::this_thread::get_id());
            number = static_cast<int>(ticks.size());
        }
        if (action) action(number);
        inside.fetch_sub(1);
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return ticks.size();
    }
};

// With 15 ms of work and a 10 ms interval, spacing counted from the start of each tick would make
// ticks overlap. The test requires each tick to begin at least 10 ms after the previous one ended,
// with no overlap and a single thread.
TEST(Timer, TicksAreAnIntervalApartFromTheEndOfTheSlowCallback) {
    Recorder recorder;
    recorder.work = 15ms;
    Timer timer(&recorder, nullptr, 10);
    timer.StartTimer();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 5; }, 5s));
    timer.StopTimer();

    std::lock_guard lock(recorder.mutex);
    for (size_t i = 1; i < recorder.ticks.size(); ++i) {
        EXPECT_GE(recorder.ticks[i].first - recorder.ticks[i - 1].second, 10ms) << "tick " << i;
    }
    EXPECT_FALSE(recorder.overlapped);
    EXPECT_EQ(recorder.threads.size(), 1u);
}

TEST(Timer, NoTickBeginsAfterStopTimerReturnsAndStopDoesNotWaitForTheInterval) {
    Recorder recorder;
    recorder.work = 20ms;  // often stopped in the middle of a tick
    Timer timer(&recorder, nullptr, 1);
    timer.StartTimer();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 3; }, 5s));
    // StopTimer is expected to wait for a tick in progress. Afterwards no callback is running and
    // none starts during the next 50 ms.
    timer.StopTimer();
    const size_t atStop = recorder.Count();
    EXPECT_EQ(recorder.inside.load(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.Count(), atStop);
    EXPECT_FALSE(timer.IsRunning());

    // A timer waiting out a very long interval stops at once.
    Timer idle(&recorder, nullptr, Timer::kNoTick);
    idle.StartTimer();
    const auto before = Clock::now();
    idle.StopTimer();
    EXPECT_LT(Clock::now() - before, 1s);
}

TEST(Timer, StartRulesAndTheirLogLines) {
    LogCapture log;
    {
        // A timer with no callback never runs. Neither StartTimer nor Start logs anything, and
        // StopTimer logs nothing either.
        Timer noCallback(nullptr, log.Get(), 1);
        noCallback.StartTimer();
        noCallback.Start();  // Start itself, too, has nothing to call
        EXPECT_FALSE(noCallback.IsRunning());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a tick would have come by now
        noCallback.StopTimer();
    }
    EXPECT_EQ(log.Text(), "");

    Recorder recorder;
    Timer timer(&recorder, log.Get(), 5);
    timer.StartTimer();
    timer.StartTimer();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 3; }, 5s));
    timer.StopTimer();
    timer.StopTimer();  // not running: nothing logged
    EXPECT_EQ(log.Count("StartTimer(), m_pCallback = "), 2u);
    // The two StartTimer lines and the one StopTimer line each end with this interval-and-repeats
    // suffix, giving three.
    EXPECT_EQ(log.Count(", m_interval = 5 ms, m_repeats = 1"), 3u);
    EXPECT_EQ(log.Count("Timer already started"), 1u);
    EXPECT_EQ(log.Count("StopTimer(), m_pCallback = "), 1u);
    std::lock_guard lock(recorder.mutex);
    // A second StartTimer on a running timer logs "Timer already started" and keeps the one
    // existing thread.
    EXPECT_EQ(recorder.threads.size(), 1u) << "the second start must not start another thread";
}

TEST(Timer, OneShotTicksOnceAndMustBeStoppedBeforeRestarting) {
    LogCapture log;
    Recorder recorder;
    // Passing false as the fourth argument makes a one-shot timer. It ticks once, still reports
    // running, and ignores StartTimer until StopTimer is called.
    Timer timer(&recorder, log.Get(), 5, false);
    timer.StartTimer();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 1; }, 5s));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(recorder.Count(), 1u);
    EXPECT_TRUE(timer.IsRunning());
    timer.StartTimer();
    EXPECT_EQ(log.Count("Timer already started"), 1u);

    timer.StopTimer();
    timer.StartTimer();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 2; }, 5s));
    timer.StopTimer();
}

TEST(Timer, OnTimerMayStopOrRestartItsOwnTimer) {
    // A retrying one-shot: each tick stops and restarts its timer, until the third tick stops it.
    Recorder recorder;
    Timer timer(&recorder, nullptr, 2, false);
    // StopTimer and StartTimer called from inside OnTimer on the timer's own thread must work.
    // Ticks 1 and 2 re-arm the one-shot, and tick 3 only stops it.
    recorder.action = [&](int tick) {
        timer.StopTimer();
        if (tick < 3) timer.StartTimer();
    };
    timer.StartTimer();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 3 && !timer.IsRunning(); }, 5s));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(recorder.Count(), 3u);

    // Started again from outside after it stopped itself.
    recorder.action = nullptr;
    timer.StartTimer();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 4; }, 5s));
    timer.StopTimer();
}

TEST(Timer, OutsideStopWinsOverRestartsFromInsideOnTimer) {
    Recorder recorder;
    // A repeating timer whose every tick restarts it. The outside StopTimer must still end it, and
    // no tick may come in the 3 ms after.
    Timer timer(&recorder, nullptr, 1, true);
    recorder.action = [&](int) {
        timer.StopTimer();
        timer.StartTimer();
    };
    // Twenty rounds, to hit the race between the inside restart and the outside stop more than
    // once.
    for (int round = 0; round < 20; ++round) {
        timer.StartTimer();
        const size_t seen = recorder.Count();
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count() > seen; }, 5s));
        timer.StopTimer();  // must return although every tick restarts the timer
        const size_t atStop = recorder.Count();
        std::this_thread::sleep_for(3ms);
        ASSERT_EQ(recorder.Count(), atStop);
    }
}

}  // namespace
