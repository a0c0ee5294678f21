/*
 * Exercises SerialTaskQueue. Tasks from many threads run one at a time, in each poster's order.
 * Stop either runs or drops what is queued and refuses later posts. Tasks may post more tasks,
 * stop the queue, or delete it. Destruction releases queued captures, and a throwing task does not
 * end the worker. Gate parks the worker inside a task so the tests can queue work behind it before
 * anything else runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/util/SerialTaskQueue.h"

using Zento::SerialTaskQueue;
using Pending = Zento::SerialTaskQueue::Pending;

namespace {

// Holds the worker inside a task until released, so tests can queue work behind it.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    void Block(SerialTaskQueue& queue) {
        // The task keeps its own copy of the shared future, so it can wait on release while the
        // test holds the promise.
        queue.Post([this, released = released] {
            entered.set_value();
            released.wait();
        });
        // Block returns only once the worker is inside the parked task.
        entered.get_future().wait();
    }
};

TEST(SerialTaskQueue, RunsInOrderOneAtATimeFromManyPosters) {
    SerialTaskQueue queue;
    std::mutex mutex;
    std::vector<int> seen[4];
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < 500; ++i) {
                queue.Post([&, p, i] {
                    // fetch_add returns the previous count, so a nonzero value means another task
                    // was still running.
                    if (running.fetch_add(1) != 0) overlap = true;
                    {
                        std::lock_guard lock(mutex);
                        seen[p].push_back(i);
                    }
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& t : posters) t.join();
    queue.Stop(Pending::Run);
    EXPECT_FALSE(overlap);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), 500u);
        // Only each poster's own order is required. How the four posters' tasks interleave is not
        // checked.
        for (int i = 0; i < 500; ++i) EXPECT_EQ(list[i], i);
    }
}

TEST(SerialTaskQueue, StopRunsOrDropsWhatIsQueued) {
    for (Pending pending : {Pending::Run, Pending::Drop}) {
        Gate gate;
        SerialTaskQueue queue;
        gate.Block(queue);
        std::atomic<int> ran{0};
        for (int i = 0; i < 10; ++i) queue.Post([&] { ++ran; });
        std::thread stopper([&] { queue.Stop(pending); });
        // Stop waits for the running task: release it once Stop has begun, which is when posts
        // are refused (the no-op tasks posted until then are run or dropped with the others).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Post keeps returning true until Stop starts refusing. The deadline ends the loop after 5
        // seconds if that never happens.
        while (queue.Post([] {}) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gate.release.set_value();
        stopper.join();
        // Run executes all 10 counting tasks and Drop executes none. The no-op tasks posted in the
        // loop never touch ran.
        EXPECT_EQ(ran, pending == Pending::Run ? 10 : 0);
        EXPECT_FALSE(queue.Post([&] { ++ran; })) << "posting after Stop does nothing";
        queue.Stop(Pending::Run);  // a second Stop is harmless
        EXPECT_EQ(ran, pending == Pending::Run ? 10 : 0);
    }
}

TEST(SerialTaskQueue, TaskMayPostTasksAndStopRunsThemInOrder) {
    std::vector<int> order;
    std::promise<void> done;
    Gate gate;
    SerialTaskQueue queue;
    gate.Block(queue);  // both tasks below are queued before either runs
    queue.Post([&] {
        order.push_back(1);
        queue.Post([&] {
            order.push_back(4);
            queue.Post([&] {
                order.push_back(5);
                done.set_value();
            });
        });
        order.push_back(2);
    });
    queue.Post([&] { order.push_back(3); });
    gate.release.set_value();
    done.get_future().wait();
    queue.Stop(Pending::Run);
    // Tasks 1 and 3 were both queued before 4 was posted from inside task 1, so 3 runs before 4.
    // Task 5 is posted by task 4, and done waits for it before Stop.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(SerialTaskQueue, StopFromInsideATaskAndDestructionFromTheWorker) {
    auto queue = std::make_unique<SerialTaskQueue>();
    std::promise<bool> postedAfterStop;
    queue->Post([&] {
        queue->Stop(Pending::Run);
        // Posting from the worker after Stop must be refused as well.
        postedAfterStop.set_value(queue->Post([] {}));
    });
    // get() also waits until the task has run, so the queue is only reset after Stop has returned
    // inside it.
    EXPECT_FALSE(postedAfterStop.get_future().get());
    queue.reset();

    // The last task owns the queue and destroys it.
    std::promise<void> gone;
    auto* raw = new SerialTaskQueue();
    raw->Post([raw, &gone] {
        delete raw;
        gone.set_value();
    });
    gone.get_future().wait();
}

TEST(SerialTaskQueue, DestructionDropsQueuedWorkAndReleasesCaptures) {
    auto token = std::make_shared<int>(1);
    {
        Gate gate;
        SerialTaskQueue queue;
        gate.Block(queue);
        for (int i = 0; i < 5; ++i) queue.Post([token] {});
        // The test's own reference plus five queued copies makes 6. The parked Gate task captures
        // no token.
        EXPECT_EQ(token.use_count(), 6);
        gate.release.set_value();
    }
    // Leaving the scope destroys the queue. Only the test's reference remains, so every queued
    // copy was released.
    EXPECT_EQ(token.use_count(), 1);
}

TEST(SerialTaskQueue, ThrowingTaskDoesNotStopTheQueue) {
    SerialTaskQueue queue;
    std::promise<void> after;
    queue.Post([] { throw std::runtime_error("boom"); });
    queue.Post([&] { after.set_value(); });
    // The 5-second wait turns a dead worker into a failed expectation instead of a hung test.
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
