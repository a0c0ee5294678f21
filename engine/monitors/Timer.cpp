/*
 * Runs Run on a std::thread of its own. The loop waits on the condition variable until the
 * interval passes or the state changes, then calls the callback with stateMutex released.
 * ownerMutex serialises outside Start, StopTimer and destructor calls and guards the thread
 * object. stateMutex guards the flags the loop reads. Start bumps generation so the loop notices a
 * restart, and threadId shows whether the loop is still alive. An outside stop sets outsideStop,
 * wakes the loop and joins it; a stop from inside OnTimer only clears running.
 */
#include "engine/monitors/Timer.h"

#include <chrono>

#include "common/logging/Log.h"
#include "platform/linux/AlternateSignalStack.h"

namespace Zento {

Timer::Timer(Event* callbackValue, std::shared_ptr<Logger> loggerValue, uint32_t intervalMs, bool repeatsValue)
    : callback(callbackValue), logger(std::move(loggerValue)), interval(intervalMs), repeats(repeatsValue) {}

Timer::~Timer() {
    // Taking ownerMutex waits out any outside Start or StopTimer. outsideStop makes a restart
    // attempted inside a running OnTimer fail, so the join below can finish.
    std::lock_guard owner(ownerMutex);
    {
        std::lock_guard lock(stateMutex);
        running = false;
        outsideStop = true;
    }
    wake.notify_all();
    JoinThread();
}

void Timer::StartTimer() {
    if (!callback) return;
    ZLOG(logger, LOG_DEBUG, "StartTimer(), m_pCallback = %p, m_interval = %d ms, m_repeats = %d",
         static_cast<void*>(callback), static_cast<int>(Interval()), Repeats() ? 1 : 0);
    Start();
}

void Timer::Start() {
    if (!callback) return;  // nothing to tick for
    std::unique_lock owner(ownerMutex, std::defer_lock);
    std::unique_lock lock(stateMutex, std::defer_lock);
    const bool onTimerThread = LockForCaller(owner, lock);
    if (running) {
        ZLOG(logger, LOG_WARN, "Timer already started");
        return;
    }
    // While an outside stop is waiting to join, a restart from OnTimer would keep the loop alive
    // and that join would never return.
    if (onTimerThread && outsideStop) return;
    running = true;
    ++generation;
    // A non-default threadId means the loop has not exited yet, for example a Start from inside
    // OnTimer after a stop from inside it. The new generation lets the loop carry on without a new
    // thread.
    if (threadId != std::thread::id()) {
        // The thread is still in its loop (inside OnTimer, or not yet woken by a stop): it carries on.
        lock.unlock();
        wake.notify_all();
        return;
    }
    lock.unlock();
    // Reaching this point means the caller is outside and holds ownerMutex. Assigning over a
    // joinable std::thread would terminate the program, so the old one is joined first.
    JoinThread();  // a finished thread (one shot, or stopped from inside OnTimer)
    lock.lock();
    thread = std::thread([this] { Run(); });
    // stateMutex is still held, so the new thread blocks at its first lock until threadId is
    // recorded.
    threadId = thread.get_id();
}

void Timer::StopTimer() {
    if (!callback) return;
    std::unique_lock owner(ownerMutex, std::defer_lock);
    std::unique_lock lock(stateMutex, std::defer_lock);
    const bool onTimerThread = LockForCaller(owner, lock);
    if (running) {
        ZLOG(logger, LOG_DEBUG, "StopTimer(), m_pCallback = %p, m_interval = %d ms, m_repeats = %d",
             static_cast<void*>(callback), static_cast<int>(interval), repeats ? 1 : 0);
        running = false;
    }
    // Joining from the timer thread itself cannot work, so the loop's own check after OnTimer ends
    // it.
    if (onTimerThread) return;  // inside OnTimer: the loop ends after it returns
    // The flag is set before the lock is released, so a Start inside an OnTimer in progress is
    // refused during the join.
    outsideStop = true;
    lock.unlock();
    wake.notify_all();
    JoinThread();
    lock.lock();
    // The flag is cleared only after the join, so later Starts proceed normally.
    outsideStop = false;
}

bool Timer::LockForCaller(std::unique_lock<std::mutex>& owner, std::unique_lock<std::mutex>& state) {
    state.lock();
    // The state lock is dropped before the owner lock is taken, keeping the order owner then
    // state. The caller never waits for ownerMutex while holding stateMutex, which the loop needs.
    if (threadId == std::this_thread::get_id()) return true;
    // Outside callers are serialised; the timer thread never waits for ownerMutex.
    state.unlock();
    owner.lock();
    state.lock();
    return false;
}

void Timer::JoinThread() {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void Timer::Run() {
    Platform::EnsureAlternateSignalStack();
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(stateMutex);
    uint64_t seenGeneration = generation;
    auto last = Clock::now();
    while (running) {
        const auto due = last + std::chrono::milliseconds(interval);
        // wait_until returns the predicate. True means a stop or restart woke the loop; false
        // means the deadline passed and a tick is due.
        if (wake.wait_until(lock, due, [&] { return !running || generation != seenGeneration; })) {
            if (!running) break;
            seenGeneration = generation;  // stopped and restarted while waiting: count afresh
            last = Clock::now();
            continue;
        }
        // The lock is released during the callback so OnTimer can call StartTimer, StopTimer or
        // the setters, which take stateMutex.
        lock.unlock();
        callback->OnTimer();
        lock.lock();
        if (!running) break;
        if (generation != seenGeneration) {
            seenGeneration = generation;  // stopped and started again inside OnTimer
        } else if (!repeats) {
            break;  // one shot: stays "running" until StopTimer, as the owners expect
        }
        last = Clock::now();
    }
    // Cleared under the lock as the loop ends, which tells the next Start to spawn a new thread.
    threadId = std::thread::id();
}

void Timer::SetInterval(uint32_t intervalMs) {
    std::lock_guard lock(stateMutex);
    interval = intervalMs;
}

void Timer::SetRepeats(bool repeatsValue) {
    std::lock_guard lock(stateMutex);
    repeats = repeatsValue;
}

uint32_t Timer::Interval() const {
    std::lock_guard lock(stateMutex);
    return interval;
}

bool Timer::Repeats() const {
    std::lock_guard lock(stateMutex);
    return repeats;
}

bool Timer::IsRunning() const {
    std::lock_guard lock(stateMutex);
    return running;
}

}  // namespace Zento
