// The service's REST side driven by the engine's own HttpAPI: sign-in, room lookup, room details
// and what the service does with bad input.
#include <gtest/gtest.h>

#include "devstack/tests/ServiceFixture.h"

namespace Zento::Testing {
namespace {

using Json = nlohmann::json;

TEST_F(DevStackTest, SignInChecksPasswordAndClientKey) {
    struct Case {
        const char* userId;
        std::string password;
        const char* appSecret;  // null: the right one
        int code;
        int serviceCode;  // behind a refusal
    };
    const std::vector<Case> cases = {
        {"alice", "alice-pw", nullptr, 0, 0},
        {"dave", Stack().defaultPassword, nullptr, 0, 0},  // not listed: the default password
        {"alice", Stack().defaultPassword, nullptr, 1, 1006},
        {"bob", "alice-pw", nullptr, 1, 1006},
        {"alice", "alice-pw", "0123456789abcdef0123456789abcdef", 1, 1008},
        {"a/b", Stack().defaultPassword, nullptr, 3, 1001},  // would become a topic level
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.userId) + " / " + c.password);
        auto settings = StackSettings();
        if (c.appSecret) settings.appSecret = c.appSecret;
        ConferenceEngine::HttpAPI client(log.Get(), {}, settings);
        client.SetRootHost(Stack().rootHost);
        const size_t refusals = ServiceCodeLogged(c.serviceCode);
        const auto [code, session] = SignIn(c.userId, c.password, &client);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(session.empty(), c.code != 0);
        if (c.serviceCode) {
            EXPECT_EQ(ServiceCodeLogged(c.serviceCode), refusals + 1);
        }
    }
    // A user keeps one session: a second sign-in gets the same one back.
    EXPECT_EQ(SessionOf("alice"), SessionOf("alice"));
    EXPECT_NE(SessionOf("alice"), SessionOf("bob"));
}

TEST_F(DevStackTest, RoomLookupNamesTheMeetingAndItsServers) {
    const std::string room = NewRoom();
    const auto [code, info] = Lookup(SessionOf("alice"), room);
    ASSERT_EQ(code, 0);
    EXPECT_FALSE(info.meetingId.empty());
    EXPECT_EQ(info.roomServer, "wss://127.0.0.1:" + std::to_string(Stack().roomServerPort));
    EXPECT_EQ(info.lps, "127.0.0.1:" + std::to_string(Stack().pushPort));

    // Everyone who looks the room up meets in the same meeting; a reconnect finds it again.
    EXPECT_EQ(Lookup(SessionOf("bob"), room).second.meetingId, info.meetingId);
    EXPECT_EQ(Lookup(SessionOf("bob"), room, true).second.meetingId, info.meetingId);

    // A reconnect cannot open a meeting: the meeting is gone as far as the client knows.
    EXPECT_EQ(Lookup(SessionOf("bob"), NewRoom(), true).first, ConferenceEngine::ZENTO_ERR_MEETING_NOT_EXIST);
    EXPECT_EQ(ServiceCodeLogged(4002), 1u);
    // An unknown session is refused.
    EXPECT_EQ(Lookup("0123456789", room).first, 1);
    EXPECT_EQ(ServiceCodeLogged(1007), 1u);
}

TEST_F(DevStackTest, BadInputGetsAnErrorEnvelope) {
    const std::string alice = SessionOf("alice");
    const std::string meetingId = Lookup(alice, NewRoom()).second.meetingId;
    ASSERT_FALSE(meetingId.empty());
    const auto body = [&](Json members) { return members.dump(); };
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        long status;
        int errcode;
        const char* method = "POST";
    };
    const std::vector<Case> cases = {
        {"not JSON", "/profile/get", "userId=alice", 200, 1001},
        {"not UTF-8", "/profile/get", "{\"userId\":\"\xff\xfe\"}", 200, 1001},
        {"an array", "/get", "[1,2]", 200, 1001},
        {"nested beyond reason", "/get", std::string(20000, '[') + std::string(20000, ']'), 200, 1001},
        {"empty", "/get", "", 200, 1001},
        {"member missing", "/get", body({{"ss", alice}}), 200, 1001},
        {"member of another type", "/get", body({{"ss", alice}, {"room", 7}}), 200, 1001},
        {"flag that is no flag", "/mute", body({{"ss", alice}, {"meetingId", meetingId}, {"muted", "yes"}}), 200,
         1001},
        {"unknown session", "/roomInfo/get", body({{"ss", "nobody"}, {"meetingId", meetingId}}), 200, 1007},
        {"unknown meeting", "/roomInfo/get", body({{"ss", alice}, {"meetingId", "nope"}}), 200, 4002},
        {"unknown member", "/member/kickOut", body({{"ss", alice}, {"meetingId", meetingId}, {"dst", "zed"}}), 200,
         4007},
        {"message too long", "/message/send",
         body({{"ss", alice}, {"meetingId", meetingId}, {"dst", ""}, {"msg", std::string(20000, 'x')}}), 200, 4009},
        {"body too large", "/message/send",
         body({{"ss", alice}, {"meetingId", meetingId}, {"dst", ""}, {"msg", std::string(100000, 'x')}}), 413, 1001},
        {"unknown endpoint", "/nothing", body({{"ss", alice}}), 404, 404},
        {"not a POST", "/get", "", 405, 405, "PUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = Post(c.path, c.body, c.method);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.errcode, c.errcode) << reply.body;
    }
    // The service is still there and still right.
    EXPECT_EQ(Details(meetingId, alice).first, 0);
}

}  // namespace
}  // namespace Zento::Testing
