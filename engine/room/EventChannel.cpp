#include "engine/room/EventChannel.h"

#include <future>

namespace Zento::ConferenceEngine {
namespace {
// The channel whose sink the current thread is calling, if any.
thread_local const EventChannel* delivering = nullptr;
}  // namespace

EventChannel::Delivery::Delivery(EventChannel& channel) : channel(channel), previous(delivering) {
    if (delivering != &channel) {
        std::lock_guard lock(channel.deliveryMutex);
        ++channel.running;
        counted = true;
    }
    delivering = &channel;
}

EventChannel::Delivery::~Delivery() {
    delivering = previous;
    if (!counted) return;
    std::lock_guard lock(channel.deliveryMutex);
    --channel.running;
    channel.deliveryEnded.notify_all();
}

EventChannel::EventChannel(ZentoConferenceEngineEvent* sink) : sink(sink) {}

bool EventChannel::InDelivery() { return delivering != nullptr; }

EventChannel::~EventChannel() { Close(); }

void EventChannel::Post(Call call) {
    if (!sink.load(std::memory_order_acquire)) return;
    // The worker holds the channel while it calls the sink: a sink call that ends the engine (and
    // with it the last other reference) returns into a channel that still exists.
    queue.Post([weak = weak_from_this(), call = std::move(call)] {
        if (const std::shared_ptr<EventChannel> self = weak.lock()) self->CallNow(call);
    });
}

void EventChannel::Flush() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (queue.IsCurrent() || !queue.Post([done] { done->set_value(); })) return;
    future.wait();
}

void EventChannel::Close(std::chrono::steady_clock::time_point deadline) {
    sink.store(nullptr, std::memory_order_release);
    // Waits for sink calls running on other threads to return; no new one starts now. The
    // calling thread's own sink call, if any, is not waited for.
    const int own = delivering == this ? 1 : 0;
    bool quiet;
    {
        std::unique_lock lock(deliveryMutex);
        const auto othersEnded = [&] { return running <= own; };
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            deliveryEnded.wait(lock, othersEnded);
            quiet = true;
        } else {
            quiet = deliveryEnded.wait_until(lock, deadline, othersEnded);
        }
    }
    // The worker is joined only once no sink call holds it: inside a sink call, or when one is
    // still running at the deadline (it may wait for this very thread), a later Close or the
    // destructor joins it.
    queue.Stop(SerialTaskQueue::Pending::Drop, quiet && !InDelivery());
}

}  // namespace Zento::ConferenceEngine
