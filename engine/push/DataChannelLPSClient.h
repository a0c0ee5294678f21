// DataChannelLPSClient: the optional custom data channel of an engine object. An MQTT session with
// the meeting's push broker on which the application subscribes topics of its own (under the
// meeting's prefix) and receives their messages as plain text, unparsed.
#pragma once

#include <memory>
#include <string>

#include "engine/push/BrokerSession.h"

namespace Zento {

class DataChannelLPSClient : public BrokerSession {
public:
    // Called on the client's worker thread, one message at a time in arrival order. The listener
    // may stop the client from here, but must not destroy it.
    class Event {
    public:
        virtual void OnEventDataMessage(std::string message) = 0;
        virtual ~Event() = default;
    };

    // listener (not owned, may be null) must outlive the client; logger may be empty.
    DataChannelLPSClient(Event* listener, std::shared_ptr<Logger> logger);
    // Stops the client (a stopped one logs that it was stopped already); returns once no callback,
    // tick or delivery can run any more.
    ~DataChannelLPSClient() override;

    // Connects to address:port as topicPrefix_userName with a client id of its own; no topic yet.
    // True when started before or when the connection attempt succeeded; false on empty arguments
    // or a port text that is not a port. A failed attempt is not retried: the client stays
    // started and unconnected until stopped.
    bool StartLPSClient(const std::string& topicPrefix, const std::string& address, const std::string& port,
                        const std::string& userName, const std::string& pwd);
    // Disconnects and forgets prefix, credentials and topics.
    void StopLPSClient();
    // Subscribes prefix + topic (no separator) with QoS 2 and remembers it; false while stopped,
    // for an empty topic, or when the subscription is refused (then it is not remembered).
    bool SubscribeTopic(std::string topic);
    // Subscribes every remembered topic again; false while stopped.
    bool ResumeSubscribe();

private:
    void OnSessionConnected() override;
    void OnCredentialsRefused() override;
    void HandleMessage(const std::string& message, const std::string& topic) override;

    Event* listener;          // guarded by stateMutex
    std::string topicPrefix;  // guarded by stateMutex
};

}  // namespace Zento
