// EventChannel: the one road by which an engine object's public events reach the host's sink.
//
// Threads: Post() may be called from any thread; posted calls run one at a time on the channel's
// own worker, in the order they were posted, so the host sees changes in the order they happened.
// CallNow() runs a call on the calling thread (video frames and volume lists, which the media
// engine delivers synchronously). Close() forgets the sink and returns once no call to it is
// running on another thread (or at its deadline); after that nothing reaches the sink. A sink
// call may call Close() itself (it does not wait for its own call, only for the others) and may
// drop the last reference to the channel: a delivery keeps the channel alive until the sink call
// has returned (Post's worker holds a reference; CallNow's callers hold one). Always made with
// std::make_shared.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/api/ZentoConferenceEngineEvent.h"
#include "engine/util/SerialTaskQueue.h"

namespace Zento::ConferenceEngine {

class EventChannel : public std::enable_shared_from_this<EventChannel> {
public:
    using Call = std::function<void(ZentoConferenceEngineEvent&)>;

    // sink may be null: every call is then dropped.
    explicit EventChannel(ZentoConferenceEngineEvent* sink);
    ~EventChannel();
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    // Queues call behind every call posted before it. Dropped once closed or without a sink.
    void Post(Call call);

    // Runs call on this thread now, unless closed or without a sink.
    template <class F>
    void CallNow(F&& call) {
        if (!sink.load(std::memory_order_acquire)) return;
        Delivery delivery(*this);
        if (ZentoConferenceEngineEvent* target = sink.load(std::memory_order_acquire)) call(*target);
    }

    // Waits until every call posted before has run or been dropped (bounded by the calls themselves).
    void Flush();

    // Forgets the sink, waits until deadline for sink calls running on other threads to return
    // (from inside a sink call too), drops what is still queued and joins the worker once no sink
    // call holds it (not from inside a sink call, nor while one still runs at the deadline: a later
    // Close or the destructor does). A sink call still running at the deadline (one that waits for
    // the caller, say) ends on its own; none starts any more. Later calls only wait and join.
    void Close(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    bool IsOpen() const { return sink.load(std::memory_order_acquire) != nullptr; }

    // True while the calling thread is inside a sink call of any channel: work that may wait for
    // that call to return must not be waited for here.
    static bool InDelivery();

private:
    // Counts one sink call as running; a call nested in another on the same thread counts once.
    class Delivery {
    public:
        explicit Delivery(EventChannel& channel);
        ~Delivery();
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;

    private:
        EventChannel& channel;
        const EventChannel* previous;
        bool counted = false;
    };

    std::atomic<ZentoConferenceEngineEvent*> sink;
    std::mutex deliveryMutex;  // guards running
    std::condition_variable deliveryEnded;
    int running = 0;  // threads inside a sink call of this channel
    SerialTaskQueue queue{"zento-events"};
};

}  // namespace Zento::ConferenceEngine
