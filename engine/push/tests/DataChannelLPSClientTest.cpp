/*
 * Exercises DataChannelLPSClient against a real mosquitto broker started for each test, with a
 * separate publisher connection feeding it messages. A log capture observes both the client and
 * the broker's QoS grants. The tests cover refusals of bad arguments and of calls while stopped,
 * delivery limited to the room-prefixed topic, and resubscription of remembered topics after a
 * broker restart. They also cover distinct sessions for two channels in one process, a failed
 * first connect, and refused credentials.
 */
#include "engine/push/DataChannelLPSClient.h"

#include <gtest/gtest.h>

#include "engine/push/tests/PushTestListeners.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/LogCapture.h"
#include "test_support/MosquittoBroker.h"
#include "test_support/MqttPublisher.h"
#include "test_support/Net.h"

namespace Zento {
namespace {

using namespace std::chrono_literals;

class DataChannelLPSClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The broker must run before the publisher can connect to its port; its log is printed
        // when it fails to start.
        ASSERT_TRUE(broker.Start()) << broker.Log();
        ASSERT_TRUE(publisher.Connect(broker.Port()));
    }
    bool Start(DataChannelLPSClient& target) {
        return target.StartLPSClient("meet42", "127.0.0.1", broker.PortText(), "alice", "token-dc");
    }
    // The broker granted QoS 2 this many times in total.
    bool WaitGranted(size_t grants) {
        // The count covers the whole log and only grows, so after a restart the wait is for the
        // earlier grants plus the new ones.
        return Testing::WaitUntil([&] { return log.Count("qos = 2)") >= grants; }, 10s);
    }

    // Members are destroyed in reverse order, so client, declared last, goes first while the
    // broker, log and listener it uses still exist; connectivity reads as online throughout.
    Testing::ScopedConnectivity online{true};
    Testing::MosquittoBroker broker;
    Testing::MqttPublisher publisher;
    Testing::LogCapture log;
    Testing::DataListener listener;
    std::unique_ptr<DataChannelLPSClient> client = std::make_unique<DataChannelLPSClient>(&listener, log.Get());
};

TEST_F(DataChannelLPSClientTest, RefusesSubscriptionsAndStopsWhileStopped) {
    EXPECT_FALSE(client->SubscribeTopic("t"));
    EXPECT_EQ(log.Count("not start"), 1u);
    EXPECT_FALSE(client->ResumeSubscribe());
    client->StopLPSClient();
    EXPECT_EQ(log.Count("StopLPSClient ignore, already stoped"), 1u);

    // An empty password is refused; 99999 does not fit a 16-bit port.
    EXPECT_FALSE(client->StartLPSClient("meet42", "127.0.0.1", broker.PortText(), "alice", ""));
    EXPECT_FALSE(client->StartLPSClient("meet42", "127.0.0.1", "99999", "alice", "token-dc"));
    EXPECT_EQ(log.Count("StartLPSClient error, invalid port(99999)"), 1u);
    ASSERT_TRUE(Start(*client));
    EXPECT_FALSE(client->SubscribeTopic(""));
    EXPECT_EQ(log.Count("topic is empty return"), 1u);
    // The session token must never reach the log.
    EXPECT_EQ(log.Text().find("token-dc"), std::string::npos);

    // Deleting a started client stops it for real, so the "already stoped" line from the earlier
    // stop stays the only one.
    client.reset();  // a stopped client says so when deleted
    EXPECT_EQ(log.Count("StopLPSClient ignore, already stoped"), 1u);
}

TEST_F(DataChannelLPSClientTest, DeliversOnlyThePrefixedTopicOncePerMessage) {
    ASSERT_TRUE(Start(*client));
    ASSERT_TRUE(Testing::WaitUntil([&] { return client->IsConnected(); }, 10s));
    ASSERT_TRUE(client->SubscribeTopic("chat"));
    ASSERT_TRUE(client->SubscribeTopic("chat"));  // the same topic twice is remembered twice
    // Each stored topic is the room name followed directly by the given topic, with no separator.
    EXPECT_EQ(client->Topics(), (std::vector<std::string>{"meet42chat", "meet42chat"}));
    ASSERT_TRUE(WaitGranted(2));

    // Near misses of "meet42chat" (no prefix, a separator, extra text, the bare room) must not
    // reach the listener.
    for (const char* other : {"chat", "meet42_chat", "meet42/chat", "meet42chat2", "meet42"}) {
        ASSERT_TRUE(publisher.Publish(other, std::string("wrong topic ") + other));
    }
    // 19 bytes: the 12-character JSON text, a zero byte and "hidden"; only the part before the
    // zero byte is delivered.
    ASSERT_TRUE(publisher.Publish("meet42chat", std::string("{\"opaque\":1}\0hidden", 19)));
    ASSERT_TRUE(publisher.Publish("meet42chat", "second"));
    ASSERT_TRUE(listener.messages.WaitFor(2));
    EXPECT_EQ(listener.messages.Items(), (std::vector<std::string>{"{\"opaque\":1}", "second"}));
}

TEST_F(DataChannelLPSClientTest, ResubscribesRememberedTopicsAfterABrokerRestart) {
    ASSERT_TRUE(Start(*client));
    ASSERT_TRUE(Testing::WaitUntil([&] { return client->IsConnected(); }, 10s));
    ASSERT_TRUE(client->SubscribeTopic("a"));
    ASSERT_TRUE(client->SubscribeTopic("a"));
    ASSERT_TRUE(WaitGranted(2));

    publisher.Disconnect();
    broker.Stop();
    ASSERT_TRUE(Testing::WaitUntil([&] { return !client->IsConnected(); }, 10s));
    EXPECT_FALSE(client->SubscribeTopic("b"));  // refused while down: not remembered, not retried
    EXPECT_EQ(client->Topics(), (std::vector<std::string>{"meet42a", "meet42a"}));
    ASSERT_TRUE(broker.Start()) << broker.Log();

    // Two grants before the restart, and two for the two remembered entries after it.
    ASSERT_TRUE(WaitGranted(4));
    EXPECT_EQ(log.Count("Resume subscribe (topic = meet42a)"), 2u);
    Testing::MqttPublisher again;
    ASSERT_TRUE(again.Connect(broker.Port()));
    // The refused topic stayed unsubscribed, so only the second publication arrives.
    ASSERT_TRUE(again.Publish("meet42b", "never subscribed"));
    ASSERT_TRUE(again.Publish("meet42a", "back again"));
    ASSERT_TRUE(listener.messages.WaitFor(1));
    EXPECT_EQ(listener.messages.Items(), std::vector<std::string>{"back again"});
}

TEST_F(DataChannelLPSClientTest, TwoChannelsOfOneProcessKeepTheirOwnSessions) {
    Testing::DataListener otherListener;
    DataChannelLPSClient other(&otherListener, log.Get());
    ASSERT_TRUE(Start(*client));
    ASSERT_TRUE(Start(other));
    EXPECT_NE(client->ClientId(), other.ClientId());
    // rfind from position 0 tests for a prefix: both ids start with room and user yet differ from
    // each other.
    EXPECT_EQ(client->ClientId().rfind("meet42_alice_", 0), 0u);
    ASSERT_TRUE(Testing::WaitUntil([&] { return client->IsConnected() && other.IsConnected(); }, 10s));
    ASSERT_TRUE(client->SubscribeTopic("x"));
    ASSERT_TRUE(other.SubscribeTopic("x"));
    ASSERT_TRUE(WaitGranted(2));

    ASSERT_TRUE(publisher.Publish("meet42x", "both"));
    ASSERT_TRUE(listener.messages.WaitFor(1));
    ASSERT_TRUE(otherListener.messages.WaitFor(1));
    // A shared id would have made the broker drop the older session.
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(other.IsConnected());
}

TEST_F(DataChannelLPSClientTest, FailedFirstConnectStaysStartedWithoutRetry) {
    // Nothing listens on the free port, so the first connect fails while Start still leaves the
    // channel started.
    EXPECT_FALSE(client->StartLPSClient("meet42", "127.0.0.1", std::to_string(Testing::FreeLoopbackPort()), "alice",
                                        "token-dc"));
    EXPECT_TRUE(client->IsStarted());
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(client->StartLPSClient("meet42", "127.0.0.1", broker.PortText(), "alice", "token-dc"));
    // Unlike the push-service client, this channel starts no retry timer after the failure.
    EXPECT_EQ(log.Count("StartNetworkConnectTimer()"), 0u);
}

TEST(DataChannelLPSClientCredentialsTest, RefusedCredentialsStopTheChannel) {
    // The broker accepts only the listed credentials, so the password "wrong" is refused once the
    // connection opens.
    Testing::MosquittoBroker broker(std::map<std::string, std::string>{{"meet42_alice", "right"}});
    ASSERT_TRUE(broker.Start()) << broker.Log();
    Testing::LogCapture log;
    // No listener is needed, since nothing is expected to arrive.
    DataChannelLPSClient client(nullptr, log.Get());
    // Start reports success before the broker answers; the refusal arrives later and stops the
    // channel.
    EXPECT_TRUE(client.StartLPSClient("meet42", "127.0.0.1", broker.PortText(), "alice", "wrong"));
    ASSERT_TRUE(Testing::WaitUntil([&] { return !client.IsStarted(); }, 10s));
    EXPECT_FALSE(client.SubscribeTopic("t"));
}

}  // namespace
}  // namespace Zento
