// Timer: calls its owner back periodically (or once) from a thread the timer owns.
// Ticks come at least one interval apart, measured from the end of the previous OnTimer, so a slow
// OnTimer delays the next tick instead of overlapping it. Used by the broker clients to retry.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/logging/Logger.h"

namespace Zento {

class Timer {
public:
    class Event {
    public:
        // Runs on the timer's thread; must be thread-safe against the owner's other threads.
        // May call StartTimer/StopTimer of its own timer.
        virtual void OnTimer() = 0;
        virtual ~Event() = default;
    };

    // The owners construct with "no tick in practice" and set the real interval before starting.
    static constexpr uint32_t kNoTick = 4294967295u;

    // A timer without callback never starts. callback is not owned and must outlive the timer.
    explicit Timer(Event* callback, std::shared_ptr<Logger> logger = nullptr, uint32_t intervalMs = kNoTick,
                   bool repeats = true);
    // Stops the timer and joins its thread. A timer must not be destroyed from its own OnTimer.
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Logs the settings and starts ticking (Start). Does nothing without callback.
    void StartTimer();
    // Starts the thread unless running; a running timer only logs "Timer already started". Does
    // nothing without callback.
    // A one-shot timer stays "running" after its tick until StopTimer, so stop it before restarting.
    void Start();
    // Ends the ticking. From another thread it also waits for an OnTimer in progress, so once it
    // returns no OnTimer runs or begins. From inside OnTimer it only marks the timer stopped; the
    // thread ends when OnTimer returns (unless OnTimer starts the timer again, then it keeps going).
    // A stop from outside wins over a restart from inside OnTimer. Do not call it while holding a
    // lock that OnTimer takes.
    void StopTimer();

    // Time between ticks in milliseconds, and whether the timer repeats; meant to be set while
    // stopped, taking effect from the next tick otherwise.
    void SetInterval(uint32_t intervalMs);
    void SetRepeats(bool repeatsValue);
    uint32_t Interval() const;
    bool Repeats() const;
    bool IsRunning() const;

private:
    void Run();
    // Takes the state lock, and first the owner lock unless called on the timer thread; true on it.
    bool LockForCaller(std::unique_lock<std::mutex>& owner, std::unique_lock<std::mutex>& state);
    // Joins the thread unless called on it; the caller holds ownerMutex.
    void JoinThread();

    Event* const callback;
    std::shared_ptr<Logger> logger;

    mutable std::mutex stateMutex;  // guards everything below except thread
    std::condition_variable wake;
    uint32_t interval;
    bool repeats;
    bool running = false;
    uint64_t generation = 0;  // bumped by every Start, so a restart inside OnTimer is noticed
    bool outsideStop = false; // an outside StopTimer waits for the thread: restarts are refused
    std::thread::id threadId; // set while the thread is in its loop

    std::mutex ownerMutex;  // serialises Start/Stop calls made from outside the timer thread
    std::thread thread;     // touched only under ownerMutex, never by the timer thread
};

}  // namespace Zento
