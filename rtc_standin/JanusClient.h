// A client of one Janus session over its HTTP API (libcurl): requests answered synchronously, and a
// long-poll thread that hands the session's asynchronous events to the handle they belong to.
//
// Threads: requests run on the caller's thread (they are short: Janus answers at once and sends
// results as events). The poll thread is owned by the client and joined by Close(); handlers and the
// lost callback run on it, never while a lock of the client is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace Zento {
class Logger;
}

namespace Zento::RTCStandIn {

class JanusClient {
public:
    using Json = nlohmann::json;
    using EventHandler = std::function<void(const Json& event)>;
    using LostHandler = std::function<void(const std::string& why)>;

    JanusClient(std::string url, std::string token, std::shared_ptr<Logger> logger);
    ~JanusClient();
    JanusClient(const JanusClient&) = delete;
    JanusClient& operator=(const JanusClient&) = delete;

    // Creates the session and starts polling for its events; onLost hears once when the session
    // ends without Close (Janus gone, session timed out).
    bool Open(LostHandler onLost, std::string* why);
    // Ends the session and joins the poll thread. Not from a handler.
    void Close();

    // Attaches a VideoRoom handle whose events go to handler; 0 on failure.
    uint64_t Attach(EventHandler handler);
    void Detach(uint64_t handle);
    // A plugin message (with an SDP when jsep is not null); the synchronous answer ("ack" for
    // asynchronous requests, "success" with plugindata for synchronous ones), null when none came.
    Json Message(uint64_t handle, const Json& body, const Json* jsep = nullptr);
    // A trickled candidate (or the end of candidates when candidate is null).
    void Trickle(uint64_t handle, const Json& candidate);

private:
    Json Post(const std::string& url, Json body, long timeoutSeconds = 10);
    void Poll();

    const std::string url;
    const std::string token;
    const std::shared_ptr<Logger> logger;
    std::string sessionUrl;
    std::atomic<uint64_t> transactions{0};
    std::atomic<bool> closing{false};
    LostHandler onLost;
    std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<EventHandler>> handlers;
    std::thread poller;
};

}  // namespace Zento::RTCStandIn
