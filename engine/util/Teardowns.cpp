/*
 * Runs each teardown on a thread of its own, kept in a process-wide list guarded by mutex. Start
 * wraps the work in a packaged task whose shared future turns ready when it ends, and reaps ended
 * threads on each call. WaitAll, also run by the singleton's destructor at exit, joins whatever is
 * left.
 */
#include "engine/util/Teardowns.h"

#include <pthread.h>

#include <chrono>

#include "platform/linux/AlternateSignalStack.h"

namespace Zento {

Teardowns& Teardowns::Instance() {
    static Teardowns instance;
    return instance;
}

Teardowns::~Teardowns() { WaitAll(); }

std::shared_future<void> Teardowns::Start(std::function<void()> work) {
    auto task = std::make_shared<std::packaged_task<void()>>([work = std::move(work)]() mutable {
        try {
            work();
        } catch (...) {
            // A failing teardown must not take the process down; what it held is released below.
        }
        // Releases what work captured on the teardown thread before the future turns ready, so a
        // waiter never sees it still held.
        work = nullptr;
    });
    std::shared_future<void> done = task->get_future().share();
    std::lock_guard lock(mutex);
    JoinFinished();
    entries.push_back({std::thread([task] {
                           Platform::EnsureAlternateSignalStack();
                           pthread_setname_np(pthread_self(), "zento-teardown");
                           (*task)();
                       }),
                       done});
    return done;
}

void Teardowns::WaitAll() {
    std::list<Entry> ending;
    {
        std::lock_guard lock(mutex);
        ending.swap(entries);
    }
    for (Entry& entry : ending) {
        // A thread cannot join itself, so a teardown that reaches WaitAll is detached instead.
        if (entry.thread.get_id() == std::this_thread::get_id()) {
            entry.thread.detach();  // a teardown that ends the process: it is on its way out
            continue;
        }
        if (entry.thread.joinable()) entry.thread.join();
    }
}

void Teardowns::JoinFinished() {
    for (auto entry = entries.begin(); entry != entries.end();) {
        // Only threads whose future is ready are joined, so join returns at once and Start never
        // blocks on a running teardown.
        if (entry->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
            entry->thread.get_id() != std::this_thread::get_id()) {
            entry->thread.join();
            entry = entries.erase(entry);
        } else {
            ++entry;
        }
    }
}

}  // namespace Zento
