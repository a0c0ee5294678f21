// Teardowns: the process's owned threads for the slow end of an engine object (leaving the media
// session, stopping the media engine and the push clients) after the host has been told it is
// over. UnInit and destruction hand that work over and wait for it only up to their deadline, or
// not at all on a thread that delivers one of the engine's callbacks (the work may itself wait for
// that callback to return). Each piece of work runs on a thread of its own, so one slow teardown
// holds up no other; finished threads are joined at the next hand-over, the rest at process exit.
#pragma once

#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>

namespace Zento {

class Teardowns {
public:
    static Teardowns& Instance();
    ~Teardowns();
    Teardowns(const Teardowns&) = delete;
    Teardowns& operator=(const Teardowns&) = delete;

    // Runs work on a new thread; the future is ready once work has returned (or thrown).
    std::shared_future<void> Start(std::function<void()> work);
    // Waits until every piece of work started so far has ended (tests and benchmarks).
    void WaitAll();

private:
    Teardowns() = default;
    struct Entry {
        std::thread thread;
        std::shared_future<void> done;
    };
    // Joins the threads whose work has ended; the caller holds mutex.
    void JoinFinished();

    std::mutex mutex;
    std::list<Entry> entries;
};

}  // namespace Zento
