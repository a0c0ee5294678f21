// Shared set-up of the devstack suites: one devstack for the suite, the engine's own REST client
// pointed at it, and two small clients of our own for what the engine does not do itself: raw
// HTTPS bodies, and a member's session with the room server (MQTT over TLS).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "engine/http/HttpAPI.h"
#include "engine/push/LongPushServiceClient.h"
#include "engine/push/tests/PushTestListeners.h"
#include "engine/api/ZentoConferenceEngineDefines.h"
#include "engine/session/RoomInfo.h"
#include "engine/session/UserInfo.h"
#include "engine/util/Settings.h"
#include "test_support/DevStack.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/LogCapture.h"

struct mosquitto;

namespace Zento::Testing {

// One member's session with the room server, as the stand-in media engine holds it.
class RoomServerClient {
public:
    RoomServerClient();
    ~RoomServerClient();
    RoomServerClient(const RoomServerClient&) = delete;
    RoomServerClient& operator=(const RoomServerClient&) = delete;

    // Connects over TLS (trusting caFile) and waits for the broker's answer: its CONNACK code
    // (0 accepted, 5 not authorised), -1 when none came.
    int Connect(uint16_t port, const std::string& caFile, const std::string& user, const std::string& password);
    // QoS 1, waits for the broker's acknowledgement.
    bool Subscribe(const std::string& topic);
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false);
    void Disconnect();

    Recorder<std::pair<std::string, std::string>> messages;  // topic, payload

    struct State;

private:
    mosquitto* handle = nullptr;
    std::unique_ptr<State> state;
};

// A member's push-notification client (the engine's own) on the devstack's push broker.
struct PushMember {
    // Starts the client for the meeting; true once both topics are subscribed.
    bool Join(const std::string& meetingId, uint16_t pushPort, const std::string& userId, const std::string& session);
    // The next notification delivered, as a copy; fails the test after a timeout.
    NotificationCopy Next();

    LogCapture log;
    PushListener listener;
    LongPushServiceClient client{&listener, log.Get()};
    size_t taken = 0;
};

struct RawReply {
    long status = 0;
    std::string body;
    int errcode = -1;  // the envelope's "errcode"; -1 when the body is no envelope
};

class DevStackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static const DevStack::Settings& Stack() { return stack->Get(); }
    // A room id no other test uses.
    static std::string NewRoom();

    // The engine's settings for this devstack (key pair, its certificate authority).
    static Settings::Values StackSettings();
    // Sign-in through HttpAPI (by default api): (public code, session).
    std::pair<int, std::string> SignIn(const std::string& userId, const std::string& password,
                                       ConferenceEngine::HttpAPI* client = nullptr);
    // Signs in with the users file's password (alice, bob, carol) or the default one.
    std::string SessionOf(const std::string& userId);
    // Room lookup through HttpAPI: (public code, record).
    std::pair<int, ConferenceEngine::RoomInfo> Lookup(const std::string& session, const std::string& room,
                                                      bool reconnect = false);
    // The room details reply's data through HttpAPI: (public code, data).
    std::pair<int, nlohmann::json> Details(const std::string& meetingId, const std::string& session);
    // A POST of exactly these bytes to root host + "/room/" + path, outside HttpAPI.
    RawReply Post(const std::string& path, const std::string& body, const char* method = "POST");
    // The service code behind the last failure, read from HttpAPI's "Return Error code" line.
    size_t ServiceCodeLogged(int code) const;

    static inline std::unique_ptr<DevStack> stack;
    TempDir folder;
    ScopedEnv env;
    ScopedConnectivity online{true};
    LogCapture log;
    ConferenceEngine::HttpAPI api{log.Get(), {}, StackSettings()};
};

// alice opens a room (and is its host), bob and carol join it.
class MeetingTest : public DevStackTest {
protected:
    void SetUp() override;

    std::string room = NewRoom();
    std::string alice, bob, carol, meetingId;
    PushMember bobPush;
};

}  // namespace Zento::Testing
