// LongPushServiceClient: the MQTT session of one room with the meeting service's push broker. It
// subscribes the room's two topics after every connect, retries by itself after a loss, reads every
// message as JSON and hands the room a Notification (server event) or a Message (participant text).
#pragma once

#include <memory>
#include <string>

#include "engine/push/BrokerSession.h"
#include "engine/push/PushRecords.h"

namespace Zento {

class LongPushServiceClient : public BrokerSession {
public:
    // Called on the client's worker thread, one at a time and in arrival order. The record belongs
    // to the client and lives only for the call. A listener may stop or restart the client from
    // here, but must not destroy it.
    class Event {
    public:
        virtual void OnEventLPSNotification(LPSClient::Notification* notification) = 0;
        virtual void OnEventLPSMessage(LPSClient::Message* message) = 0;
        virtual ~Event() = default;
    };

    // listener (not owned, may be null) must outlive the client; logger may be empty.
    LongPushServiceClient(Event* listener, std::shared_ptr<Logger> logger);
    // Stops a started client; returns once no callback, tick or delivery can run any more.
    ~LongPushServiceClient() override;

    // Connects to address:port as topic_userName and subscribes topic and topic_userName after
    // every connect; offline or when the broker cannot be reached, the retry timer keeps trying.
    // True when started (also when started before); false on empty arguments or a port text that
    // is not a port (1-65535).
    bool StartLPSClient(const std::string& topic, const std::string& address, const std::string& port,
                        const std::string& userName, const std::string& pwd);
    // Stops the retry timer, disconnects and forgets the topics. Nothing when stopped.
    void StopLPSClient();
    // Subscribes every stored topic in order, with QoS 2.
    void SubscribeLPSTopicName();

private:
    void OnSessionConnected() override;
    void OnCredentialsRefused() override;
    void HandleMessage(const std::string& message, const std::string& topic) override;
    Event* Listener() const;

    Event* listener;  // guarded by stateMutex
};

}  // namespace Zento
