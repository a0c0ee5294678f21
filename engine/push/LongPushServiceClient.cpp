/*
 * Runs a BrokerSession for one room. A start remembers the room topic and the personal
 * topic_userName, then connects or leaves the connect to the retry timer; each connect subscribes
 * both again. Each message is parsed as JSON and routed by its "type": "EVENT" with object data
 * becomes a Notification, and "CUSTOM" with string data becomes a Message, each handed to the
 * listener on the worker. Messages whose "dst" names another user are dropped, and CUSTOM messages
 * whose "src" is this user are not delivered.
 */
#include "engine/push/LongPushServiceClient.h"

#include <new>

#include "common/logging/Log.h"
#include "engine/util/JsonDepth.h"
#include "platform/Connectivity.h"

namespace Zento {

using Json = nlohmann::json;

LongPushServiceClient::LongPushServiceClient(Event* listenerValue, std::shared_ptr<Logger> loggerValue)
    : BrokerSession("Zento::LongPushServiceClient", std::move(loggerValue)), listener(listenerValue) {}

LongPushServiceClient::~LongPushServiceClient() {
    ZLOG(logger, LOG_DEBUG, "~");
    {
        std::lock_guard lock(stateMutex);
        listener = nullptr;
    }
    StopLPSClient();
    Shutdown();
}

// Copied out under stateMutex, so the listener runs with no lock held.
LongPushServiceClient::Event* LongPushServiceClient::Listener() const {
    std::lock_guard lock(stateMutex);
    return listener;
}

bool LongPushServiceClient::StartLPSClient(const std::string& topic, const std::string& addressValue,
                                           const std::string& portValue, const std::string& userNameValue,
                                           const std::string& pwd) {
    std::lock_guard lifecycle(lifecycleMutex);
    if (IsStarted()) return true;
    if (!AcceptStartArguments("topic", {topic, addressValue, portValue, userNameValue, pwd})) return false;

    // Example: topic "r1" and user "bob" give "r1_bob", used as client id, MQTT user and second
    // topic.
    const std::string personal = topic + "_" + userNameValue;
    if (!Configure({personal, personal, addressValue, portValue, userNameValue, pwd}, "StartLPSClient")) return false;
    // The order remembered here is the order of subscription: room topic first, then personal
    // topic.
    RememberTopic(topic);
    RememberTopic(personal);
    SetStarted();

    // Success shows up as OnConnect. Offline, or with the broker out of reach (it may be
    // restarting while the room rejoins), the retry timer tries again every 3 s until it is back.
    if (!Platform::InternetConnected() || ConnectNow() != 0) StartNetworkConnectTimer();
    return true;
}

void LongPushServiceClient::StopLPSClient() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (!IsStarted()) return;
    ZLOG(logger, LOG_DEBUG, "StopLPSClient()");
    StopSession();
}

// Subscribe results are ignored; called from OnSessionConnected with lifecycleMutex held.
void LongPushServiceClient::SubscribeLPSTopicName() {
    for (const auto& topic : Topics()) {
        ZLOG(logger, LOG_DEBUG, "Subscribe (topic = %s)", topic.c_str());
        SubscribeOne(topic);
    }
}

void LongPushServiceClient::OnSessionConnected() { SubscribeLPSTopicName(); }

void LongPushServiceClient::OnCredentialsRefused() { StopLPSClient(); }

void LongPushServiceClient::HandleMessage(const std::string& message, const std::string&) {
    // Depth is checked before parsing, so overly nested text is rejected without building a tree.
    if (JsonNestsDeeperThan(message)) {
        ZLOG(logger, LOG_ERROR, "invalid JSON fromat :nested deeper than %zu levels", kMaxJsonNesting);
        return;
    }
    Json root;
    try {
        root = Json::parse(message);
    } catch (const Json::exception& error) {
        ZLOG(logger, LOG_ERROR, "invalid JSON fromat :%s", error.what());
        return;
    }
    // Returns an empty string for a non-object root, a missing key or a non-string value, so a
    // numeric "dst" counts as absent.
    const auto text = [&root](const char* key) {
        if (!root.is_object()) return std::string();
        const auto it = root.find(key);
        return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string type = text("type");
    const std::string dst = text("dst");
    const std::string src = text("src");
    // For example, "[1]" or {"type":"EVENT"} is dropped here.
    if (!root.is_object() || !root.contains("data")) {
        ZLOG(logger, LOG_ERROR, "error jsonMsg format error hasn't result data");
        return;
    }
    const Json& data = root["data"];
    {
        std::lock_guard lock(stateMutex);
        // An empty or absent "dst" is accepted for any user; userName is the owner's stored copy,
        // guarded by stateMutex.
        if (!dst.empty() && dst != userName) {
            ZLOG(logger, LOG_WARN, "Unknow msg to %s,ignore", dst.c_str());
            return;
        }
    }

    if (type == "EVENT") {
        if (!data.is_object()) {
            ZLOG(logger, LOG_ERROR, "error notification msg param data isn't jsonObject");
            return;
        }
        LPSClient::Notification notification(data, logger);
        // Only a notification that parses is passed on; it lives on this stack frame for the call
        // alone.
        notification.valid = notification.ParseNotification();
        if (auto* target = Listener(); target && notification.valid) target->OnEventLPSNotification(&notification);
    } else if (type == "CUSTOM") {
        ZLOG(logger, LOG_DEBUG, "This is a customer message, to be parsed");
        if (!data.is_string()) {
            ZLOG(logger, LOG_ERROR, "error customer msg(data) format(string)");
            return;
        }
        // Allocated without throwing; on failure the message is logged and dropped.
        std::unique_ptr<LPSClient::Message> custom(new (std::nothrow) LPSClient::Message(data, src, dst));
        if (!custom) {
            ZLOG(logger, LOG_ERROR, "no memory for alloc message error");
            return;
        }
        bool fromOthers = false;
        {
            std::lock_guard lock(stateMutex);
            // A message this user sent comes back on the shared topic; it is filtered out here.
            fromOthers = src != userName;
        }
        if (auto* target = Listener(); target && fromOthers) target->OnEventLPSMessage(custom.get());
    } else {
        // A missing or non-string "type" reads as empty and ends up here as well.
        ZLOG(logger, LOG_ERROR, "Unknown message format");
    }
}

}  // namespace Zento
