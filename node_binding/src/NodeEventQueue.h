// NodeEventQueue: engine events waiting for JavaScript, oldest first. Engine threads append;
// the JavaScript thread takes everything at once or clears the queue.
//
// Entries are compact: each event is written as bytes (its name as a number into a table of
// names, then each parameter as a kind byte and a varint or length-prefixed payload) into 64 KiB
// blocks, so a one-parameter event costs a few dozen bytes instead of a Variant per value. When
// JavaScript stops draining, the queue stays finite twice over: appending to a queue of more than
// 1,000,000 events first drops the 10 oldest, and the blocks and the size list together never
// hold more than 64 MiB (the oldest events go, 10 at a time, to make room).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "node_binding/src/Variant.h"

// One event as the sink hands it over: a name and its parameters (plain kinds only).
struct NodeEvent {
    std::string name;
    std::vector<Variant> parameters;
};

// Events taken from the queue in one go, still encoded; Next decodes them oldest first.
struct EventBlock {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
};

class NodeEventBatch {
public:
    size_t Size() const { return sizes.size(); }
    bool Empty() const { return sizes.empty(); }
    // Decodes the next event into event; false when none is left.
    bool Next(NodeEvent& event);

private:
    friend class NodeEventQueue;
    std::deque<EventBlock> blocks;
    std::deque<uint32_t> sizes;
    size_t readOffset = 0;  // into blocks.front()
    std::shared_ptr<const std::vector<std::string>> names;
};

class NodeEventQueue {
public:
    static constexpr size_t kBound = 1000000;
    static constexpr size_t kDropCount = 10;
    static constexpr size_t kMemoryBound = size_t{64} << 20;
    static constexpr size_t kBlockBytes = size_t{64} << 10;

    NodeEventQueue();

    // Appends one event; true when the queue was empty before (whoever drains may be asleep).
    bool Append(const std::string& name, const std::vector<Variant>& parameters);
    NodeEventBatch TakeAll();
    void Clear();
    size_t Size() const;
    // Bytes held by the blocks and the size list.
    size_t MemoryInUse() const;

private:
    uint32_t NameId(const std::string& name);
    void DropOldest(size_t count);
    void Reset();

    mutable std::mutex mutex;
    std::deque<EventBlock> blocks;
    std::deque<uint32_t> sizes;
    size_t readOffset = 0;  // first live byte in blocks.front()
    size_t blockBytes = 0;   // capacity of all blocks
    std::shared_ptr<const std::vector<std::string>> names;
    std::unordered_map<std::string, uint32_t> nameIds;
};
