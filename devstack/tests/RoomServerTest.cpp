// The service and the room server: room details from the members present there, who may publish
// what there, the kick and close control messages, and a room-server restart.
#include <gtest/gtest.h>

#include "devstack/tests/ServiceFixture.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string Presence(const std::string& userId, bool audio, bool camera, bool share) {
    return Json{{"userId", userId}, {"userName", userId + " (room)"}, {"extInfo", ""},
                {"clientId", "rtc-" + userId + "-0000abcd"}, {"audio", audio}, {"camera", camera},
                {"share", share}}
        .dump();
}

class RoomServerTest : public MeetingTest {
protected:
    std::string MembersTopic(const std::string& userId) const { return "zrtc/" + meetingId + "/members/" + userId; }
    // Connects userId to the room server with its session; fails the test when refused.
    void Enter(RoomServerClient& client, const std::string& userId, const std::string& session) {
        ASSERT_EQ(client.Connect(Stack().roomServerPort, Stack().caBundle, userId, session), 0) << userId;
    }
    // The room details once they list exactly `count` members (as alice asks).
    Json DetailsWith(size_t count) {
        Json data;
        WaitUntil(
            [&] {
                const auto [code, reply] = Details(meetingId, alice);
                data = reply;
                return code == 0 && reply.is_object() && reply["members"].size() == count;
            },
            10s, 50ms);
        EXPECT_EQ(data["members"].size(), count) << data.dump();
        return data;
    }
    static Json Member(const Json& details, const std::string& userId) {
        for (const auto& member : details["members"]) {
            if (member["userId"] == userId) return member;
        }
        ADD_FAILURE() << userId << " is not in " << details.dump();
        return Json::object();
    }
};

TEST_F(RoomServerTest, RoomDetailsFollowTheMembersPresent) {
    RoomServerClient aliceRoom, bobRoom;
    Enter(aliceRoom, "alice", alice);
    Enter(bobRoom, "bob", bob);
    ASSERT_TRUE(aliceRoom.Publish(MembersTopic("alice"), Presence("alice", false, true, false), true));
    ASSERT_TRUE(bobRoom.Publish(MembersTopic("bob"), Presence("bob", true, false, true), true));

    auto details = DetailsWith(2);  // carol looked the room up but is not on the room server
    EXPECT_EQ(details["meetingId"], meetingId);
    EXPECT_EQ(details["audioState"], "0");
    EXPECT_EQ(details["shareState"], "1");
    // Member states: 0 publishing, 1 muted by the member, 2 muted by another, 3 not publishing.
    EXPECT_EQ(Member(details, "alice"), (Json{{"userId", "alice"}, {"userName", "alice (room)"}, {"audioState", "3"},
                                              {"videoState", "0"}, {"shareState", "1"}}));
    EXPECT_EQ(Member(details, "bob"), (Json{{"userId", "bob"}, {"userName", "bob (room)"}, {"audioState", "0"},
                                            {"videoState", "3"}, {"shareState", "0"}}));

    ASSERT_EQ(api.AudioMute(meetingId, alice, "bob", true), 0);
    ASSERT_EQ(api.VideoMute(meetingId, bob, "bob", true), 0);
    ASSERT_EQ(api.RoomMute(meetingId, alice, true), 0);
    details = DetailsWith(2);
    EXPECT_EQ(Member(details, "bob")["audioState"], "2");
    EXPECT_EQ(Member(details, "bob")["videoState"], "1");
    EXPECT_EQ(details["audioState"], "1");

    // bob leaves (his presence cleared): only alice is left.
    ASSERT_TRUE(bobRoom.Publish(MembersTopic("bob"), "", true));
    EXPECT_EQ(DetailsWith(1)["members"][0]["userId"], "alice");

    // Only members may ask.
    const size_t before = ServiceCodeLogged(4003);
    EXPECT_EQ(Details(meetingId, SessionOf("dave")).first, ConferenceEngine::ZENTO_ERR_NOT_MEMBER);
    EXPECT_EQ(ServiceCodeLogged(4003), before + 1);
}

TEST_F(RoomServerTest, MembersPublishOnlyTheirOwnTopics) {
    RoomServerClient wrong;
    EXPECT_EQ(wrong.Connect(Stack().roomServerPort, Stack().caBundle, "bob", alice), 5);  // not authorised

    RoomServerClient aliceRoom, bobRoom;
    Enter(aliceRoom, "alice", alice);
    Enter(bobRoom, "bob", bob);
    ASSERT_TRUE(aliceRoom.Subscribe("zrtc/" + meetingId + "/#"));
    ASSERT_TRUE(aliceRoom.Publish(MembersTopic("alice"), Presence("alice", true, true, false), true));
    DetailsWith(1);

    // bob tries to remove alice and to close the room himself, then announces himself. His own
    // message arrives; the two before it were dropped by the room server.
    ASSERT_TRUE(bobRoom.Publish(MembersTopic("alice"), "", true));
    ASSERT_TRUE(bobRoom.Publish("zrtc/" + meetingId + "/control", R"({"op":"close"})"));
    ASSERT_TRUE(bobRoom.Publish(MembersTopic("bob"), Presence("bob", true, true, false), true));
    ASSERT_TRUE(aliceRoom.messages.WaitFor(2));
    const auto received = aliceRoom.messages.Items();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, MembersTopic("alice"));
    EXPECT_EQ(received[1].first, MembersTopic("bob"));
    DetailsWith(2);
}

TEST_F(RoomServerTest, KickAndCloseReachTheRoomServerToo) {
    RoomServerClient carolRoom;
    Enter(carolRoom, "carol", carol);
    const std::string control = "zrtc/" + meetingId + "/control";
    ASSERT_TRUE(carolRoom.Subscribe(control));

    ASSERT_EQ(api.KickOutUser(meetingId, alice, "bob"), 0);
    const auto kicked = bobPush.Next();
    EXPECT_EQ(kicked.type, LPSClient::kKickOut);
    EXPECT_EQ(kicked.operatorUid, "alice");
    EXPECT_EQ(kicked.beOptedUid, "bob");
    ASSERT_TRUE(carolRoom.messages.WaitFor(1));
    EXPECT_EQ(carolRoom.messages.Items()[0], std::make_pair(control, std::string(R"({"op":"kick","userId":"bob"})")));
    // A kicked member may not come back, nor act as a member.
    size_t before = ServiceCodeLogged(4010);
    EXPECT_EQ(Lookup(bob, room).first, 1);
    EXPECT_EQ(ServiceCodeLogged(4010), before + 1);
    EXPECT_EQ(api.SendCustomerMessage(meetingId, bob, "", "still here?"), ConferenceEngine::ZENTO_ERR_NOT_MEMBER);

    PushMember carolPush;
    ASSERT_TRUE(carolPush.Join(meetingId, Stack().pushPort, "carol", carol));
    ASSERT_EQ(api.RoomClose(meetingId, alice), 0);
    const auto closed = carolPush.Next();
    EXPECT_EQ(closed.type, LPSClient::kRoomClose);
    EXPECT_TRUE(closed.roomLevel);
    ASSERT_TRUE(carolRoom.messages.WaitFor(2));
    EXPECT_EQ(carolRoom.messages.Items()[1].second, R"({"op":"close"})");
    // The meeting is gone for everyone.
    EXPECT_EQ(Lookup(carol, room).first, ConferenceEngine::ZENTO_ERR_MEETING_NOT_EXIST);
    EXPECT_EQ(api.AudioMute(meetingId, alice, "carol", true), ConferenceEngine::ZENTO_ERR_MEETING_NOT_EXIST);
    EXPECT_EQ(Details(meetingId, alice).first, ConferenceEngine::ZENTO_ERR_MEETING_NOT_EXIST);
}

TEST_F(RoomServerTest, WithTheRoomServerDownAKickIsStillPushedAndReportedAsFailed) {
    ASSERT_TRUE(stack->StopRoomServer());
    const size_t before = ServiceCodeLogged(4007);
    EXPECT_EQ(api.KickOutUser(meetingId, alice, "bob"), 1);
    EXPECT_EQ(ServiceCodeLogged(4007), before + 1);
    EXPECT_EQ(bobPush.Next().type, LPSClient::kKickOut);
    // Sign-in needs the room server too (it registers the login there).
    EXPECT_EQ(SignIn("erin", Stack().defaultPassword).first, 1);
    ASSERT_TRUE(stack->StartRoomServer());
    EXPECT_TRUE(WaitUntil([&] { return SignIn("erin", Stack().defaultPassword).first == 0; }, 10s, 100ms));
}

TEST_F(RoomServerTest, RestartedRoomServerTakesTheSameLoginsAndPresenceAgain) {
    RoomServerClient before;
    Enter(before, "bob", bob);
    ASSERT_TRUE(before.Publish(MembersTopic("bob"), Presence("bob", true, true, false), true));
    DetailsWith(1);

    ASSERT_TRUE(stack->RestartRoomServer()) << stack->Log();
    DetailsWith(0);  // retained presence does not survive the restart

    RoomServerClient after;
    Enter(after, "bob", bob);
    ASSERT_TRUE(after.Publish(MembersTopic("bob"), Presence("bob", true, false, false), true));
    EXPECT_EQ(Member(DetailsWith(1), "bob")["videoState"], "3");
}

}  // namespace
}  // namespace Zento::Testing
