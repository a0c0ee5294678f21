// The service and the room server: room details from the members present there, who may publish
// what there, the kick and close control messages, and a room-server restart.
#include <curl/curl.h>
#include <algorithm>
#include <thread>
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

// One JSON request to Janus's HTTP API (POST with a body, GET without); null when it did not answer.
Json JanusCall(const std::string& url, const Json* body) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string reply;
    const std::string text = body ? body->dump() : std::string();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    if (body) curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, n);
        return n;
    });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    if (curl_easy_perform(curl.get()) != CURLE_OK) return nullptr;
    return Json::parse(reply, nullptr, false);
}

// A member's attempt to enter a meeting's VideoRoom as a publisher with its session as token: the
// plugin's error code, 0 when it got in, -1 when Janus itself refused (the token is unknown there).
int JoinSfuRoom(const std::string& url, const std::string& token, const std::string& room, const std::string& id) {
    const auto call = [&](const std::string& to, Json body) {
        body["transaction"] = "t";
        body["token"] = token;
        return JanusCall(to, &body);
    };
    const Json created = call(url, {{"janus", "create"}});
    if (created.value("janus", "") != "success") return -1;
    const std::string session = url + "/" + std::to_string(created["data"]["id"].get<uint64_t>());
    const Json attached = call(session, {{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}});
    if (attached.value("janus", "") != "success") return -1;
    const std::string handle = session + "/" + std::to_string(attached["data"]["id"].get<uint64_t>());
    call(handle, {{"janus", "message"},
                  {"body", {{"request", "join"}, {"ptype", "publisher"}, {"room", room}, {"id", id}, {"token", token}}}});
    const Json events = JanusCall(session + "?maxev=1&token=" + token, nullptr);
    call(session, {{"janus", "destroy"}});
    const Json& event = events.is_array() && !events.empty() ? events[0] : events;
    if (!event.is_object() || !event.contains("plugindata")) return -1;
    const Json& data = event["plugindata"]["data"];
    return data.value("videoroom", "") == "joined" ? 0 : data.value("error_code", -1);
}

// Janus VideoRoom's codes: 426 no such room, 433 not on the allowed list.
constexpr int kNoSuchRoom = 426;
constexpr int kNotAllowed = 433;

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
    // The codes of a member's attempts to enter the meeting's room on each SFU, sorted.
    std::vector<int> SfuRoomAnswers(const std::string& session, const std::string& userId) {
        std::vector<int> codes;
        for (const auto& url : Stack().sfuUrls) codes.push_back(JoinSfuRoom(url, session, meetingId, userId));
        std::sort(codes.begin(), codes.end());
        return codes;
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

    // bob tries to remove alice, to close the room himself and to send media through the room
    // server, then echoes to himself and announces himself. His own echo and presence arrive; the
    // rest was dropped by the room server.
    const std::string bobMedia = "zrtc/" + meetingId + "/media/bob/";
    ASSERT_TRUE(bobRoom.Publish(MembersTopic("alice"), "", true));
    ASSERT_TRUE(bobRoom.Publish("zrtc/" + meetingId + "/control", R"({"op":"close"})"));
    ASSERT_TRUE(bobRoom.Publish(bobMedia + "camera/high", std::string(16 + 6, 'x')));
    ASSERT_TRUE(bobRoom.Publish("zrtc/" + meetingId + "/audio/bob", R"({"level":200})"));
    ASSERT_TRUE(bobRoom.Publish(bobMedia + "echo/rtc-bob-0000abcd", "sync"));
    ASSERT_TRUE(bobRoom.Publish(MembersTopic("bob"), Presence("bob", true, true, false), true));
    ASSERT_TRUE(aliceRoom.messages.WaitFor(3));
    const auto received = aliceRoom.messages.Items();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].first, MembersTopic("alice"));
    EXPECT_EQ(received[1].first, bobMedia + "echo/rtc-bob-0000abcd");
    EXPECT_EQ(received[2].first, MembersTopic("bob"));
    DetailsWith(2);
}

TEST_F(RoomServerTest, AMemberOfAnotherMeetingReachesNeitherTheTopicsNorTheSfuRoom) {
    const std::string dave = SessionOf("dave");
    const auto [code, other] = Lookup(dave, NewRoom());
    ASSERT_EQ(code, 0);

    RoomServerClient aliceRoom, daveRoom;
    Enter(aliceRoom, "alice", alice);
    Enter(daveRoom, "dave", dave);
    daveRoom.Subscribe("zrtc/" + meetingId + "/#");  // refused by the room server
    daveRoom.Subscribe("zrtc/#");
    ASSERT_TRUE(daveRoom.Subscribe("zrtc/" + other.meetingId + "/#"));
    ASSERT_TRUE(daveRoom.Publish(MembersTopic("dave"), Presence("dave", true, true, false), true));  // dropped
    ASSERT_TRUE(aliceRoom.Publish(MembersTopic("alice"), Presence("alice", true, true, false), true));
    ASSERT_TRUE(daveRoom.Publish("zrtc/" + other.meetingId + "/members/dave", Presence("dave", true, true, false), true));
    ASSERT_TRUE(daveRoom.messages.WaitFor(1));
    EXPECT_EQ(Member(DetailsWith(1), "alice")["userId"], "alice");
    std::this_thread::sleep_for(300ms);
    const auto seen = daveRoom.messages.Items();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "zrtc/" + other.meetingId + "/members/dave");

    // The two meetings' rooms are on different SFUs; only members enter a room.
    ASSERT_EQ(Stack().sfuUrls.size(), 2u);
    std::vector<int> alices, daves, outsiders;
    for (const auto& url : Stack().sfuUrls) {
        alices.push_back(JoinSfuRoom(url, alice, meetingId, "alice"));
        daves.push_back(JoinSfuRoom(url, dave, meetingId, "dave"));
        outsiders.push_back(JoinSfuRoom(url, dave, other.meetingId, "dave"));
    }
    const auto where = [](const std::vector<int>& codes) { return std::find(codes.begin(), codes.end(), 0) - codes.begin(); };
    ASSERT_LT(where(alices), 2) << alices[0] << " " << alices[1];
    EXPECT_EQ(alices[1 - where(alices)], kNoSuchRoom);
    EXPECT_EQ(daves[where(alices)], kNotAllowed);
    EXPECT_EQ(daves[1 - where(alices)], kNoSuchRoom);
    EXPECT_EQ(where(outsiders), 1 - where(alices));
    EXPECT_EQ(JoinSfuRoom(Stack().sfuUrls[0], "not-a-session", meetingId, "x"), -1);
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
    EXPECT_EQ(SfuRoomAnswers(bob, "bob"), (std::vector<int>{kNoSuchRoom, kNotAllowed}));
    EXPECT_EQ(SfuRoomAnswers(carol, "carol"), (std::vector<int>{0, kNoSuchRoom}));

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
    EXPECT_EQ(SfuRoomAnswers(alice, "alice"), (std::vector<int>{kNoSuchRoom, kNoSuchRoom}));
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
