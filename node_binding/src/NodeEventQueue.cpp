#include "node_binding/src/NodeEventQueue.h"

void NodeEventQueue::Append(std::shared_ptr<NodeEvent> event) {
    std::lock_guard lock(mutex);
    if (events.size() > kBound) {
        events.erase(events.begin(), events.begin() + kDropCount);
    }
    events.push_back(std::move(event));
}

std::deque<std::shared_ptr<NodeEvent>> NodeEventQueue::TakeAll() {
    std::deque<std::shared_ptr<NodeEvent>> taken;
    std::lock_guard lock(mutex);
    taken.swap(events);
    return taken;
}

void NodeEventQueue::Clear() {
    std::deque<std::shared_ptr<NodeEvent>> dropped;
    std::lock_guard lock(mutex);
    dropped.swap(events);
}

size_t NodeEventQueue::Size() const {
    std::lock_guard lock(mutex);
    return events.size();
}
