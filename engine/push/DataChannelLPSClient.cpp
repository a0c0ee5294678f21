/*
 * Runs a BrokerSession whose owner-specific parts are a topic prefix and a listener.
 * StartLPSClient configures and connects once under lifecycleMutex, and SubscribeTopic prefixes
 * and remembers each topic; after every connect, OnSessionConnected subscribes the remembered
 * topics again. Incoming text goes to the listener unparsed, on the worker. StopLPSClient clears
 * the credentials, prefix and topics through StopSession's forgetMore. The destructor clears the
 * listener first, then stops and shuts the session down.
 */
#include "engine/push/DataChannelLPSClient.h"

#include <cstdint>

#include "common/logging/Log.h"

namespace Zento {

DataChannelLPSClient::DataChannelLPSClient(Event* listenerValue, std::shared_ptr<Logger> loggerValue)
    : BrokerSession("Zento::DataChannelLPSClient", std::move(loggerValue)), listener(listenerValue) {}

DataChannelLPSClient::~DataChannelLPSClient() {
    ZLOG(logger, LOG_DEBUG, "~");
    {
        // Cleared before stopping, so a HandleMessage racing the destructor reads null and
        // delivers nothing.
        std::lock_guard lock(stateMutex);
        listener = nullptr;
    }
    StopLPSClient();
    Shutdown();
}

bool DataChannelLPSClient::StartLPSClient(const std::string& prefix, const std::string& addressValue,
                                          const std::string& portValue, const std::string& userNameValue,
                                          const std::string& pwd) {
    std::lock_guard lifecycle(lifecycleMutex);
    if (IsStarted()) return true;
    if (!AcceptStartArguments("topicPrefix", {prefix, addressValue, portValue, userNameValue, pwd})) return false;

    // The object's address keeps the ids of two channels of one process apart.
    const std::string mqttUser = prefix + "_" + userNameValue;
    // Example: prefix "room" and user "bob" give MQTT user "room_bob" and an id of "room_bob_"
    // followed by the object's address in decimal.
    const std::string id = mqttUser + "_" + std::to_string(reinterpret_cast<intptr_t>(this));
    if (!Configure({id, mqttUser, addressValue, portValue, userNameValue, pwd}, "StartLPSClient")) return false;
    {
        std::lock_guard lock(stateMutex);
        topicPrefix = prefix;
    }
    SetStarted();
    // No retry timer is started here, so a failed connect returns false and leaves the session
    // started but unconnected.
    return ConnectNow() == 0;
}

void DataChannelLPSClient::StopLPSClient() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (!IsStarted()) {
        ZLOG(logger, LOG_WARN, "StopLPSClient ignore, already stoped");
        return;
    }
    ZLOG(logger, LOG_DEBUG, "StopLPSClient()");
    // forgetMore runs with stateMutex already held, which is why these fields are cleared without
    // locking here.
    StopSession([this] {
        userName.clear();
        password.clear();
        topicPrefix.clear();
    });
}

bool DataChannelLPSClient::SubscribeTopic(std::string topic) {
    std::lock_guard lifecycle(lifecycleMutex);
    if (!IsStarted()) {
        ZLOG(logger, LOG_WARN, "not start");
        return false;
    }
    if (topic.empty()) {
        ZLOG(logger, LOG_WARN, "topic is empty return");
        return false;
    }
    std::string fullTopic;
    {
        std::lock_guard lock(stateMutex);
        // There is no separator: prefix "room/" with topic "chat" gives "room/chat", but prefix
        // "room" gives "roomchat".
        fullTopic = topicPrefix + topic;
    }
    ZLOG(logger, LOG_DEBUG, "Subscribe (topic = %s)", fullTopic.c_str());
    // Remembered before subscribing, so that a message arriving right after the subscription is
    // not dropped; taken back when the subscription is refused.
    RememberTopic(fullTopic);
    if (SubscribeOne(fullTopic) != 0) {
        ForgetLastTopic(fullTopic);
        return false;
    }
    return true;
}

// No lifecycleMutex here: OnSessionConnected calls this with it held, and locking the std::mutex
// again would deadlock.
bool DataChannelLPSClient::ResumeSubscribe() {
    if (!IsStarted()) {
        ZLOG(logger, LOG_WARN, "not start");
        return false;
    }
    for (const auto& topic : Topics()) {
        ZLOG(logger, LOG_DEBUG, "Resume subscribe (topic = %s)", topic.c_str());
        // A failed topic is only logged and the rest are still tried; the result stays true.
        if (const int rc = SubscribeOne(topic); rc != 0) ZLOG(logger, LOG_WARN, "Resume subscribe failed(%d)", rc);
    }
    return true;
}

void DataChannelLPSClient::OnSessionConnected() {
    if (!Topics().empty()) ResumeSubscribe();
}

// Runs on the worker with no lock held, so StopLPSClient can take lifecycleMutex.
void DataChannelLPSClient::OnCredentialsRefused() { StopLPSClient(); }

void DataChannelLPSClient::HandleMessage(const std::string& message, const std::string&) {
    Event* target = nullptr;
    {
        std::lock_guard lock(stateMutex);
        target = listener;
    }
    // Called outside stateMutex, so the listener may call StopLPSClient, which takes
    // lifecycleMutex and then stateMutex.
    if (target) target->OnEventDataMessage(message);
}

}  // namespace Zento
