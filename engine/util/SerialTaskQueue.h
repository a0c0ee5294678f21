// SerialTaskQueue: one owned worker thread that runs posted tasks one at a time, in posting order.
// Components that receive callbacks from foreign threads post work here instead of starting a
// thread per event, so order is kept and no thread outlives its owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Zento {

class SerialTaskQueue {
public:
    using Task = std::function<void()>;
    enum class Pending { Run, Drop };

    // name is given to the worker thread (at most 15 characters are kept).
    explicit SerialTaskQueue(std::string name = "zento-queue");
    // Stops with Pending::Drop unless stopped before.
    ~SerialTaskQueue();

    SerialTaskQueue(const SerialTaskQueue&) = delete;
    SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

    // Queues task behind the others; false (and the task is discarded) once Stop has begun.
    // Tasks may post further tasks.
    bool Post(Task task);

    // Refuses new tasks, lets the running task finish, then runs or drops what is still queued and
    // joins the worker. Later calls do nothing. Called from a task of this queue, it only marks the
    // queue stopped (a thread cannot join itself); the worker ends after the current task and the
    // destructor joins it. With join false it only marks the queue stopped; a later Stop or the
    // destructor joins the worker.
    void Stop(Pending pending, bool join = true);

    // True on the queue's own worker thread.
    bool IsCurrent() const;

private:
    // Shared with the worker so that a queue destroyed by one of its own tasks stays valid until
    // the worker has left it.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> tasks;
        bool stopping = false;
        bool runPending = false;
    };
    static void Run(const std::shared_ptr<State>& state, const std::string& name);

    std::shared_ptr<State> state;
    std::mutex joinMutex;
    std::thread worker;
    std::thread::id workerId;
};

}  // namespace Zento
