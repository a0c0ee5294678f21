/*
 * Publishes over libmosquitto with its own network thread and hands results back through an Acks
 * record stored as the client's user data. The callbacks run on that thread, set the connected
 * flag or record acknowledged message ids under the mutex, and notify. Connect and Publish wait on
 * the condition variable for those changes for up to ten seconds each.
 */
#include "test_support/MqttPublisher.h"

#include <mosquitto.h>

#include <condition_variable>
#include <mutex>
#include <set>

namespace Zento::Testing {
namespace {

// Acknowledged message ids, shared with the network thread.
struct Acks {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> done;
    bool connected = false;
};

Acks& AcksOf(mosquitto* handle) { return *static_cast<Acks*>(mosquitto_userdata(handle)); }

}  // namespace

MqttPublisher::MqttPublisher() {
    mosquitto_lib_init();
    // The Acks record is owned through the user data pointer and deleted in the destructor, after
    // Disconnect has stopped the network thread that uses it.
    handle = mosquitto_new(nullptr, true, new Acks);
    mosquitto_connect_callback_set(handle, [](mosquitto*, void* data, int rc) {
        auto* acks = static_cast<Acks*>(data);
        std::lock_guard lock(acks->mutex);
        acks->connected = rc == 0;
        acks->changed.notify_all();
    });
    mosquitto_publish_callback_set(handle, [](mosquitto*, void* data, int mid) {
        auto* acks = static_cast<Acks*>(data);
        std::lock_guard lock(acks->mutex);
        acks->done.insert(mid);
        acks->changed.notify_all();
    });
}

MqttPublisher::~MqttPublisher() {
    Disconnect();
    delete &AcksOf(handle);
    mosquitto_destroy(handle);
}

bool MqttPublisher::Connect(uint16_t port, const std::string& userName, const std::string& password) {
    if (!userName.empty()) mosquitto_username_pw_set(handle, userName.c_str(), password.c_str());
    if (mosquitto_connect(handle, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(handle) != MOSQ_ERR_SUCCESS) return false;
    running = true;
    auto& acks = AcksOf(handle);
    std::unique_lock lock(acks.mutex);
    // A refused connection sets connected to false, so this wait then runs until the timeout and
    // returns false.
    return acks.changed.wait_for(lock, std::chrono::seconds(10), [&] { return acks.connected; });
}

bool MqttPublisher::Publish(const std::string& topic, const std::string& payload, int qos) {
    int mid = 0;
    if (mosquitto_publish(handle, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, false) !=
        MOSQ_ERR_SUCCESS) {
        return false;
    }
    if (qos == 0) return true;
    auto& acks = AcksOf(handle);
    std::unique_lock lock(acks.mutex);
    // An ack that arrives before the wait starts stays in done, so the predicate sees it at once;
    // erasing the id keeps the set from growing.
    return acks.changed.wait_for(lock, std::chrono::seconds(10), [&] { return acks.done.erase(mid) > 0; });
}

void MqttPublisher::Disconnect() {
    if (!running) return;
    mosquitto_disconnect(handle);
    mosquitto_loop_stop(handle, false);
    running = false;
}

}  // namespace Zento::Testing
