/*
 * Wraps an MQTT client built on libmosquitto. Configure checks and stores the connection settings,
 * and the client's callbacks are posted onto one serial worker queue so they are handled in order.
 * stateMutex guards the started and connected flags, topics and credentials, and controlMutex
 * serialises calls into the client. lifecycleMutex orders connect and disconnect handling against
 * the retry timer. The timer reconnects while the internet is reachable and the session is down.
 * The hooks OnSessionConnected, OnCredentialsRefused and HandleMessage run on the worker.
 */
#include "engine/push/BrokerSession.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "engine/util/Masking.h"
#include "platform/Connectivity.h"

namespace Zento {
namespace {

// Broker answers to a CONNECT that mean the credentials will not do: 4 is MQTT 3.1.1's "bad user
// name or password"; mosquitto answers 5, "not authorised", for a wrong password as well.
bool CredentialsRefused(int resultCode) {
    return resultCode == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || resultCode == CONNACK_REFUSED_NOT_AUTHORIZED;
}

// Keeps only the part after the last "::": "a::b::C" gives "C", and a name without "::" is
// returned whole.
std::string ShortName(const std::string& qualified) {
    const auto at = qualified.rfind("::");
    return at == std::string::npos ? qualified : qualified.substr(at + 2);
}

}  // namespace

// Accepts one to five ASCII digits with a value from 1 to 65535. The length cap keeps value at
// most 99999, so it cannot overflow. "0", "65536", "+80" and "" are refused, while "080" gives 80.
// On failure port is left unchanged.
bool ParseBrokerPort(std::string_view text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// The timer starts with kNoTick, so it does not fire until StartNetworkConnectTimer sets the retry
// interval. The nothrow new leaves mqttClient null on failure, and Configure and SubscribeOne
// check for that.
BrokerSession::BrokerSession(std::string classNameValue, std::shared_ptr<Logger> loggerValue)
    : className(std::move(classNameValue)), logger(std::move(loggerValue)),
      connectTimer(std::make_unique<Timer>(this, logger, Timer::kNoTick, true)),
      mqttClient(new (std::nothrow) MosquittoClient(this, logger)), worker("zento-push") {
    const std::string constructor = ShortName(className);
    if (!mqttClient) {
        SESSION_LOG(LOG_ERROR, constructor.c_str(), "Create mq client failed");
        return;
    }
    // Reached only when the client was created.
    mosquitto_lib_init();
    SESSION_LOG(LOG_INFO, constructor.c_str(), "LpsClient Version = %s", MosquittoClient::LibraryVersion().c_str());
}

BrokerSession::~BrokerSession() { Shutdown(); }

void BrokerSession::Shutdown() {
    // The timer stops first so no tick posts new work. The worker then drops pending tasks, which
    // would otherwise call into this object after it is destroyed.
    connectTimer->StopTimer();
    worker.Stop(SerialTaskQueue::Pending::Drop);
}

void BrokerSession::Log(int level, int line, const char* method, const char* format, ...) const {
    if (!logger) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, using a copy because vsnprintf consumes a va_list. The second
    // pass writes size characters plus the terminator into the string's buffer. A negative size
    // from a bad format gives empty text.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    // The text is passed as a "%s" argument, so any % it contains is not read as a format.
    logger->Write(level, line, std::string(), className + "::" + method, "%s", text.c_str());
}

bool BrokerSession::IsStarted() const {
    std::lock_guard lock(stateMutex);
    return started;
}

bool BrokerSession::IsConnected() const {
    std::lock_guard lock(stateMutex);
    return connected;
}

std::vector<std::string> BrokerSession::Topics() const {
    std::lock_guard lock(stateMutex);
    return topics;
}

std::string BrokerSession::ClientId() const {
    std::lock_guard lock(stateMutex);
    return clientId;
}

void BrokerSession::SetStarted() {
    std::lock_guard lock(stateMutex);
    started = true;
}

void BrokerSession::RememberTopic(const std::string& topic) {
    std::lock_guard lock(stateMutex);
    topics.push_back(topic);
}

// Removes only the last occurrence, so one of several duplicate entries goes. std::next(it).base()
// is the forward iterator to the element that it points at.
void BrokerSession::ForgetLastTopic(const std::string& topic) {
    std::lock_guard lock(stateMutex);
    if (auto it = std::find(topics.rbegin(), topics.rend(), topic); it != topics.rend()) {
        topics.erase(std::next(it).base());
    }
}

bool BrokerSession::AcceptStartArguments(const char* topicLabel, const StartArguments& a) const {
    // The password is masked once and only the masked form appears in either log line.
    const std::string masked = MaskedSecret(a.password);
    // Every field must be non-empty. One empty field refuses the start.
    if (a.topic.empty() || a.address.empty() || a.port.empty() || a.userName.empty() || a.password.empty()) {
        SESSION_LOG(LOG_ERROR, "StartLPSClient",
                    "StartLPSClient params error(%s = %s, address = %s, port = %s, userName = %s, pwd = %s)", topicLabel,
                    a.topic.c_str(), a.address.c_str(), a.port.c_str(), a.userName.c_str(), masked.c_str());
        return false;
    }
    SESSION_LOG(LOG_DEBUG, "StartLPSClient", "StartLPSClient(%s = %s, address = %s, port = %s, userName = %s, pwd = %s)",
                topicLabel, a.topic.c_str(), a.address.c_str(), a.port.c_str(), a.userName.c_str(), masked.c_str());
    return true;
}

// Returns false, storing nothing, when there is no client or the port does not parse. The stored
// userName and the user name given to the client come from different fields of Settings.
bool BrokerSession::Configure(const Settings& settings, const char* startName) {
    if (!mqttClient) {
        SESSION_LOG(LOG_ERROR, startName, "%s error, mq client is null", startName);
        return false;
    }
    uint16_t portValue = 0;
    if (!ParseBrokerPort(settings.port, portValue)) {
        SESSION_LOG(LOG_ERROR, startName, "%s error, invalid port(%s)", startName, settings.port.c_str());
        return false;
    }
    {
        std::lock_guard lock(stateMutex);
        clientId = settings.clientId;
        userName = settings.userName;
        password = settings.password;
        address = settings.address;
        port = settings.port;
    }
    // Taken only after stateMutex is released, so this method never holds both at once.
    std::lock_guard control(controlMutex);
    mqttClient->InitWithClientId(settings.clientId.c_str());
    mqttClient->SetKeepalive(kKeepaliveSeconds);
    mqttClient->SetUserName(settings.mqttUserName);
    mqttClient->SetPassword(settings.password);
    mqttClient->SetHost(settings.address);
    mqttClient->SetPort(portValue);
    return true;
}

int BrokerSession::ConnectNow() {
    std::lock_guard control(controlMutex);
    return mqttClient->Connect();
}

int BrokerSession::SubscribeOne(const std::string& topic) {
    std::lock_guard control(controlMutex);
    return mqttClient ? mqttClient->Subscribe(topic) : MOSQ_ERR_INVAL;
}

// Returns false if not started. forgetMore runs while stateMutex is held, so it must not call the
// locking accessors such as IsStarted, since std::mutex cannot be locked twice by one thread.
bool BrokerSession::StopSession(const std::function<void()>& forgetMore) {
    {
        std::lock_guard lock(stateMutex);
        if (!started) return false;
        topics.clear();  // messages still on their way find no topic and are dropped
        if (forgetMore) forgetMore();
        started = false;
    }
    StopNetworkConnectTimer();  // waits for a tick in progress, which may hold the control lock
    // Taken only after the timer has stopped, so a tick waiting for this lock cannot be left
    // blocked behind it.
    std::lock_guard control(controlMutex);
    if (mqttClient) mqttClient->Disconnect();
    return true;
}

// Does nothing once the session is stopped. Stopping first lets SetInterval replace kNoTick or an
// earlier interval before the timer is started again.
void BrokerSession::StartNetworkConnectTimer() {
    if (!IsStarted()) return;
    SESSION_LOG(LOG_DEBUG, "StartNetworkConnectTimer", "StartNetworkConnectTimer()");
    StopNetworkConnectTimer();
    connectTimer->SetInterval(kRetryIntervalMs);
    connectTimer->StartTimer();
}

void BrokerSession::StopNetworkConnectTimer() {
    SESSION_LOG(LOG_DEBUG, "StopNetworkConnectTimer", "StopNetworkConnectTimer()");
    connectTimer->StopTimer();
}

// Runs on the worker. A successful connect counts only once per session and only while started.
// The retry timer then stops, and started is checked again because the state lock was released in
// between. A credentials refusal marks the session disconnected and calls the hook.
void BrokerSession::HandleConnect(int resultCode) {
    if (resultCode == 0) {
        std::lock_guard lifecycle(lifecycleMutex);
        {
            std::lock_guard lock(stateMutex);
            if (connected || !started) return;
            connected = true;
        }
        StopNetworkConnectTimer();
        if (IsStarted()) OnSessionConnected();
    } else if (CredentialsRefused(resultCode)) {
        {
            std::lock_guard lock(stateMutex);
            connected = false;
        }
        OnCredentialsRefused();
    }
    // Other refusals are only logged; libmosquitto's own session handling goes on.
}

void BrokerSession::OnDisconnect(int reasonCode) {
    SESSION_LOG(LOG_DEBUG, "OnDisconnect", "OnDisconnect(resultCode = %d)", reasonCode);
    // The client thread only posts the handling, so connect and disconnect handling take place in
    // the order they arrived.
    worker.Post([this] { HandleDisconnect(); });
}

void BrokerSession::HandleDisconnect() {
    std::lock_guard lifecycle(lifecycleMutex);
    bool retry = false;
    {
        std::lock_guard lock(stateMutex);
        // Retries only when a live connection dropped. A second disconnect in a row finds
        // connected already false and does not restart the timer.
        retry = started && connected;
        connected = false;
    }
    if (retry) StartNetworkConnectTimer();
}

void BrokerSession::OnConnect(int resultCode) {
    SESSION_LOG(LOG_DEBUG, "OnConnect", "OnConnect(resultCode = %d)", resultCode);
    worker.Post([this, resultCode] { HandleConnect(resultCode); });
}

void BrokerSession::OnReceiveMessage(const std::string& message, const std::string& topic, bool retain) {
    SESSION_LOG(LOG_DEBUG, "OnReceiveMessage", "recv (message = %s, topic = %s, retain = %d)", message.c_str(),
                topic.c_str(), retain ? 1 : 0);
    // Message and topic are copied into the task. The topic is checked on the worker, so messages
    // that arrive after StopSession cleared the topics are dropped.
    worker.Post([this, message, topic] {
        {
            std::lock_guard lock(stateMutex);
            if (std::find(topics.begin(), topics.end(), topic) == topics.end()) return;
        }
        HandleMessage(message, topic);
    });
}

void BrokerSession::OnSubscribe(int messageId, int grantedQos) {
    SESSION_LOG(LOG_DEBUG, "OnSubscribe", "(messageId = %d, qos = %d)", messageId, grantedQos);
}

void BrokerSession::OnPublish(int messageId) {
    SESSION_LOG(LOG_DEBUG, "OnPublish", "(messageId = %d)", messageId);
}

void BrokerSession::OnUnsubscribe(int messageId) {
    SESSION_LOG(LOG_DEBUG, "OnUnsubscribe", "(messageId = %d)", messageId);
}

void BrokerSession::OnLog(int level, const std::string& text) {
    SESSION_LOG(LOG_DEBUG, "OnLog", "(level = %d, buf = %s)", level, text.c_str());
}

// Runs on the timer thread. Each tick does nothing while the internet is unreachable and
// reconnects only while started and disconnected.
void BrokerSession::OnTimer() {
    SESSION_LOG(LOG_DEBUG, "OnTimer", "Detect networkConnect");
    if (!Platform::InternetConnected()) return;
    if (IsConnected()) {
        // Stopping is decided on the worker, in order with the disconnect handling that starts it.
        worker.Post([this] {
            // Checked again under lifecycleMutex: if a disconnect was handled in between,
            // connected is false and the timer keeps running.
            std::lock_guard lifecycle(lifecycleMutex);
            if (IsConnected()) StopNetworkConnectTimer();
        });
        return;
    }
    // Held across ReConnect so it cannot overlap Configure, ConnectNow, SubscribeOne or the
    // disconnect in StopSession.
    std::lock_guard control(controlMutex);
    if (IsStarted() && mqttClient) mqttClient->ReConnect();
}

}  // namespace Zento
