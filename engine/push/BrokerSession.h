// BrokerSession: the MQTT session machinery shared by the push-notification client and the data
// channel: one MosquittoClient, the 3000 ms reconnect timer, the started/connected flags, the
// remembered topics, and a worker queue that takes over everything libmosquitto's network thread
// reports, so that thread never waits for us and is never asked to stop itself.
//
// Threads: owners' threads call Start/Stop/subscribe operations; the network thread only logs,
// copies and posts; the worker runs connect/disconnect handling and message delivery in order;
// the timer's thread reconnects. Locks are taken in the order lifecycle -> control -> state; the
// timer is never stopped while the control lock is held, because OnTimer takes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/Logger.h"
#include "engine/monitors/Timer.h"
#include "engine/push/MosquittoClient.h"
#include "engine/util/SerialTaskQueue.h"

namespace Zento {

// Broker port text: decimal digits only, 1 to 65535. False for anything else.
bool ParseBrokerPort(std::string_view text, uint16_t& port);

class BrokerSession : public MosquittoClient::Event, public Timer::Event {
public:
    static constexpr uint32_t kRetryIntervalMs = 3000;
    static constexpr uint16_t kKeepaliveSeconds = 60;

    ~BrokerSession() override;

    // Start (only while started) and stop the reconnect timer.
    void StartNetworkConnectTimer();
    void StopNetworkConnectTimer();

    // MosquittoClient::Event, on the network thread: log, copy and hand over to the worker.
    void OnConnect(int resultCode) final;
    void OnDisconnect(int reasonCode) final;
    void OnPublish(int messageId) final;
    void OnReceiveMessage(const std::string& message, const std::string& topic, bool retain) final;
    void OnSubscribe(int messageId, int grantedQos) final;
    void OnUnsubscribe(int messageId) final;
    void OnLog(int level, const std::string& text) final;
    // Timer::Event: while the system is online, reconnect until the session is back.
    void OnTimer() final;

    bool IsStarted() const;
    bool IsConnected() const;
    // Remembered topics, in subscription order.
    std::vector<std::string> Topics() const;
    // MQTT client id of the current (or last) start.
    std::string ClientId() const;

protected:
    // className is the qualified name written into log lines ("Zento::LongPushServiceClient").
    BrokerSession(std::string className, std::shared_ptr<Logger> logger);

    struct Settings {
        std::string clientId;
        std::string mqttUserName;
        std::string address;
        std::string port;
        std::string userName;
        std::string password;
    };
    // Logs a start's arguments (password masked) under "StartLPSClient"; false, with the error
    // line, when any is empty. topicLabel names the first argument in the lines.
    struct StartArguments {
        const std::string& topic;
        const std::string& address;
        const std::string& port;
        const std::string& userName;
        const std::string& password;
    };
    bool AcceptStartArguments(const char* topicLabel, const StartArguments& arguments) const;
    // Sets up the MQTT client for a start; false (logged under startName) when the MQTT client is
    // missing or the port text is not a port. The caller holds lifecycleMutex.
    bool Configure(const Settings& settings, const char* startName);
    // Connects now; the MQTT client's result. The caller holds lifecycleMutex.
    int ConnectNow();
    // Forgets the topics (and, through forgetMore, called with stateMutex held, whatever else the
    // owner keeps per start) together with clearing started, so nobody sees a stopped session that
    // still has them; then stops the timer and disconnects (waiting for the network thread).
    // False when not started. The caller holds lifecycleMutex. Bounded: the timer's tick in
    // progress and the disconnect each end within the MQTT client's connect timeout.
    bool StopSession(const std::function<void()>& forgetMore = nullptr);
    // Stops the timer and the worker. The owner's destructor calls it after stopping the session
    // and before its own members go, so no task or tick reaches a half-destroyed owner.
    void Shutdown();

    void SetStarted();
    void RememberTopic(const std::string& topic);
    void ForgetLastTopic(const std::string& topic);
    int SubscribeOne(const std::string& topic);

    // On the worker, with lifecycleMutex held: the session has just come up.
    virtual void OnSessionConnected() = 0;
    // On the worker, no lock held: the broker refused the credentials; the owner stops itself.
    virtual void OnCredentialsRefused() = 0;
    // On the worker, no lock held: a message on one of the remembered topics.
    virtual void HandleMessage(const std::string& message, const std::string& topic) = 0;

    // A log line under "<className>::<method>".
    void Log(int level, int line, const char* method, const char* format, ...) const
        __attribute__((format(printf, 5, 6)));

    const std::string className;
    const std::shared_ptr<Logger> logger;

    std::mutex lifecycleMutex;      // start, stop, subscribe and connect/disconnect handling
    std::mutex controlMutex;        // every call into mqttClient after construction
    mutable std::mutex stateMutex;  // the fields below

    std::string address;
    std::string port;
    std::string userName;
    std::string password;

private:
    void HandleConnect(int resultCode);
    void HandleDisconnect();

    bool started = false;
    bool connected = false;
    std::vector<std::string> topics;
    std::string clientId;

    std::unique_ptr<Timer> connectTimer;
    std::unique_ptr<MosquittoClient> mqttClient;
    SerialTaskQueue worker;
};

// ZLOG for BrokerSession and its owners' shared code: the method name is given, the class is the
// session's.
#define SESSION_LOG(level, method, ...) Log((level), __LINE__, (method), __VA_ARGS__)

}  // namespace Zento
