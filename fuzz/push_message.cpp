// Push messages of a room as the push client delivers them: the message envelope, server events
// (notifications) and participants' texts, read on the client's worker in arrival order. Each input
// is delivered on the room's topic followed by a marker text; the marker must arrive after it, so
// nothing the input does stops or reorders delivery.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/push/LongPushServiceClient.h"
#include "fuzz/FuzzTarget.h"

namespace {

using Zento::LPSClient::Message;
using Zento::LPSClient::Notification;

constexpr const char* kRoom = "room1";
constexpr const char* kMarker = "\x01marker";

class Listener : public Zento::LongPushServiceClient::Event {
public:
    void OnEventLPSNotification(Notification* notification) override {
        FUZZ_CHECK(notification && notification->valid);
        FUZZ_CHECK(notification->type >= Zento::LPSClient::kAudioMute &&
                   notification->type <= Zento::LPSClient::kNetworkQuality);
    }
    void OnEventLPSMessage(Message* message) override {
        FUZZ_CHECK(message != nullptr);
        if (message->text != kMarker) return;
        std::lock_guard lock(mutex);
        ++markers;
        arrived.notify_all();
    }
    // Waits for the next marker; false after five seconds without one.
    bool AwaitMarker() {
        std::unique_lock lock(mutex);
        const bool seen = arrived.wait_for(lock, std::chrono::seconds(5), [this] { return markers > awaited; });
        awaited = markers;
        return seen;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    int markers = 0;
    int awaited = 0;
};

struct Client {
    Listener listener;
    Zento::LongPushServiceClient client{&listener, nullptr};
    const std::string marker = nlohmann::json{{"type", "CUSTOM"}, {"data", kMarker}, {"src", "bob"}}.dump();

    // Started against a port where no broker listens: the topics are remembered and delivery
    // works, while the client keeps retrying in the background.
    Client() { FUZZ_CHECK(client.StartLPSClient(kRoom, "127.0.0.1", "1", "alice", "token")); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Client push;
    push.client.OnReceiveMessage(std::string(reinterpret_cast<const char*>(data), size), kRoom, false);
    push.client.OnReceiveMessage(push.marker, kRoom, false);
    FUZZ_CHECK(push.listener.AwaitMarker());
    return 0;
}
