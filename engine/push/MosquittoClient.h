// MosquittoClient: a thin wrapper around one libmosquitto client instance. It connects with a user
// name and password, runs the network thread, subscribes with QoS 2 and turns the library's seven
// callbacks into calls of MosquittoClient::Event. It never reconnects by itself: its owners (the
// push-notification client and the data channel) decide when to.
//
// Every call returns within a bounded time, whatever the broker does: a connection attempt gives up
// after kConnectTimeout, and the network thread is ours (libmosquitto's own loop would reconnect by
// itself with a blocking connect that only the kernel's timeout of minutes ends), so Disconnect
// never waits for more than one turn of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/logging/Logger.h"

struct mosquitto;
struct mosquitto_message;

namespace Zento {

class MosquittoClient {
public:
    // All operations run on libmosquitto's network thread. They must return quickly and must not
    // call Connect, ReConnect, Disconnect or the destructor of the wrapper that called them.
    class Event {
    public:
        virtual void OnConnect(int resultCode) = 0;
        virtual void OnDisconnect(int reasonCode) = 0;
        virtual void OnPublish(int messageId) = 0;
        // message is the payload up to its first zero byte.
        virtual void OnReceiveMessage(const std::string& message, const std::string& topic, bool retain) = 0;
        virtual void OnSubscribe(int messageId, int grantedQos) = 0;
        virtual void OnUnsubscribe(int messageId) = 0;
        virtual void OnLog(int level, const std::string& text) = 0;
        virtual ~Event() = default;
    };

    static constexpr uint16_t kDefaultPort = 1183;
    static constexpr uint16_t kDefaultKeepalive = 60;
    static constexpr int kNoHandle = -100;
    static constexpr int kNoCredentials = -200;
    // How long a connection attempt may wait for the broker's host to accept it.
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};

    // event is not owned and must outlive the wrapper; logger may be empty.
    MosquittoClient(Event* event, std::shared_ptr<Logger> logger);
    // Stops the network thread if it still runs, then destroys the instance.
    ~MosquittoClient();

    MosquittoClient(const MosquittoClient&) = delete;
    MosquittoClient& operator=(const MosquittoClient&) = delete;

    // "major.minor.revision" of the libmosquitto in use.
    static std::string LibraryVersion();

    // Clears the host and sets the default port and keep-alive; creates the instance (clean
    // session) on the first call. Later calls keep the instance; one with another client id resets
    // it to that id, so the broker always sees the id of the latest call. Only while disconnected.
    void InitWithClientId(const char* clientId);
    // The client id the instance connects with; empty before InitWithClientId.
    const std::string& ClientId() const { return clientId; }

    // Connects and starts the network thread; blocks until the broker's host has accepted the
    // connection or refused it, at most kConnectTimeout. 0 on success, kNoHandle, kNoCredentials,
    // or libmosquitto's error code (MOSQ_ERR_ERRNO with errno ETIMEDOUT when the host never answered).
    int Connect();
    // Disconnect, then connect again with the current settings; failures are logged.
    void ReConnect();
    // Disconnects and waits for the network thread to end. Nothing without an instance.
    void Disconnect();
    // Subscribes with QoS 2; returns libmosquitto's code (non-zero is also logged), MOSQ_ERR_NO_CONN
    // while no session is up.
    int Subscribe(const std::string& topic);

    bool HasHandle() const { return handle != nullptr; }

    void SetHost(const std::string& value) { host = value; }
    void SetPort(uint16_t value) { port = value; }
    void SetUserName(const std::string& value) { userName = value; }
    void SetPassword(const std::string& value) { password = value; }
    void SetKeepalive(uint16_t value) { keepalive = value; }
    const std::string& Host() const { return host; }
    uint16_t Port() const { return port; }
    const std::string& UserName() const { return userName; }
    uint16_t Keepalive() const { return keepalive; }

private:
    struct HandleDeleter {
        void operator()(mosquitto* instance) const;
    };

    static void ConnectThunk(mosquitto*, void* self, int resultCode);
    static void DisconnectThunk(mosquitto*, void* self, int reasonCode);
    static void PublishThunk(mosquitto*, void* self, int messageId);
    static void MessageThunk(mosquitto*, void* self, const mosquitto_message* message);
    static void SubscribeThunk(mosquitto*, void* self, int messageId, int qosCount, const int* grantedQos);
    static void UnsubscribeThunk(mosquitto*, void* self, int messageId);
    static void LogThunk(mosquitto*, void* self, int level, const char* text);
    void InstallCallbacks();
    // Opens the connection without waiting longer than kConnectTimeout; libmosquitto's code.
    int OpenConnection();
    void RunNetworkLoop();
    void StopNetworkLoop();

    std::string host;
    uint16_t port = kDefaultPort;
    std::string userName;
    std::string password;
    uint16_t keepalive = kDefaultKeepalive;
    std::string clientId;
    Event* const event;
    std::unique_ptr<mosquitto, HandleDeleter> handle;
    std::shared_ptr<Logger> logger;
    std::atomic<bool> loopStopping{false};
    std::atomic<bool> loopEnded{false};
    std::atomic<bool> sessionUp{false};  // between the broker's acceptance and the end of the session
    std::thread loop;  // the network thread; started by Connect, joined by Disconnect
};

}  // namespace Zento
