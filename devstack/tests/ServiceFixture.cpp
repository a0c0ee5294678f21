/*
 * Implements the devstack test fixtures: a small MQTT-over-TLS client built on libmosquitto, a
 * wrapper around the engine's push client, and the suite and test set-up that signs users in and
 * looks rooms up. RoomServerClient's libmosquitto callbacks run on the network thread that
 * mosquitto_loop_start creates. They record results in a shared State under its mutex and wake any
 * waiters. Connect, Subscribe and Publish each block on that condition for up to 10 s. The
 * DevStackTest helpers rely on HttpAPI running its callbacks before it returns, because those
 * callbacks write into locals captured by reference. Post bypasses HttpAPI and uses libcurl.
 */
#include "devstack/tests/ServiceFixture.h"

#include <curl/curl.h>
#include <mosquitto.h>

#include <condition_variable>
#include <mutex>
#include <set>

namespace Zento::Testing {

using namespace std::chrono_literals;

// connack stays -1 until a CONNACK arrives. acknowledged holds the message ids of acknowledged
// subscribes and publishes together in one set, keyed by the mid libmosquitto returns.
struct RoomServerClient::State {
    std::mutex mutex;
    std::condition_variable changed;
    int connack = -1;
    std::set<int> acknowledged;
};

namespace {

RoomServerClient::State& StateOf(void* data) { return *static_cast<RoomServerClient::State*>(data); }

// Every change is made under the mutex and followed by notify_all, so each waiter re-checks its
// predicate and a change made before the wait began is not lost.
void Note(void* data, const std::function<void(RoomServerClient::State&)>& change) {
    auto& state = StateOf(data);
    std::lock_guard lock(state.mutex);
    change(state);
    state.changed.notify_all();
}

}  // namespace

RoomServerClient::RoomServerClient() : state(std::make_unique<State>()) {
    mosquitto_lib_init();
    // this is the userdata that every callback casts back, so the client must stay at one address;
    // copying is deleted for that reason.
    handle = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(handle, [](mosquitto*, void* self, int rc) {
        Note(static_cast<RoomServerClient*>(self)->state.get(), [rc](State& s) { s.connack = rc; });
    });
    mosquitto_publish_callback_set(handle, [](mosquitto*, void* self, int mid) {
        Note(static_cast<RoomServerClient*>(self)->state.get(), [mid](State& s) { s.acknowledged.insert(mid); });
    });
    mosquitto_subscribe_callback_set(handle, [](mosquitto*, void* self, int mid, int, const int*) {
        Note(static_cast<RoomServerClient*>(self)->state.get(), [mid](State& s) { s.acknowledged.insert(mid); });
    });
    mosquitto_message_callback_set(handle, [](mosquitto*, void* self, const mosquitto_message* m) {
        // The payload is copied by its length, not up to a terminator, so binary or unterminated
        // payloads survive. Recording happens on the network thread and outside State's mutex.
        static_cast<RoomServerClient*>(self)->messages.Add(
            {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen))});
    });
}

RoomServerClient::~RoomServerClient() {
    // The loop thread is stopped before the handle is freed, so no callback can run on a destroyed
    // handle.
    Disconnect();
    mosquitto_destroy(handle);
}

int RoomServerClient::Connect(uint16_t port, const std::string& caFile, const std::string& user,
                              const std::string& password) {
    mosquitto_username_pw_set(handle, user.c_str(), password.c_str());
    // TLS has to be configured before the connect. Local failures return -1, the same value as
    // getting no CONNACK.
    if (mosquitto_tls_set(handle, caFile.c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) return -1;
    if (mosquitto_connect_async(handle, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return -1;
    if (mosquitto_loop_start(handle) != MOSQ_ERR_SUCCESS) return -1;
    std::unique_lock lock(state->mutex);
    // On timeout the predicate is still false and connack is still -1, so the call returns -1. A
    // refusal (for example 5) also disconnects, which stops the loop thread.
    state->changed.wait_for(lock, 10s, [&] { return state->connack >= 0; });
    const int code = state->connack;
    lock.unlock();
    if (code != 0) Disconnect();
    return code;
}

bool RoomServerClient::Subscribe(const std::string& topic) {
    int mid = 0;
    // The ack callback may fire before the lock is taken. The predicate reads the set, so an early
    // ack is still seen.
    if (mosquitto_subscribe(handle, &mid, topic.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, 10s, [&] { return state->acknowledged.count(mid) > 0; });
}

bool RoomServerClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    int mid = 0;
    if (mosquitto_publish(handle, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
        MOSQ_ERR_SUCCESS) {
        return false;
    }
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, 10s, [&] { return state->acknowledged.count(mid) > 0; });
}

void RoomServerClient::Disconnect() {
    mosquitto_disconnect(handle);
    // force is true, so the loop thread is stopped even when the disconnect could not be sent.
    mosquitto_loop_stop(handle, true);
}

bool PushMember::Join(const std::string& meetingId, uint16_t pushPort, const std::string& userId,
                      const std::string& session) {
    if (!client.StartLPSClient(meetingId, "127.0.0.1", std::to_string(pushPort), userId, session)) return false;
    // Join counts as done once the client's log holds two lines containing "qos = 2)", one for
    // each subscribed topic.
    return WaitUntil([&] { return log.Count("qos = 2)") >= 2; }, 10s);
}

NotificationCopy PushMember::Next() {
    // taken counts the notifications already handed out. On timeout the test gets a non-fatal
    // failure and a default copy, and taken is not advanced, so the next call waits for the same
    // item.
    if (!listener.notifications.WaitFor(taken + 1)) {
        ADD_FAILURE() << "no notification";
        return {};
    }
    return listener.notifications.Items()[taken++];
}

void DevStackTest::SetUpTestSuite() {
    stack = std::make_unique<DevStack>();
    // If Start fails, stack stays set but not running, so SetUp then fails every test with the
    // stack's log.
    ASSERT_TRUE(stack->Start()) << stack->Log();
}

void DevStackTest::TearDownTestSuite() { stack.reset(); }

void DevStackTest::SetUp() {
    ASSERT_TRUE(stack && stack->Running()) << (stack ? stack->Log() : std::string());
    // Each test gets its own data folder under its temporary directory.
    env.Set("XDG_DATA_HOME", folder.Make("data"));
    api.SetRootHost(Stack().rootHost);
}

std::string DevStackTest::NewRoom() {
    // One counter serves every test in the process, giving room-1, room-2 and so on.
    static std::atomic<int> next{1};
    return "room-" + std::to_string(next++);
}

Settings::Values DevStackTest::StackSettings() {
    Settings::Values values;
    // This runs from api's member initializer, before SetUp. Without a stack it returns default
    // settings.
    if (!stack) return values;
    values.appKey = Stack().appKey;
    values.appSecret = Stack().appSecret;
    values.tlsCaBundle = Stack().caBundle;
    return values;
}

std::pair<int, std::string> DevStackTest::SignIn(const std::string& userId, const std::string& password,
                                                 ConferenceEngine::HttpAPI* client) {
    // If the callback never runs, the result stays -1 with an empty session.
    std::pair<int, std::string> outcome{-1, {}};
    (client ? *client : api).GetProfile(userId, userId + " name", password, "", [&](ConferenceEngine::UserInfo* profile, int code) {
        outcome = {code, profile ? profile->m_session : std::string()};
    });
    return outcome;
}

std::string DevStackTest::SessionOf(const std::string& userId) {
    // alice, bob and carol use "<id>-pw" (for example "bob-pw"); every other id uses the stack's
    // default password.
    const bool listed = userId == "alice" || userId == "bob" || userId == "carol";
    const auto [code, session] = SignIn(userId, listed ? userId + "-pw" : Stack().defaultPassword);
    EXPECT_EQ(code, 0) << userId;
    return session;
}

std::pair<int, ConferenceEngine::RoomInfo> DevStackTest::Lookup(const std::string& session, const std::string& room,
                                                                bool reconnect) {
    ConferenceEngine::RoomInfo info;
    // code is GetRoom's own return value; the callback hands result back to it and copies the
    // record only when one is found.
    const int code = api.GetRoom(room, reconnect, session, [&](ConferenceEngine::RoomInfo* found, int result) {
        if (found) info = *found;
        return result;
    });
    return {code, info};
}

std::pair<int, nlohmann::json> DevStackTest::Details(const std::string& meetingId, const std::string& session) {
    std::pair<int, nlohmann::json> outcome{-1, nullptr};
    api.GetRoomInfo(meetingId, session, [&](const std::string& data, int code) {
        // With allow_exceptions false, bad data gives a discarded json value instead of throwing.
        outcome = {code, nlohmann::json::parse(data, nullptr, false)};
    });
    return outcome;
}

namespace {

// Returning the full size*count tells libcurl every byte was taken; any other value would abort
// the transfer.
size_t Collect(char* chunk, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(chunk, size * count);
    return size * count;
}

}  // namespace

RawReply DevStackTest::Post(const std::string& path, const std::string& body, const char* method) {
    RawReply reply;
    CURL* curl = curl_easy_init();
    const std::string url = Stack().rootHost + "/room/" + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, Stack().caBundle.c_str());
    // This sets the method, for example "PUT", while POSTFIELDS still supplies the body.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // An explicit size sends exactly these bytes, including an empty body or bytes after a NUL;
    // without it libcurl would use strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
    // On a transport failure status stays 0.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
    // errcode stays -1 unless the body is an object whose "errcode" is an integer.
    if (json.is_object() && json.contains("errcode") && json["errcode"].is_number_integer()) {
        reply.errcode = json["errcode"].get<int>();
    }
    return reply;
}

size_t DevStackTest::ServiceCodeLogged(int code) const {
    // The trailing space stops a shorter code from matching a longer one: code 100 searches for
    // "Return Error code:100 ", which "Return Error code:1001 " does not contain.
    return log.Count("Return Error code:" + std::to_string(code) + " ");
}

void MeetingTest::SetUp() {
    DevStackTest::SetUp();
    alice = SessionOf("alice");
    bob = SessionOf("bob");
    carol = SessionOf("carol");
    // alice looks the room up first, so she opens the meeting whose id bob's push client later
    // joins.
    const auto [code, info] = Lookup(alice, room);
    ASSERT_EQ(code, 0);
    meetingId = info.meetingId;
    ASSERT_EQ(Lookup(bob, room).first, 0);
    ASSERT_EQ(Lookup(carol, room).first, 0);
    ASSERT_TRUE(bobPush.Join(meetingId, Stack().pushPort, "bob", bob)) << bobPush.log.Text();
}

}  // namespace Zento::Testing
