// The service's room controls and custom messages as the engine's push client receives them, and
// the data channel: both sides of each wire format, ours against the service's.
#include <gtest/gtest.h>

#include <functional>

#include "devstack/tests/ServiceFixture.h"
#include "engine/push/DataChannelLPSClient.h"
#include "test_support/MqttPublisher.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

// Each case calls the service as alice or carol and reads bob's next notification. The two
// room-wide cases expect an empty beOptedUid and roomLevel set.
TEST_F(MeetingTest, RoomControlsReachMembersAsNotifications) {
    using namespace LPSClient;
    struct Case {
        const char* what;
        std::function<int()> call;
        int32_t type;
        const char* operatorUid;
        const char* beOptedUid;
    };
    const std::vector<Case> cases = {
        {"host mutes bob", [&] { return api.AudioMute(meetingId, alice, "bob", true); }, kAudioBeMute, "alice", "bob"},
        {"host unmutes bob", [&] { return api.AudioMute(meetingId, alice, "bob", false); }, kAudioBeUnMute, "alice",
         "bob"},
        {"host stops bob's camera", [&] { return api.VideoMute(meetingId, alice, "bob", true); }, kVideoBeMute, "alice",
         "bob"},
        {"host lets it run", [&] { return api.VideoMute(meetingId, alice, "bob", false); }, kVideoBeUnMute, "alice",
         "bob"},
        {"carol mutes herself", [&] { return api.AudioMute(meetingId, carol, "carol", true); }, kAudioMute, "carol",
         "carol"},
        {"carol's camera back", [&] { return api.VideoMute(meetingId, carol, "carol", false); }, kVideoUnMute, "carol",
         "carol"},
        {"host mutes the room", [&] { return api.RoomMute(meetingId, alice, true); }, kRoomMute, "alice", ""},
        {"and unmutes it", [&] { return api.RoomMute(meetingId, alice, false); }, kRoomUnMute, "alice", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This is an assertion, not an expectation: a failed call pushes nothing, and every later
        // notification would then be compared with the wrong case.
        ASSERT_EQ(c.call(), 0);
        // Next takes notifications in arrival order, so an extra notification to bob would shift
        // every comparison after it.
        const auto n = bobPush.Next();
        EXPECT_EQ(n.type, c.type);
        EXPECT_EQ(n.operatorUid, c.operatorUid);
        EXPECT_EQ(n.beOptedUid, c.beOptedUid);
        EXPECT_EQ(n.roomId, room);
        // roomLevel is expected only for kRoomMute and kRoomUnMute. For example, kAudioBeMute
        // expects false.
        EXPECT_EQ(n.roomLevel, c.type == kRoomMute || c.type == kRoomUnMute);
    }

    // Custom messages: to the whole room, and to bob alone on his own topic.
    ASSERT_EQ(api.SendCustomerMessage(meetingId, alice, "", "hello room"), 0);
    // Carol's message is addressed to bob alone, and bob's push client must receive it.
    ASSERT_EQ(api.SendCustomerMessage(meetingId, carol, "bob", "hello bob"), 0);
    // This one is for carol; it is sent before the unicode message, so if it reached bob it would
    // take third place and the comparison below would fail.
    ASSERT_EQ(api.SendCustomerMessage(meetingId, alice, "carol", "not for bob"), 0);
    // Non-ASCII text checks that the UTF-8 bytes arrive unchanged.
    ASSERT_EQ(api.SendCustomerMessage(meetingId, alice, "", "héllo ünïcode"), 0);
    ASSERT_TRUE(bobPush.listener.messages.WaitFor(3));
    EXPECT_EQ(bobPush.listener.messages.Items(),
              (std::vector<std::string>{"hello room", "hello bob", "héllo ünïcode"}));
}

// Each refused call must return its engine code and make the service log its own code exactly
// once.
TEST_F(MeetingTest, OnlyTheHostControlsOthers) {
    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
        int serviceCode;
    };
    const std::vector<Case> cases = {
        {"bob mutes alice", [&] { return api.AudioMute(meetingId, bob, "alice", true); }, 1, 4004},
        {"bob stops alice's camera", [&] { return api.VideoMute(meetingId, bob, "alice", true); }, 1, 4005},
        {"bob mutes the room", [&] { return api.RoomMute(meetingId, bob, true); }, 1, 4006},
        {"bob kicks alice out", [&] { return api.KickOutUser(meetingId, bob, "alice"); }, 1, 4007},
        {"bob closes the room", [&] { return api.RoomClose(meetingId, bob); }, 1, 4008},
        {"the host kicks itself out", [&] { return api.KickOutUser(meetingId, alice, "alice"); }, 1, 4007},
        {"dave, not a member, mutes bob",
         [&] { return api.AudioMute(meetingId, SessionOf("dave"), "bob", true); }, ConferenceEngine::ZENTO_ERR_NOT_MEMBER,
         4003},
        {"dave sends a message", [&] { return api.SendCustomerMessage(meetingId, SessionOf("dave"), "", "hi"); },
         ConferenceEngine::ZENTO_ERR_NOT_MEMBER, 4003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts are taken per case because cases share service codes (4007 twice, 4003 twice), so
        // only the difference shows this call.
        const size_t before = ServiceCodeLogged(c.serviceCode);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(ServiceCodeLogged(c.serviceCode), before + 1);
    }
    // Nothing of the refused reached the members: the next notification is the host's.
    ASSERT_EQ(api.RoomMute(meetingId, alice, true), 0);
    // If any refused call had pushed something to bob, it would come before this kRoomMute.
    EXPECT_EQ(bobPush.Next().type, LPSClient::kRoomMute);
}

TEST_F(MeetingTest, PushBrokerTakesOnlyTheMeetingsMembers) {
    // A wrong session, and a right one for a meeting its user never joined, are both refused; the
    // client stops itself on the refusal.
    const std::string otherMeeting = Lookup(alice, NewRoom()).second.meetingId;
    struct Case {
        const char* what;
        std::string meetingId;
        std::string session;
    };
    // The first case pairs user "bob" with carol's session; the second uses bob's own session for
    // the other meeting.
    for (const Case& c : {Case{"wrong session", meetingId, carol}, Case{"not a member", otherMeeting, bob}}) {
        SCOPED_TRACE(c.what);
        PushMember intruder;
        // Starting succeeds; the broker's refusal only shows afterwards, when the client stops
        // itself.
        ASSERT_TRUE(intruder.client.StartLPSClient(c.meetingId, "127.0.0.1", std::to_string(Stack().pushPort), "bob",
                                                   c.session));
        EXPECT_TRUE(WaitUntil([&] { return !intruder.client.IsStarted(); }, 10s));
        EXPECT_FALSE(intruder.client.IsConnected());
    }
}

TEST_F(MeetingTest, DataChannelCarriesWhatIsPublishedUnderTheMeeting) {
    std::string address;
    // The address comes back as host:port; an unknown session makes the call return 1.
    ASSERT_EQ(api.GetTranslateLpsAddr(bob, address), 0);
    EXPECT_EQ(address, "127.0.0.1:" + std::to_string(Stack().dataChannelPort));
    EXPECT_EQ(api.GetTranslateLpsAddr("no-such-session", address), 1);

    LogCapture channelLog;
    DataListener listener;
    DataChannelLPSClient channel(&listener, channelLog.Get());
    const std::string port = address.substr(address.find(':') + 1);
    ASSERT_TRUE(channel.StartLPSClient(meetingId, "127.0.0.1", port, "bob", bob));
    ASSERT_TRUE(WaitUntil([&] { return channel.IsConnected(); }, 10s));
    ASSERT_TRUE(channel.SubscribeTopic("/captions"));
    // The client's log line containing "qos = 2)" is the sign that the subscription went out;
    // publishing earlier could lose the first message.
    ASSERT_TRUE(WaitUntil([&] { return channelLog.Count("qos = 2)") >= 1; }, 10s));

    MqttPublisher translator;
    ASSERT_TRUE(translator.Connect(Stack().dataChannelPort, Stack().dataChannelAdmin.user,
                                   Stack().dataChannelAdmin.password));
    // Topics are named under the meeting id. The client subscribed to "/captions" only, so
    // "/other" must not arrive.
    ASSERT_TRUE(translator.Publish(meetingId + "/other", "not subscribed", 1));
    ASSERT_TRUE(translator.Publish(meetingId + "/captions", "{\"text\":\"guten Tag\"}", 1));
    ASSERT_TRUE(listener.messages.WaitFor(1));
    EXPECT_EQ(listener.messages.Items(), std::vector<std::string>{"{\"text\":\"guten Tag\"}"});

    // Members only read: what bob publishes there reaches nobody.
    MqttPublisher member;
    // A member connects with meetingId_bob as its name and its session as password, unlike the
    // translator's admin login.
    ASSERT_TRUE(member.Connect(Stack().dataChannelPort, meetingId + "_bob", bob));
    // "forged" is published before "second". If the broker let it through, it would be the second
    // message and would fail the check below.
    ASSERT_TRUE(member.Publish(meetingId + "/captions", "forged", 1));
    ASSERT_TRUE(translator.Publish(meetingId + "/captions", "second", 1));
    ASSERT_TRUE(listener.messages.WaitFor(2));
    EXPECT_EQ(listener.messages.Items().back(), "second");
}

}  // namespace
}  // namespace Zento::Testing
