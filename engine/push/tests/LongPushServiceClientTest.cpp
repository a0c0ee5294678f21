/*
 * Exercises LongPushServiceClient end to end against a local mosquitto broker. The client
 * subscribes the room topic and a personal topic named room_user, which is also its client id.
 * Each payload is a JSON envelope whose "type" selects an EVENT notification or a CUSTOM message,
 * and Event and Custom build those envelopes. Tests wait on the log for QoS 2 grants and on the
 * listener's queues for deliveries. Beyond decoding and dropping, they cover start arguments,
 * waiting for connectivity, retries after failed or lost connections, refused credentials, a
 * restart in another room, bounded start and stop against silent hosts, and no delivery after
 * destruction.
 */
#include "engine/push/LongPushServiceClient.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/push/tests/PushTestListeners.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/LogCapture.h"
#include "test_support/MosquittoBroker.h"
#include "test_support/MqttPublisher.h"
#include "test_support/Net.h"

namespace Zento {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kRoom = "room1";
constexpr const char* kPersonal = "room1_alice";
constexpr const char* kToken = "token-xyz";

// The notification data sits under "data" in an envelope whose type is "EVENT".
std::string Event(const Json& data) { return Json{{"type", "EVENT"}, {"data", data}}.dump(); }
std::string Custom(const std::string& text, const std::string& src, const std::string& dst = "") {
    Json message{{"type", "CUSTOM"}, {"data", text}, {"src", src}};
    // An empty dst leaves the key out altogether, so the "empty dst" case below has no "dst"
    // member.
    if (!dst.empty()) message["dst"] = dst;
    return message.dump();
}

class LongPushServiceClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.Start()) << broker.Log();
        ASSERT_TRUE(publisher.Connect(broker.Port()));
    }
    bool Start(const std::string& pwd = kToken) {
        return client->StartLPSClient(kRoom, "127.0.0.1", broker.PortText(), "alice", pwd);
    }
    // Both topics subscribed: the broker granted QoS 2 twice since the last count.
    bool WaitSubscribed(size_t grants = 2) {
        // Cumulative over the whole log: one subscription round grants twice, so a second round
        // waits for 4.
        return Testing::WaitUntil([&] { return log.Count("qos = 2)") >= grants; }, 10s);
    }
    void Publish(const std::string& topic, const std::string& payload) {
        ASSERT_TRUE(publisher.Publish(topic, payload));
    }

    // Connectivity is faked as online; client, declared last, is destroyed before the listener,
    // log and broker it uses.
    Testing::ScopedConnectivity online{true};
    Testing::MosquittoBroker broker;
    Testing::MqttPublisher publisher;
    Testing::LogCapture log;
    Testing::PushListener listener;
    std::unique_ptr<LongPushServiceClient> client = std::make_unique<LongPushServiceClient>(&listener, log.Get());
};

TEST_F(LongPushServiceClientTest, ReceivesCustomMessagesOnBothTopics) {
    // The version line appears once, at construction, before any start.
    EXPECT_EQ(log.Count("LpsClient Version = " + MosquittoClient::LibraryVersion()), 1u);
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Start());  // already started: nothing changes
    ASSERT_TRUE(WaitSubscribed());
    EXPECT_EQ(client->ClientId(), kPersonal);
    // Exactly the room topic and the personal topic, in that order, with no extra copy from the
    // repeated start.
    EXPECT_EQ(client->Topics(), (std::vector<std::string>{kRoom, kPersonal}));

    Publish(kRoom, Custom("to everyone", "bob"));
    Publish(kPersonal, Custom("to alice", "bob", "alice"));
    Publish(kRoom, Custom("empty dst", "bob", ""));
    ASSERT_TRUE(listener.messages.WaitFor(3));
    EXPECT_EQ(listener.messages.Items(), (std::vector<std::string>{"to everyone", "to alice", "empty dst"}));

    // The session token stays out of the log.
    EXPECT_EQ(log.Count("StartLPSClient(topic = room1, address = 127.0.0.1, port = " + broker.PortText() +
                        ", userName = alice, pwd = ******)"),
              1u);
    // Besides the start line showing the password only as the mask, the token text must appear
    // nowhere in the log.
    EXPECT_EQ(log.Text().find(kToken), std::string::npos);
}

TEST_F(LongPushServiceClientTest, TurnsEveryEventIntoItsNotificationKind) {
    struct Case {
        Json data;
        int32_t type;
        const char* description;
        bool roomLevel;
    };
    const auto mute = [](const char* event, const char* status, const char* opt, const char* uid) {
        return Json{{"event", event}, {"status", status}, {"opt", opt}, {"uid", uid}, {"roomId", "r9"}};
    };
    // Status is read as text: " 0" skips the blank and reads 0, "2" and "-1" are non-zero, and
    // "zero" has no digits and reads 0. Kind is the rule, plus 1 when status is 0, plus 2 when opt
    // and uid differ: MuteAudio "0" from a to b gives 1+1+2 = 4.
    const std::vector<Case> cases = {
        {mute("MuteAudio", "1", "a", "a"), 1, "audioMute", false},
        {mute("MuteAudio", "0", "a", "a"), 2, "audioUnMute", false},
        {mute("MuteAudio", "1", "a", "b"), 3, "audioBeMute", false},
        {mute("MuteAudio", "0", "a", "b"), 4, "audioBeUnMute", false},
        {mute("MuteVideo", "2", "b", "b"), 5, "videoMute", false},
        {mute("MuteVideo", " 0", "b", "b"), 6, "videoUnMute", false},
        {mute("MuteVideo", "-1", "b", "a"), 7, "videoBeMute", false},
        {mute("MuteVideo", "zero", "b", "a"), 8, "videoBeUnMute", false},
        {Json{{"event", "MuteAudio"}, {"status", "1"}}, 1, "audioMute", false},  // no opt, no uid: self
        {Json{{"event", "KickOut"}, {"uid", "b"}}, 9, "kickout", false},
        {Json{{"event", "MuteRoom"}, {"status", "1"}}, 10, "roomMute", true},
        {Json{{"event", "MuteRoom"}}, 11, "roomUnMute", true},
        {Json{{"event", "MuteRoom"}, {"status", 1}}, 11, "roomUnMute", true},  // numeric status counts as absent
        {Json{{"event", "CloseRoom"}}, 12, "roomClose", true},
        {Json{{"event", "networkQuality"}, {"users", Json::array({{{"uid", "a"}, {"tx", 3}, {"rx", 4}}})}}, 13,
         "networkQuality", false},
    };
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitSubscribed());
    // All cases go on one topic from one connection; the index comparison below relies on their
    // arriving in the order published.
    for (const auto& c : cases) Publish(kRoom, Event(c.data));
    ASSERT_TRUE(listener.notifications.WaitFor(cases.size()));

    const auto got = listener.notifications.Items();
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].type, cases[i].type) << cases[i].data;
        EXPECT_EQ(got[i].description, cases[i].description) << cases[i].data;
        EXPECT_EQ(got[i].roomLevel, cases[i].roomLevel) << cases[i].data;
    }
    // got[2] is the third case, MuteAudio from a to b.
    EXPECT_EQ(got[2].roomId, "r9");
    EXPECT_EQ(got[2].operatorUid, "a");
    EXPECT_EQ(got[2].beOptedUid, "b");
    // The last case is the networkQuality event with one user.
    ASSERT_EQ(got.back().users.size(), 1u);
    EXPECT_EQ(got.back().users[0].uid, "a");
    EXPECT_EQ(got.back().users[0].tx, 3);
    EXPECT_EQ(got.back().users[0].rx, 4);
}

TEST_F(LongPushServiceClientTest, DropsMalformedAndForeignMessages) {
    struct Case {
        std::string payload;
        const char* logged;  // the line that explains the drop; empty: dropped without a line
    };
    // Each payload fails at a different check: not JSON, not an object or no data, a foreign dst,
    // a type other than exactly "EVENT" or "CUSTOM", the wrong data type, an unknown or missing
    // event, a users entry without "tx", and nesting far past 100 levels. A networkQuality event
    // without users and a custom message from the own user are dropped with no line.
    const std::vector<Case> cases = {
        {"{not json", "invalid JSON fromat :"},
        {"[]", "error jsonMsg format error hasn't result data"},
        {"42", "error jsonMsg format error hasn't result data"},
        {R"({"type":"EVENT"})", "error jsonMsg format error hasn't result data"},
        {Json{{"type", "EVENT"}, {"dst", "carol"}, {"data", {{"event", "KickOut"}}}}.dump(), "Unknow msg to carol,ignore"},
        {Json{{"type", "event"}, {"data", {{"event", "KickOut"}}}}.dump(), "Unknown message format"},
        {Json{{"data", "no type"}}.dump(), "Unknown message format"},
        {Json{{"type", "EVENT"}, {"data", "text"}}.dump(), "error notification msg param data isn't jsonObject"},
        {Json{{"type", "CUSTOM"}, {"data", {{"a", 1}}}}.dump(), "error customer msg(data) format(string)"},
        {Event({{"event", "Unheard"}}), "Unsupport notification type,ignore!!!!"},
        {Event({{"status", "1"}}), "dosn't contains data event"},
        {Event({{"event", "networkQuality"}, {"users", {{{"uid", "a"}, {"rx", 1}}}}}), "invalid JSON users data"},
        {Event({{"event", "networkQuality"}}), ""},
        {Custom("my own echo", "alice"), ""},
        {R"({"type":"EVENT","data":{"event":"KickOut","deep":)" + std::string(1000000, '[') +
             std::string(1000000, ']') + "}}",
         "invalid JSON fromat :nested deeper than 100 levels"},
    };
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitSubscribed());
    // A message from a topic the client did not subscribe is ignored.
    client->OnReceiveMessage(Custom("elsewhere", "bob"), "room2", false);
    for (const auto& c : cases) Publish(kRoom, c.payload);
    Publish(kRoom, Custom("sentinel", "bob"));  // arrives after everything above

    // Waiting for one message suffices: the sentinel comes last, and any case wrongly delivered
    // would show in the list.
    ASSERT_TRUE(listener.messages.WaitFor(1));
    EXPECT_EQ(listener.messages.Items(), std::vector<std::string>{"sentinel"});
    // No case produced a notification.
    EXPECT_EQ(listener.notifications.Size(), 0u);
    for (const auto& c : cases) {
        if (*c.logged) {
            EXPECT_GE(log.Count(c.logged), 1u) << c.payload;
        }
    }
    // The message handed in directly with topic "room2" is logged once on arrival even though it
    // is ignored.
    EXPECT_EQ(log.Count("recv (message = {\"data\":\"elsewhere\""), 1u);
}

TEST_F(LongPushServiceClientTest, RefusesBadStartArguments) {
    // Each start leaves one argument empty, and each must log the parameter error.
    const std::vector<std::vector<std::string>> starts = {
        {"", "127.0.0.1", "1883", "alice", "pwd"}, {kRoom, "", "1883", "alice", "pwd"},
        {kRoom, "127.0.0.1", "", "alice", "pwd"},  {kRoom, "127.0.0.1", "1883", "", "pwd"},
        {kRoom, "127.0.0.1", "1883", "alice", ""},
    };
    for (const auto& a : starts) EXPECT_FALSE(client->StartLPSClient(a[0], a[1], a[2], a[3], a[4]));
    EXPECT_EQ(log.Count("StartLPSClient params error("), starts.size());
    // Non-numeric, above 65535, zero and negative ports are each refused with their own line.
    for (const char* port : {"http", "65536", "0", "-1"}) {
        EXPECT_FALSE(client->StartLPSClient(kRoom, "127.0.0.1", port, "alice", "pwd")) << port;
        EXPECT_EQ(log.Count(std::string("StartLPSClient error, invalid port(") + port + ")"), 1u);
    }
    // Failed starts leave no state behind.
    EXPECT_FALSE(client->IsStarted());
    EXPECT_TRUE(client->Topics().empty());
}

TEST_F(LongPushServiceClientTest, WaitsForTheNetworkBeforeConnecting) {
    // Offline at start: Start succeeds but only starts the retry timer instead of connecting.
    online.Set(false);
    ASSERT_TRUE(Start());
    EXPECT_EQ(log.Count("StartNetworkConnectTimer()"), 1u);
    EXPECT_FALSE(client->IsConnected());
    online.Set(true);  // the next tick reconnects
    ASSERT_TRUE(WaitSubscribed());
    // The personal topic, so its subscription too must be in place.
    Publish(kPersonal, Custom("welcome", "bob"));
    EXPECT_TRUE(listener.messages.WaitFor(1));
    EXPECT_GE(log.Count("Detect networkConnect"), 1u);
}

TEST_F(LongPushServiceClientTest, ComesBackAfterABrokerRestartWithoutHelp) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitSubscribed());
    publisher.Disconnect();
    broker.Stop();
    ASSERT_TRUE(Testing::WaitUntil([&] { return !client->IsConnected(); }, 10s));
    // Losing the connection starts the retry timer exactly once.
    EXPECT_TRUE(Testing::WaitUntil([&] { return log.Count("StartNetworkConnectTimer()") == 1; }, 5s));
    ASSERT_TRUE(broker.Start()) << broker.Log();

    // Two grants before the restart, two after the resubscription.
    ASSERT_TRUE(WaitSubscribed(4));
    Testing::MqttPublisher again;
    ASSERT_TRUE(again.Connect(broker.Port()));
    ASSERT_TRUE(again.Publish(kRoom, Custom("after restart", "bob")));
    // A notification on the personal topic; KickOut is kind 9.
    ASSERT_TRUE(again.Publish(kPersonal, Event({{"event", "KickOut"}})));
    ASSERT_TRUE(listener.messages.WaitFor(1));
    ASSERT_TRUE(listener.notifications.WaitFor(1));
    EXPECT_EQ(listener.messages.Items(), std::vector<std::string>{"after restart"});
    EXPECT_EQ(listener.notifications.Items()[0].type, 9);
    EXPECT_TRUE(client->IsConnected());
}

// A room that rejoins while the push broker is still down starts the client against a refusing
// port: the retry timer keeps at it until the broker is back.
TEST_F(LongPushServiceClientTest, KeepsRetryingAFirstConnectTheBrokerRefused) {
    // The broker is down before Start, so the first connect is refused.
    publisher.Disconnect();
    broker.Stop();
    ASSERT_TRUE(Start());
    // The first connect fails once, yet Start returns true and hands over to the retry timer.
    EXPECT_EQ(log.Count("Connect failed:14"), 1u);
    EXPECT_EQ(log.Count("StartNetworkConnectTimer()"), 1u);
    // At least one timer retry has failed before the broker returns.
    ASSERT_TRUE(Testing::WaitUntil([&] { return log.Count("ReConnect failed") >= 1; }, 10s));
    ASSERT_TRUE(broker.Start()) << broker.Log();
    ASSERT_TRUE(WaitSubscribed());
    Testing::MqttPublisher again;
    ASSERT_TRUE(again.Connect(broker.Port()));
    ASSERT_TRUE(again.Publish(kPersonal, Custom("at last", "bob")));
    EXPECT_TRUE(listener.messages.WaitFor(1));
    EXPECT_TRUE(client->IsConnected());
}

TEST(LongPushServiceClientCredentialsTest, RefusedCredentialsStopTheClientUntilStartedAgain) {
    Testing::ScopedConnectivity online(true);
    // The broker accepts only this user and password, so the publisher below must log in with them
    // too.
    Testing::MosquittoBroker broker(std::map<std::string, std::string>{{"room1_alice", "right"}});
    ASSERT_TRUE(broker.Start()) << broker.Log();
    Testing::LogCapture log;
    Testing::PushListener listener;
    LongPushServiceClient client(&listener, log.Get());

    ASSERT_TRUE(client.StartLPSClient(kRoom, "127.0.0.1", broker.PortText(), "alice", "wrong"));
    // A refusal stops the client by itself: not started, not connected, no topics.
    ASSERT_TRUE(Testing::WaitUntil([&] { return !client.IsStarted(); }, 10s));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(client.Topics().empty());

    // A fresh start with the right password works on the same object.
    ASSERT_TRUE(client.StartLPSClient(kRoom, "127.0.0.1", broker.PortText(), "alice", "right"));
    ASSERT_TRUE(Testing::WaitUntil([&] { return log.Count("qos = 2)") >= 2; }, 10s));
    Testing::MqttPublisher publisher;
    ASSERT_TRUE(publisher.Connect(broker.Port(), "room1_alice", "right"));
    ASSERT_TRUE(publisher.Publish(kRoom, Custom("let in", "bob")));
    EXPECT_TRUE(listener.messages.WaitFor(1));
}

TEST_F(LongPushServiceClientTest, TheBrokerSeesTheClientIdOfTheLatestStart) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitSubscribed());
    // Stop before starting in another room; the next start must connect with the new id.
    client->StopLPSClient();
    ASSERT_TRUE(client->StartLPSClient("room2", "127.0.0.1", broker.PortText(), "alice", kToken));
    // Cumulative: two grants from the first room, two from the second.
    ASSERT_TRUE(WaitSubscribed(4));
    EXPECT_EQ(client->ClientId(), "room2_alice");
    // The broker's log names the id of each connecting client, which must be the new one.
    EXPECT_TRUE(Testing::WaitUntil([&] { return broker.Log().find(" as room2_alice") != std::string::npos; }, 5s))
        << broker.Log();
    Publish("room2_alice", Custom("in room 2", "bob"));
    EXPECT_TRUE(listener.messages.WaitFor(1));
}

using Clock = std::chrono::steady_clock;
// Elapsed seconds on the steady clock, unaffected by wall-clock changes.
double SecondsSince(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Leaving a room or UnInit stops the client: a broker host that never answers may cost one
// connection attempt, never the minutes the kernel would wait.
TEST(LongPushServiceClientStopTest, StartAndStopAreBoundedWhenTheBrokerNeverAnswers) {
    Testing::ScopedConnectivity online(true);
    Testing::LogCapture log;
    Testing::PushListener listener;
    // Silent and Deaf are two ways a port can fail to answer; each is tried with a fresh client.
    for (const auto kind : {Testing::UnansweringPort::Silent, Testing::UnansweringPort::Deaf}) {
        const Testing::UnansweringPort port(kind);
        ASSERT_NE(port.Port(), 0);
        LongPushServiceClient client(&listener, log.Get());
        const auto start = Clock::now();
        ASSERT_TRUE(client.StartLPSClient(kRoom, "127.0.0.1", std::to_string(port.Port()), "alice", kToken));
        // 8 s leaves room above kConnectTimeout of 5 s.
        EXPECT_LT(SecondsSince(start), 8.0) << kind;
        const auto stop = Clock::now();
        client.StopLPSClient();
        // Stop must not wait for the kernel's connect timeout.
        EXPECT_LT(SecondsSince(stop), 3.0) << kind;
        EXPECT_FALSE(client.IsConnected());
    }
    // One count across both kinds: only the deaf port makes the connection attempt fail.
    EXPECT_EQ(log.Count("Connect failed:14"), 1u) << "the deaf host times out";
}

TEST_F(LongPushServiceClientTest, StopIsBoundedWhileReconnectingToAHostThatStoppedAnswering) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitSubscribed());
    publisher.Disconnect();
    broker.Stop();
    // Takes over the broker's old port, so the retry timer's next attempt meets a host that never
    // answers.
    const Testing::UnansweringPort deaf(Testing::UnansweringPort::Deaf, broker.Port());
    ASSERT_EQ(deaf.Port(), broker.Port());
    // The retry timer's attempt is under way (it ticks every 3 s).
    ASSERT_TRUE(Testing::WaitUntil([&] { return log.Count("ReConnect to server") >= 1; }, 10s));
    // Stopping during that attempt must cost at most the attempt's own bound of kConnectTimeout.
    const auto stop = Clock::now();
    client->StopLPSClient();
    client.reset();
    EXPECT_LT(SecondsSince(stop), 8.0) << "at most the attempt in progress";
}

// A listener that takes its time, to catch deliveries racing the client's destruction.
class SlowListener : public LongPushServiceClient::Event {
public:
    void OnEventLPSNotification(LPSClient::Notification*) override {}
    void OnEventLPSMessage(LPSClient::Message*) override {
        ++calls;
        // The pause keeps the network thread busy delivering, so destruction happens while
        // messages are still pending.
        std::this_thread::sleep_for(2ms);
    }
    std::atomic<int> calls{0};
};

TEST_F(LongPushServiceClientTest, StopsDeliveringOnceDestroyed) {
    SlowListener slow;
    auto busy = std::make_unique<LongPushServiceClient>(&slow, log.Get());
    ASSERT_TRUE(busy->StartLPSClient(kRoom, "127.0.0.1", broker.PortText(), "alice", kToken));
    ASSERT_TRUE(WaitSubscribed());
    // Fifty messages back to back keep deliveries in progress when the client is destroyed.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(publisher.Publish(kRoom, Custom("m" + std::to_string(i), "bob"), 0));
    ASSERT_TRUE(Testing::WaitUntil([&] { return slow.calls > 0; }, 10s));
    // Destroyed while deliveries are still arriving.
    busy.reset();
    const int seen = slow.calls;
    ASSERT_TRUE(publisher.Publish(kRoom, Custom("late", "bob")));
    // No call after destruction, neither a pending message nor the late one.
    EXPECT_EQ(slow.calls, seen);
    EXPECT_LE(seen, 50);
}

}  // namespace
}  // namespace Zento
