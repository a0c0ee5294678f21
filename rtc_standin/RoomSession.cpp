/*
 * Keeps one client of a mosquitto broker for a meeting. Open connects and logs in on
 * libmosquitto's network thread and waits for the first CONNACK or disconnect; each connection
 * then subscribes to the members, control, sfu and own echo topics and sends a sync echo. The
 * echo's return sets joined, publishes the retained presence and hands the listener the member
 * table gathered from retained presences. Presence changes update members under mutex, and the
 * listener is called only after the lock is released. A removal, a loss of the server and Close
 * each set the atomic over first, so only the first of them leaves or reports.
 */
#include "rtc_standin/RoomSession.h"

#include <mosquitto.h>

#include <chrono>
#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

#include "common/logging/Log.h"

namespace Zento::RTCStandIn {
namespace {

// Also decides how soon the broker notices a dead client: by MQTT rules it drops one silent for
// one and a half keepalives, about 7.5 s here, and then publishes the will.
constexpr int kKeepAliveSeconds = 5;
// Close waits this long for the broker to acknowledge the cleared presence, then disconnects
// anyway.
constexpr auto kLeaveConfirmTimeout = std::chrono::seconds(2);
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr const char* kSyncEcho = "sync";
// Followed by the sending time in steady-clock microseconds, e.g. "ping 123456789".
constexpr const char* kPingEcho = "ping ";

// Eight zero-padded lowercase hex digits from one 32-bit draw: a draw of 255 gives "000000ff".
std::string RandomHex8() {
    std::random_device device;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(device()));
    return text;
}

}  // namespace

RoomSession::RoomSession(Listener& listenerValue, std::shared_ptr<Logger> loggerValue)
    : listener(listenerValue), logger(std::move(loggerValue)) {}

RoomSession::~RoomSession() { Close(); }

uint64_t RoomSession::NowUs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool RoomSession::Open(const Identity& identityValue, const Presence& initial, std::string* why) {
    identity = identityValue;
    topics.meeting = identity.meetingId;
    // For user U this gives e.g. "rtc-U-000000ff". It is the MQTT client id and goes into the
    // presence, where OnPresence tells this login from another one of the same user.
    clientId = "rtc-" + identity.userId + "-" + RandomHex8();
    {
        std::lock_guard lock(mutex);
        own = initial;
        // The identity's fields and the client id override initial; only the flags come from the
        // caller.
        own.userId = identity.userId;
        own.userName = identity.userName;
        own.extInfo = identity.extInfo;
        own.clientId = clientId;
    }

    mosquitto_lib_init();
    // Clean session: the broker keeps no subscriptions between connections, so OnConnected
    // subscribes anew. this is the user data the static callbacks cast back.
    handle = mosquitto_new(clientId.c_str(), true, this);
    // Undoes everything set up so far and leaves handle null, which makes a later Close a no-op;
    // always returns false.
    auto fail = [&](const std::string& reason) {
        *why = reason;
        ZLOG(logger, LOG_ERROR, "Open room server %s:%d failed: %s", identity.server.host.c_str(), identity.server.port,
             reason.c_str());
        if (handle) mosquitto_destroy(handle);
        handle = nullptr;
        mosquitto_lib_cleanup();
        return false;
    };
    if (!handle) return fail("cannot create a client");
    mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_username_pw_set(handle, identity.userId.c_str(), identity.password.c_str());
    // Dying without leaving clears the presence all the same.
    const std::string memberTopic = topics.Member(identity.userId);
    // Empty, QoS 1, retained: the same message Close publishes, so an abrupt end and a regular
    // leave look alike to the other members.
    mosquitto_will_set(handle, memberTopic.c_str(), 0, nullptr, 1, true);
    if (identity.server.tls) {
        // A CA file given replaces the system directory; no client certificate or key is set.
        const char* caFile = identity.caFile.empty() ? nullptr : identity.caFile.c_str();
        const char* caPath = identity.caFile.empty() ? "/etc/ssl/certs" : nullptr;
        if (const int rc = mosquitto_tls_set(handle, caFile, caPath, nullptr, nullptr, nullptr); rc != MOSQ_ERR_SUCCESS) {
            return fail(std::string("TLS set-up: ") + mosquitto_strerror(rc));
        }
    }
    mosquitto_connect_callback_set(handle, &RoomSession::ConnectCallback);
    mosquitto_disconnect_callback_set(handle, &RoomSession::DisconnectCallback);
    mosquitto_message_callback_set(handle, &RoomSession::MessageCallback);
    mosquitto_publish_callback_set(handle, &RoomSession::PublishCallback);

    if (const int rc = mosquitto_connect(handle, identity.server.host.c_str(), identity.server.port, kKeepAliveSeconds);
        rc != MOSQ_ERR_SUCCESS) {
        return fail(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    }
    if (const int rc = mosquitto_loop_start(handle); rc != MOSQ_ERR_SUCCESS) {
        return fail(std::string("network thread: ") + mosquitto_strerror(rc));
    }
    loopRunning = true;
    // The TLS handshake and the login finish on the network thread: wait for their outcome.
    std::string problem;
    {
        std::unique_lock lock(mutex);
        // The predicate covers an answer that came before the wait began. A refused password ends
        // it as Failed with the CONNACK text, a broken handshake as Failed through OnDisconnected.
        if (!connectedOnce.wait_for(lock, kConnectTimeout, [&] { return outcome != Outcome::Pending; })) {
            problem = "no answer from the room server";
        } else if (outcome != Outcome::Connected) {
            problem = outcomeText;
        }
    }
    if (!problem.empty()) {
        // Set before disconnecting so the callbacks of the abandoned connection report nothing to
        // the listener.
        over = true;
        mosquitto_disconnect(handle);
        // Not forced: waits for the network thread to end before fail destroys the handle.
        mosquitto_loop_stop(handle, false);
        loopRunning = false;
        return fail(problem);
    }
    ZLOG(logger, LOG_INFO, "Open room server %s:%d tls %d clientId %s", identity.server.host.c_str(),
         identity.server.port, identity.server.tls ? 1 : 0, clientId.c_str());
    return true;
}

// Must not run on the network thread: it waits for acknowledgements that thread delivers and then
// joins it.
void RoomSession::Close() {
    if (!handle) return;
    // After a removal or a loss over is already set, so no leave is published then.
    const bool wasOver = over.exchange(true);
    if (!wasOver && joined.load()) {
        // Leave: clear the presence and wait (briefly) until the server has it.
        std::unique_lock lock(mutex);
        if (!presenceOwnedElsewhere) {
            int mid = 0;
            const std::string topic = topics.Member(identity.userId);
            // The mutex is held from publish to wait, so a fast PUBACK cannot erase the id before
            // it is inserted: PublishCallback blocks until wait_for releases the lock.
            if (mosquitto_publish(handle, &mid, topic.c_str(), 0, nullptr, 1, true) == MOSQ_ERR_SUCCESS) {
                unconfirmed.insert(mid);
                published.wait_for(lock, kLeaveConfirmTimeout, [&] { return !unconfirmed.count(mid); });
            }
        }
    }
    // The thread is joined before mosquitto_destroy, so no callback runs against a destroyed
    // handle.
    mosquitto_disconnect(handle);
    if (loopRunning) mosquitto_loop_stop(handle, false);
    loopRunning = false;
    mosquitto_destroy(handle);
    handle = nullptr;
    mosquitto_lib_cleanup();
    ZLOG(logger, LOG_INFO, "Close room session %s", clientId.c_str());
}

void RoomSession::ConnectCallback(mosquitto*, void* self, int rc) { static_cast<RoomSession*>(self)->OnConnected(rc); }

void RoomSession::DisconnectCallback(mosquitto*, void* self, int rc) {
    static_cast<RoomSession*>(self)->OnDisconnected(rc);
}

void RoomSession::MessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
    if (message && message->topic) static_cast<RoomSession*>(self)->OnMessage(*message);
}

// Called for every acknowledged publish, presence and pings included; only ids Close waits for
// wake it.
void RoomSession::PublishCallback(mosquitto*, void* self, int mid) {
    auto* session = static_cast<RoomSession*>(self);
    std::lock_guard lock(session->mutex);
    if (session->unconfirmed.erase(mid)) session->published.notify_all();
}

// Only the first answer decides Open's outcome; later ones leave outcome as it is.
void RoomSession::OnConnected(int rc) {
    {
        std::lock_guard lock(mutex);
        if (outcome == Outcome::Pending) {
            outcome = rc == 0 ? Outcome::Connected : Outcome::Failed;
            if (rc != 0) outcomeText = std::string("login refused: ") + mosquitto_connack_string(rc);
            connectedOnce.notify_all();
        }
    }
    if (over.load()) return;
    if (rc != 0) {
        // Only after a reconnect, which the session does not make; Open reports a first refusal.
        if (!over.exchange(true)) {
            mosquitto_disconnect(handle);
            listener.OnServerLost("login refused");
        }
        return;
    }
    // Retained presences arrive before the echo sent after the subscriptions, so the echo marks the
    // moment the member list is complete.
    const std::string echo = topics.Echo(identity.userId, clientId);
    // Every topic at QoS 1, subscribed again on each connection because the session is clean.
    for (const auto& [topic, qos] : {std::pair{topics.AllMembers(), 1}, {topics.Control(), 1}, {topics.Sfu(), 1},
                                     {echo, 1}}) {
        mosquitto_subscribe(handle, nullptr, topic.c_str(), qos);
    }
    mosquitto_publish(handle, nullptr, echo.c_str(), int(std::strlen(kSyncEcho)), kSyncEcho, 1, false);
}

// rc 0 means the disconnect was asked for (Open's failure path, Close, a removal); any other code
// means the connection broke.
void RoomSession::OnDisconnected(int rc) {
    {
        std::lock_guard lock(mutex);
        if (outcome == Outcome::Pending) {
            // Before the login was answered: a failed TLS handshake or a closed connection.
            outcome = Outcome::Failed;
            outcomeText = std::string("connection failed: ") + mosquitto_strerror(rc);
            connectedOnce.notify_all();
            return;
        }
    }
    // over.exchange makes the loss report happen once, and never after Close or a removal.
    if (rc == 0 || over.exchange(true)) return;
    ZLOG(logger, LOG_ERROR, "Lost the room server: %s", mosquitto_strerror(rc));
    mosquitto_disconnect(handle);  // no reconnect: the owner rebuilds the session
    listener.OnServerLost("lost the room server");
}

void RoomSession::OnMessage(const mosquitto_message& message) {
    // Topics outside this meeting fail SplitTopic and are ignored; a negative payload length
    // counts as empty.
    const auto parts = SplitTopic(identity.meetingId, message.topic);
    if (!parts || over.load()) return;
    const std::string text(static_cast<const char*>(message.payload),
                           message.payloadlen > 0 ? size_t(message.payloadlen) : 0);
    if (parts->section == "media") {
        // Another login of the same user echoes to its own client id, which is skipped here.
        if (parts->userId == identity.userId && parts->clientId == clientId) OnEcho(text);
    } else if (parts->section == "members") {
        OnPresence(parts->userId, text);
    } else if (parts->section == "control") {
        OnControl(text);
    } else if (parts->section == "sfu") {
        // Parsed without exceptions: bad JSON is not an object. Only a url starting with "http"
        // and a room equal to this meeting's id are passed on; anything else is dropped silently.
        const auto sfu = nlohmann::json::parse(text, nullptr, false);
        if (sfu.is_object() && sfu.value("url", "").rfind("http", 0) == 0 && sfu.value("room", "") == identity.meetingId) {
            listener.OnSfu(sfu["url"].get<std::string>(), sfu["room"].get<std::string>());
        }
    }
}

// The table is kept from the first retained presence on, before the join, so OnRoomJoined can hand
// over the whole list; listener calls wait for joined.
void RoomSession::OnPresence(const std::string& topicUser, const std::string& payload) {
    std::unique_lock lock(mutex);
    if (topicUser == identity.userId) {
        if (!joined.load()) return;  // an older login of this user; it leaves when it sees ours
        if (payload.empty()) {
            PublishPresenceLocked();  // an old login's last will cleared ours
            return;
        }
        const auto presence = DecodePresence(payload);
        if (!presence || presence->clientId == clientId) return;
        ZLOG(logger, LOG_WARN, "User %s logged in elsewhere (client %s)", identity.userId.c_str(),
             presence->clientId.c_str());
        // Set under the lock that Close also takes, so Close will not clear the other login's
        // presence.
        presenceOwnedElsewhere = true;
        lock.unlock();
        if (over.exchange(true)) return;
        // false: the presence now belongs to the other login and stays.
        LeaveFromServerSide(false);
        listener.OnRemoved(Removal::LoggedInElsewhere);
        return;
    }

    std::optional<Presence> presence;
    if (!payload.empty()) {
        presence = DecodePresence(payload);
        // A payload whose user differs from its topic's user is rejected, and the member's
        // previous entry stays.
        if (!presence || presence->userId != topicUser) {
            ZLOG(logger, LOG_WARN, "Ignored a bad presence of %s", topicUser.c_str());
            return;
        }
    }
    const auto known = members.find(topicUser);
    std::optional<Presence> before;
    if (known != members.end()) before = known->second;
    if (!presence) {
        // Clearing someone not in the table (a duplicate or an unknown member's will) is dropped.
        if (!before) return;
        members.erase(known);
    } else {
        // Any readable update of a known member counts as a change, even with equal content.
        members[topicUser] = *presence;
    }
    lock.unlock();
    if (!joined.load()) return;
    if (!presence) {
        listener.OnMemberLeft(*before);
    } else if (!before) {
        listener.OnMemberJoined(*presence);
    } else {
        listener.OnMemberChanged(*before, *presence);
    }
}

// A close applies to every member, a kick only to the user it names; both are ignored before the
// join.
void RoomSession::OnControl(const std::string& payload) {
    const auto control = DecodeControl(payload);
    if (!control || !joined.load()) return;
    if (control->op == ControlMessage::Op::Kick && control->userId != identity.userId) return;
    if (over.exchange(true)) return;
    const Removal why = control->op == ControlMessage::Op::Kick ? Removal::Kicked : Removal::Closed;
    ZLOG(logger, LOG_WARN, "Room server says %s", why == Removal::Kicked ? "kicked out" : "room closed");
    // true: the removed session clears its retained presence before disconnecting.
    LeaveFromServerSide(true);
    listener.OnRemoved(why);
}

void RoomSession::OnEcho(const std::string& payload) {
    if (payload.rfind(kPingEcho, 0) == 0) {
        const uint64_t sent = std::strtoull(payload.c_str() + std::strlen(kPingEcho), nullptr, 10);
        // Loopback round trips take well under a millisecond: a measured one counts as at least 1 ms.
        roundTripMs = static_cast<int>((NowUs() - sent + 999) / 1000);
        return;
    }
    if (payload != kSyncEcho || joined.load()) return;
    std::vector<Presence> present;
    {
        std::lock_guard lock(mutex);
        // joined is set first because PublishPresenceLocked publishes nothing before it; snapshot
        // and publish share one lock.
        joined = true;
        for (const auto& [id, member] : members) present.push_back(member);
        PublishPresenceLocked();
    }
    SendPing();  // the first statistics know the round trip already
    ZLOG(logger, LOG_INFO, "Joined room %s as %s with %zu members", identity.meetingId.c_str(), clientId.c_str(),
         present.size());
    listener.OnRoomJoined(present);
}

// Runs on the network thread; the publish is queued ahead of the disconnect and nothing waits for
// its acknowledgement.
void RoomSession::LeaveFromServerSide(bool clearPresence) {
    if (clearPresence) {
        const std::string topic = topics.Member(identity.userId);
        mosquitto_publish(handle, nullptr, topic.c_str(), 0, nullptr, 1, true);
    }
    mosquitto_disconnect(handle);
}

// Callers hold mutex. Before the join a change is only recorded in own; the sync's return
// publishes it.
void RoomSession::PublishPresenceLocked() {
    if (!joined.load() || over.load()) return;
    const std::string payload = EncodePresence(own);
    const std::string topic = topics.Member(identity.userId);
    mosquitto_publish(handle, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, true);
}

// field names one flag, e.g. &Presence::camera; setting the value it already has publishes
// nothing.
void RoomSession::UpdatePresence(bool Presence::*field, bool value) {
    std::lock_guard lock(mutex);
    if (own.*field == value) return;
    own.*field = value;
    PublishPresenceLocked();
}

bool RoomSession::IsMember(const std::string& userId) const {
    std::lock_guard lock(mutex);
    return members.count(userId) > 0;
}

std::optional<Presence> RoomSession::Member(const std::string& userId) const {
    std::lock_guard lock(mutex);
    const auto it = members.find(userId);
    if (it == members.end()) return std::nullopt;
    return it->second;
}

void RoomSession::SendPing() {
    if (!joined.load() || over.load()) return;
    const std::string payload = kPingEcho + std::to_string(NowUs());
    const std::string topic = topics.Echo(identity.userId, clientId);
    // QoS 0, not retained: a lost ping leaves the previous round trip in place.
    mosquitto_publish(handle, nullptr, topic.c_str(), int(payload.size()), payload.data(), 0, false);
}

}  // namespace Zento::RTCStandIn
