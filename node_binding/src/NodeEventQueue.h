// NodeEventQueue: engine events waiting for JavaScript's next loadNodeEvents, oldest first.
// Engine threads append; the JavaScript thread takes everything at once or clears the queue.
// When JavaScript stops polling, the queue stays finite: appending to a queue of more than
// 1,000,000 events first drops the 10 oldest.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "node_binding/src/Variant.h"

struct NodeEvent {
    std::string name;
    std::vector<std::shared_ptr<Variant>> parameters;
};

class NodeEventQueue {
public:
    static constexpr size_t kBound = 1000000;
    static constexpr size_t kDropCount = 10;

    void Append(std::shared_ptr<NodeEvent> event);
    std::deque<std::shared_ptr<NodeEvent>> TakeAll();
    void Clear();
    size_t Size() const;

private:
    mutable std::mutex mutex;
    std::deque<std::shared_ptr<NodeEvent>> events;
};
