#include "engine/room/EventChannel.h"

#include <future>

namespace Zento::ConferenceEngine {
namespace {
// The channel whose sink the current thread is calling, if any.
thread_local const EventChannel* delivering = nullptr;
}  // namespace

EventChannel::Delivery::Delivery(EventChannel& channel) : channel(channel), previous(delivering) {
    if (delivering != &channel) {
        channel.deliveryLock.lock_shared();
        locked = true;
    }
    delivering = &channel;
}

EventChannel::Delivery::~Delivery() {
    delivering = previous;
    if (locked) channel.deliveryLock.unlock_shared();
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
    if (delivering != this) {
        // Waits for sink calls running on other threads to return; no new one starts now.
        std::unique_lock wait(deliveryLock, std::defer_lock);
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            wait.lock();
        } else {
            (void)wait.try_lock_until(deadline);
        }
    }
    // Inside a sink call the worker is not joined here (it may be busy with a sink call that
    // waits for this one); a later Close or the destructor joins it.
    queue.Stop(SerialTaskQueue::Pending::Drop, !InDelivery());
}

}  // namespace Zento::ConferenceEngine
