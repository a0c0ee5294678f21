/*
 * Tests MosquittoClient against a local broker started by the test support, with EventLog
 * recording what the wrapper reports. Callbacks arrive on the network thread, so each test waits
 * on a recorder before it reads results. The cases cover refusals before an instance or
 * credentials exist, and a second InitWithClientId resetting the settings. They also cover masking
 * of the password in the log, payloads cut at the first zero byte, a QoS 2 grant, and the error
 * codes returned when no broker listens.
 */
#include "engine/push/MosquittoClient.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include "test_support/LogCapture.h"
#include "test_support/MosquittoBroker.h"
#include "test_support/MqttPublisher.h"
#include "test_support/Net.h"
#include "engine/push/tests/PushTestListeners.h"

namespace Zento {
namespace {

using namespace std::chrono_literals;
using Testing::Recorder;

// Records what the wrapper reports; all calls come from the network thread.
class EventLog : public MosquittoClient::Event {
public:
    // Return codes are kept in arrival order; a successful connect is expected to report 0.
    void OnConnect(int rc) override { connects.Add(rc); }
    void OnDisconnect(int rc) override { disconnects.Add(rc); }
    void OnPublish(int) override {}
    void OnReceiveMessage(const std::string& message, const std::string& topic, bool retain) override {
        // Each message is folded into one "topic|payload|flag" string, with "r" for retained and
        // "-" otherwise, so a single vector compare checks all three, e.g. "t/1|abc|-".
        messages.Add(topic + "|" + message + "|" + (retain ? "r" : "-"));
    }
    // Only the granted QoS is kept; the QoS 2 test reads it.
    void OnSubscribe(int, int qos) override { grants.Add(qos); }
    void OnUnsubscribe(int) override {}
    void OnLog(int, const std::string&) override {}

    Recorder<int> connects, disconnects, grants;
    Recorder<std::string> messages;
};

// Points client at 127.0.0.1:port with made-up credentials.
void Aim(MosquittoClient& client, const char* id, uint16_t port) {
    client.InitWithClientId(id);
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    client.SetUserName("u");
    client.SetPassword("p");
}

TEST(MosquittoClientTest, RefusesToConnectWithoutInstanceOrCredentials) {
    Testing::LogCapture log;
    EventLog events;
    MosquittoClient client(&events, log.Get());
    // No InitWithClientId yet, so Connect returns kNoHandle and logs exactly once.
    EXPECT_EQ(client.Connect(), MosquittoClient::kNoHandle);
    EXPECT_EQ(log.Count("Connect failed, mosq is null."), 1u);

    // Disconnect without an instance must not even log.
    client.Disconnect();  // without an instance: nothing, not even a log line
    EXPECT_EQ(log.Count("Disconnect"), 0u);

    client.InitWithClientId("room_alice");
    client.SetUserName("room_alice");
    // An instance and a user name exist but no password, so the result is kNoCredentials; the log
    // line shows the empty pwd.
    EXPECT_EQ(client.Connect(), MosquittoClient::kNoCredentials);
    EXPECT_EQ(log.Count("Connect failed, username(room_alice) or pwd() had't be set."), 1u);
}

TEST(MosquittoClientTest, SecondInitResetsTheSettingsAndTheBrokerSeesTheLatestId) {
    Testing::MosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    Testing::LogCapture log;
    EventLog events;
    MosquittoClient client(&events, log.Get());
    client.InitWithClientId("first-id");
    client.SetHost("127.0.0.1");
    client.SetPort(broker.Port());
    client.SetKeepalive(5);
    // The second init puts host, port and keepalive back to their defaults, so they are set again
    // before Connect.
    client.InitWithClientId("second-id");
    EXPECT_EQ(client.Host(), "");
    EXPECT_EQ(client.Port(), MosquittoClient::kDefaultPort);
    EXPECT_EQ(client.Keepalive(), MosquittoClient::kDefaultKeepalive);

    client.SetHost("127.0.0.1");
    client.SetPort(broker.Port());
    client.SetUserName("user");
    client.SetPassword("token-123");
    ASSERT_EQ(client.Connect(), 0);
    // A 0 from Connect only means the request went out; the connect result comes later through
    // OnConnect.
    ASSERT_TRUE(events.connects.WaitFor(1));
    EXPECT_EQ(events.connects.Items()[0], 0);
    EXPECT_EQ(client.ClientId(), "second-id");
    // The broker writes its log asynchronously, so this polls for up to 5 s until the latest id
    // appears.
    EXPECT_TRUE(Testing::WaitUntil([&] { return broker.Log().find(" as second-id") != std::string::npos; }, 5s));
    EXPECT_EQ(broker.Log().find("first-id"), std::string::npos);

    // The session token never reaches the log in clear.
    EXPECT_EQ(log.Count("Connect to server (act = user, pwd = ******)"), 1u);
    // The password text must appear nowhere in the captured log, not only in the connect line.
    EXPECT_EQ(log.Text().find("token-123"), std::string::npos);
    client.Disconnect();
    EXPECT_TRUE(events.disconnects.WaitFor(1));
}

TEST(MosquittoClientTest, DeliversPayloadsUpToTheFirstZeroByteWithQos2) {
    Testing::MosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    EventLog events;
    // Runs with a null logger.
    MosquittoClient client(&events, nullptr);
    Aim(client, "reader", broker.Port());
    ASSERT_EQ(client.Connect(), 0);
    ASSERT_TRUE(events.connects.WaitFor(1));
    ASSERT_EQ(client.Subscribe("t/1"), 0);
    ASSERT_TRUE(events.grants.WaitFor(1));
    EXPECT_EQ(events.grants.Items()[0], 2);

    Testing::MqttPublisher publisher;
    ASSERT_TRUE(publisher.Connect(broker.Port()));
    // The explicit length keeps the embedded zero byte. The 7-byte "abc\0def" arrives as "abc",
    // and both the empty payload and "\0tail" arrive as empty text.
    ASSERT_TRUE(publisher.Publish("t/1", std::string("abc\0def", 7)));
    ASSERT_TRUE(publisher.Publish("t/1", ""));
    ASSERT_TRUE(publisher.Publish("t/1", std::string("\0tail", 5)));
    ASSERT_TRUE(events.messages.WaitFor(3));
    EXPECT_EQ(events.messages.Items(), (std::vector<std::string>{"t/1|abc|-", "t/1||-", "t/1||-"}));
}

TEST(MosquittoClientTest, ReportsConnectFailuresAndSubscriptionsWhileDisconnected) {
    Testing::LogCapture log;
    EventLog events;
    MosquittoClient client(&events, log.Get());
    // The free loopback port has no listener, so the connect fails inside Connect itself.
    Aim(client, "lonely", Testing::FreeLoopbackPort());  // nobody listens there
    EXPECT_EQ(client.Connect(), MOSQ_ERR_ERRNO);
    EXPECT_EQ(log.Count("Connect failed:14"), 1u);
    // Subscribing while not connected returns nonzero and logs one failure line.
    EXPECT_NE(client.Subscribe("t"), 0);
    EXPECT_EQ(log.Count("subscribe failed("), 1u);
    client.ReConnect();
    EXPECT_EQ(log.Count("ReConnect failed(14)"), 1u);
}

}  // namespace
}  // namespace Zento
