// Listeners for the push suites: they copy what they are given and let the test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/push/DataChannelLPSClient.h"
#include "engine/push/LongPushServiceClient.h"

namespace Zento::Testing {

// A list that callback threads append to while the test thread waits on it; every member takes the
// same mutex.
template <typename Item>
class Recorder {
public:
    void Add(Item item) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
        // notify_all wakes every waiter, so each WaitFor re-checks its own count.
        changed.notify_all();
    }
    // Waits until at least count items arrived; true when they did.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock lock(mutex);
        // The predicate form returns at once if enough items are already there and survives
        // spurious wakeups; it is false at the timeout, 10 s by default.
        return changed.wait_for(lock, timeout, [&] { return items.size() >= count; });
    }
    std::vector<Item> Items() {
        std::lock_guard lock(mutex);
        // Returns a copy, so the caller reads it without holding the lock.
        return items;
    }
    size_t Size() {
        std::lock_guard lock(mutex);
        return items.size();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Item> items;
};

// Copies the notification's fields so a test can inspect them after the callback has returned.
struct NotificationCopy {
    int32_t type = 0;
    std::string description, roomId, operatorUid, beOptedUid;
    bool roomLevel = false;
    std::vector<LPSClient::UserQuality> users;
};

class PushListener : public LongPushServiceClient::Event {
public:
    void OnEventLPSNotification(LPSClient::Notification* n) override {
        notifications.Add({n->type, n->description, n->roomId, n->operatorUid, n->beOptedUid, n->roomLevel, n->users});
    }
    void OnEventLPSMessage(LPSClient::Message* m) override { messages.Add(m->content); }

    Recorder<NotificationCopy> notifications;
    Recorder<std::string> messages;
};

class DataListener : public DataChannelLPSClient::Event {
public:
    void OnEventDataMessage(std::string message) override { messages.Add(std::move(message)); }
    Recorder<std::string> messages;
};

}  // namespace Zento::Testing
