// MosquittoClient: a thin wrapper around one libmosquitto client instance. It connects with a user
// name and password, runs libmosquitto's network thread, subscribes with QoS 2 and turns the
// library's seven callbacks into calls of MosquittoClient::Event. It never reconnects by itself:
// its owners (the push-notification client and the data channel) decide when to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

    // event is not owned and must outlive the wrapper; logger may be empty.
    MosquittoClient(Event* event, std::shared_ptr<Logger> logger);
    // Stops the network thread if it still runs, then destroys the instance.
    ~MosquittoClient();

    MosquittoClient(const MosquittoClient&) = delete;
    MosquittoClient& operator=(const MosquittoClient&) = delete;

    // "major.minor.revision" of the libmosquitto in use.
    static std::string LibraryVersion();

    // Clears the host and sets the default port and keep-alive; creates the instance (clean
    // session) on the first call only.
    void InitWithClientId(const char* clientId);

    // Connects (blocking until the attempt has succeeded or failed) and starts the network thread.
    // 0 on success, kNoHandle, kNoCredentials, or libmosquitto's error code.
    int Connect();
    // Disconnect, then connect again with the settings of the last Connect; failures are logged.
    void ReConnect();
    // Disconnects and waits for the network thread to end. Nothing without an instance.
    void Disconnect();
    // Subscribes with QoS 2; returns libmosquitto's code (non-zero is also logged).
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

    std::string host;
    uint16_t port = kDefaultPort;
    std::string userName;
    std::string password;
    uint16_t keepalive = kDefaultKeepalive;
    Event* const event;
    std::unique_ptr<mosquitto, HandleDeleter> handle;
    std::shared_ptr<Logger> logger;
};

}  // namespace Zento
