#include "engine/util/SerialTaskQueue.h"

#include <pthread.h>

#include "platform/linux/AlternateSignalStack.h"

namespace Zento {

SerialTaskQueue::SerialTaskQueue(std::string name) : state(std::make_shared<State>()) {
    worker = std::thread([state = state, name = std::move(name)] { Run(state, name); });
    workerId = worker.get_id();
}

SerialTaskQueue::~SerialTaskQueue() {
    Stop(Pending::Drop);
    std::lock_guard join(joinMutex);
    // The last task destroyed its own queue: the worker holds the shared state and ends after
    // that task, touching nothing of this object.
    if (worker.joinable()) worker.detach();
}

bool SerialTaskQueue::Post(Task task) {
    if (!task) return false;
    // Notify under the lock: once it is released the task may run and even destroy this queue,
    // so nothing of this object is touched after that.
    std::lock_guard lock(state->mutex);
    if (state->stopping) return false;
    state->tasks.push_back(std::move(task));
    state->wake.notify_one();
    return true;
}

void SerialTaskQueue::Stop(Pending pending, bool join) {
    {
        std::lock_guard lock(state->mutex);
        if (!state->stopping) {
            state->stopping = true;
            state->runPending = pending == Pending::Run;
        }
    }
    state->wake.notify_one();
    if (IsCurrent() || !join) return;
    std::lock_guard joining(joinMutex);
    if (worker.joinable()) worker.join();
}

bool SerialTaskQueue::IsCurrent() const { return workerId == std::this_thread::get_id(); }

void SerialTaskQueue::Run(const std::shared_ptr<State>& state, const std::string& name) {
    Platform::EnsureAlternateSignalStack();
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
        if (state->stopping && !state->runPending) {
            std::deque<Task> dropped;
            dropped.swap(state->tasks);
            lock.unlock();  // what the dropped tasks captured may post (and be refused) as it goes
            return;
        }
        if (state->tasks.empty()) return;  // stopping, nothing left to run
        Task task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A failing task must not take the worker (and the process) down with it.
        }
        task = nullptr;  // release what the task captured before taking the lock again
        lock.lock();
    }
}

}  // namespace Zento
