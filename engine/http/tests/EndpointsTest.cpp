/*
 * Tests the meeting-service endpoints through the HttpClientTest fixture, which supplies api,
 * server, logger, env and helpers such as OnlyRequest and Log. One table, Endpoints, pairs each
 * endpoint call with the exact path and compact body it must post. The table is replayed once to
 * check the shape of each request and once to check how service codes are mapped. Further tests
 * cover argument checks, the sign-in profile and session caching, parsing of room replies, passing
 * "data" through, and masking of secrets in the log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/http/tests/HttpTestFixture.h"
#include "engine/session/RoomInfo.h"
#include "engine/session/UserInfo.h"
#include "engine/util/ConfigFile.h"

namespace Zento::Testing {
namespace {

using ConferenceEngine::HttpAPI;
using ConferenceEngine::RoomInfo;
using ConferenceEngine::UserInfo;

// MD5 of the built-in application secret followed by the application key.
constexpr const char* kDefaultClientKey = "c4abe38f5031ee02b54b2dad3c746b27";

// body is the exact text expected on the wire: compact, with keys in alphabetical order, because
// nlohmann::json objects sort their keys.
struct EndpointCase {
    const char* name;
    std::function<int(HttpAPI&)> call;  // returns the public code the endpoint reported
    const char* path;
    const char* body;
};

int ProfileCode(HttpAPI& api, const std::string& id, const std::string& name, const std::string& pw,
                const std::string& session) {
    // -100 is a sentinel that stays if the callback never runs, so a missed callback shows up as a
    // wrong code.
    int code = -100;
    api.GetProfile(id, name, pw, session, [&](UserInfo*, int c) { code = c; });
    return code;
}

int RoomCode(HttpAPI& api, const std::string& room, bool rc, const std::string& session) {
    return api.GetRoom(room, rc, session, [](RoomInfo*, int c) { return c; });
}

// GetRoomInfo reports only through its callback, so the code is captured the same way as in
// ProfileCode.
int RoomInfoCode(HttpAPI& api, const std::string& meeting, const std::string& session) {
    int code = -100;
    api.GetRoomInfo(meeting, session, [&](const std::string&, int c) { code = c; });
    return code;
}

// The address is discarded; the cases that use this helper check only the returned code.
int LpsCode(HttpAPI& api, const std::string& session) {
    std::string addr;
    return api.GetTranslateLpsAddr(session, addr);
}

const std::vector<EndpointCase>& Endpoints() {
    // Every path has a double slash because GetRequestUrl appends "/room/" and each endpoint path
    // starts with "/". The info values come from the fixture's identity. The message case shows
    // that an empty dst is still sent, that quotes are escaped and that the UTF-8 bytes pass
    // through unescaped.
    static const std::vector<EndpointCase> cases = {
        {"GetProfile", [](HttpAPI& a) { return ProfileCode(a, "u7", "Ann", "pw", ""); }, "/room//profile/get",
         R"({"clientKey":"c4abe38f5031ee02b54b2dad3c746b27","info":{"deviceid":"DEV-ID","dt":"Box","os":"linux",)"
         R"("osv":"6.1.0","sdkv":"2.0.6.1"},"passWord":"pw","userId":"u7","userName":"Ann"})"},
        {"GetProfile with session, no name", [](HttpAPI& a) { return ProfileCode(a, "u7", "", "pw", "S0"); },
         "/room//profile/get",
         R"({"clientKey":"c4abe38f5031ee02b54b2dad3c746b27","info":{"deviceid":"DEV-ID","dt":"Box","os":"linux",)"
         R"("osv":"6.1.0","sdkv":"2.0.6.1"},"passWord":"pw","ss":"S0","userId":"u7","userName":""})"},
        {"GetRoom", [](HttpAPI& a) { return RoomCode(a, "r1", true, "S"); }, "/room//get",
         R"({"rcFlag":"1","room":"r1","ss":"S"})"},
        {"GetRoom joining", [](HttpAPI& a) { return RoomCode(a, "r1", false, "S"); }, "/room//get",
         R"({"rcFlag":"0","room":"r1","ss":"S"})"},
        {"GetRoomInfo", [](HttpAPI& a) { return RoomInfoCode(a, "m1", "S"); }, "/room//roomInfo/get",
         R"({"meetingId":"m1","ss":"S"})"},
        {"AudioMute", [](HttpAPI& a) { return a.AudioMute("m1", "S", "u2", false); }, "/room//member/audio/mute",
         R"({"dst":"u2","meetingId":"m1","muted":"0","ss":"S"})"},
        {"VideoMute", [](HttpAPI& a) { return a.VideoMute("m1", "S", "u2", true); }, "/room//member/video/mute",
         R"({"dst":"u2","meetingId":"m1","muted":"1","ss":"S"})"},
        {"KickOutUser", [](HttpAPI& a) { return a.KickOutUser("m1", "S", "u2"); }, "/room//member/kickOut",
         R"({"dst":"u2","meetingId":"m1","ss":"S"})"},
        {"RoomMute", [](HttpAPI& a) { return a.RoomMute("m1", "S", true); }, "/room//mute",
         R"({"meetingId":"m1","muted":"1","ss":"S"})"},
        {"RoomClose", [](HttpAPI& a) { return a.RoomClose("m1", "S"); }, "/room//close", R"({"meetingId":"m1","ss":"S"})"},
        {"SendCustomerMessage, empty dst, UTF-8 text",
         [](HttpAPI& a) { return a.SendCustomerMessage("m1", "S", "", "hi \xc3\xbc \"q\""); }, "/room//message/send",
         "{\"dst\":\"\",\"meetingId\":\"m1\",\"msg\":\"hi \xc3\xbc \\\"q\\\"\",\"ss\":\"S\"}"},
        {"GetTranslateLpsAddr", [](HttpAPI& a) { return LpsCode(a, "S"); }, "/room//trans/lps/get", R"({"ss":"S"})"},
    };
    return cases;
}

using HttpEndpoints = HttpClientTest;

// Requests are cleared for each case, so OnlyRequest sees just the one that case sent.
TEST_F(HttpEndpoints, EachEndpointPostsItsExactBodyToItsPath) {
    for (const auto& c : Endpoints()) {
        server->ClearRequests();
        EXPECT_EQ(c.call(api), 0) << c.name;
        const auto request = OnlyRequest();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(request.body, c.body) << c.name;
        // The endpoints never set this header themselves; it is checked here because every call
        // shares the same transport.
        EXPECT_EQ(request.Header("Content-Type"), "application/json;charset=UTF-8") << c.name;
    }
}

// Each service errcode maps to the same public code at every endpoint. For example, 4002 gives 22,
// and the string "4003" is accepted just as a number would be, giving 7.
TEST_F(HttpEndpoints, ServiceCodesReachEveryEndpointMapped) {
    const struct {
        const char* reply;
        int publicCode;
    } replies[] = {{R"({"errcode":4002,"errmsg":"no such meeting"})", 22},
                   {R"({"errcode":"4003"})", 7},
                   {R"({"errcode":1001})", 3},
                   {R"({"errcode":5000})", 1}};
    for (const auto& reply : replies) {
        server->SetReply({200, reply.reply});
        for (const auto& c : Endpoints()) EXPECT_EQ(c.call(api), reply.publicCode) << c.name << " " << reply.reply;
    }
    // The "Return Error" line from Call carries the service's own errmsg.
    EXPECT_NE(Log().find("[ERROR]Return Error code:4002 msg:no such meeting"), std::string::npos);
    // Through ZLOG_AS and QualifiedName, a line logged from Call is named after the endpoint (here
    // KickOutUser), not after Call.
    EXPECT_NE(Log().find(":Zento::ConferenceEngine::HttpAPI::KickOutUser:"), std::string::npos);
}

// Each case leaves out one required argument. Each one must return 3 and log the names of its
// arguments. A non-empty session or password appears only as "******".
TEST_F(HttpEndpoints, MissingRequiredArgumentsFailWithThreeAndSendNothing) {
    const struct {
        std::function<int(HttpAPI&)> call;
        const char* message;
    } cases[] = {
        {[](HttpAPI& a) { return ProfileCode(a, "", "Ann", "pw", ""); },
         "GetProfile params error userId  userName: Ann or pwd: ****** empty!!|"},
        {[](HttpAPI& a) { return ProfileCode(a, "u7", "Ann", "", ""); },
         "GetProfile params error userId u7 userName: Ann or pwd:  empty!!|"},
        {[](HttpAPI& a) { return RoomCode(a, "", false, "S"); }, "GetRoom params error roomId:  or session: ****** empty!!|"},
        {[](HttpAPI& a) { return RoomCode(a, "r1", false, ""); }, "GetRoom params error roomId: r1 or session:  empty!!|"},
        {[](HttpAPI& a) { return RoomInfoCode(a, "", "S"); }, "GetRoomInfo params error meetingId:  or session: ******"},
        {[](HttpAPI& a) { return a.AudioMute("m1", "S", "", true); },
         "AudioMute params error meetingId: m1 or session: ****** or dst:  empty!!|"},
        {[](HttpAPI& a) { return a.VideoMute("m1", "", "u2", true); }, "VideoMute params error meetingId: m1 or session: "},
        {[](HttpAPI& a) { return a.KickOutUser("", "S", "u2"); }, "KickOutUser params error meetingId:  or session:"},
        {[](HttpAPI& a) { return a.RoomMute("", "S", true); }, "RoomMute params error meetingId:  or session: ******"},
        {[](HttpAPI& a) { return a.RoomClose("m1", ""); }, "RoomClose params error meetingId: m1 or session:  empty!!|"},
        {[](HttpAPI& a) { return a.SendCustomerMessage("m1", "S", "u2", ""); },
         "SendCustomerMessage params error meetingId: m1  msg:  or session: ****** empty!!|"},
        {[](HttpAPI& a) { return LpsCode(a, ""); }, "GetTranslateLpsAddr params error session:  empty!!|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(api), 3) << c.message;
        EXPECT_NE(Log().find(std::string("[ERROR]") + c.message), std::string::npos) << c.message;
    }
    // Checked after all the cases: a failed argument check never reaches the server.
    EXPECT_TRUE(server->Requests().empty());

    // The callbacks still run, with no record and an empty text.
    bool profileCalled = false;
    // Even on an argument error the callback runs once, with a null profile and code 3.
    api.GetProfile("", "", "", "", [&](UserInfo* profile, int code) {
        profileCalled = true;
        EXPECT_EQ(profile, nullptr);
        EXPECT_EQ(code, 3);
    });
    EXPECT_TRUE(profileCalled);
    // GetRoom returns whatever its callback returns. Here room is null and code is 3, so the
    // result is 3*10 = 30.
    EXPECT_EQ(api.GetRoom("", false, "", [](RoomInfo* room, int code) { return room ? -1 : code * 10; }), 30);
    std::optional<std::string> text;
    api.GetRoomInfo("", "S", [&](const std::string& data, int) { text = data; });
    // The argument-error path passes an empty string, unlike the "null" text that a reply without
    // data gives.
    EXPECT_EQ(text, "");
}

TEST_F(HttpEndpoints, SignInFillsTheProfileAndItsSessionIsCachedForTheNextSignIn) {
    server->SetReply({200, R"({"errcode":0,"data":{"ss":"T1","userId":"other"}})"});
    std::optional<UserInfo> kept;
    api.GetProfile("u7", "Ann", "pw", "", [&](UserInfo* profile, int code) {
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(code, 0);
        // profile points at an object local to GetProfile, so the test copies it inside the
        // callback.
        kept = *profile;
    });
    ASSERT_TRUE(kept);
    // The identity fields come from the arguments; the reply's "userId":"other" is ignored. Only
    // the session comes from the reply.
    EXPECT_EQ(kept->m_userId, "u7");
    EXPECT_EQ(kept->m_userName, "Ann");
    EXPECT_EQ(kept->m_password, "pw");
    EXPECT_EQ(kept->m_session, "T1");
    // These flags are set by UserInfo's constructor, not by the reply.
    EXPECT_TRUE(kept->m_bPublishAudio && kept->m_bSubscribeVideo);
    EXPECT_EQ(kept->m_logger, logger);

    // Saved after a successful sign-in, it comes back for the same user id and only for it.
    EXPECT_TRUE(kept->SaveSession());
    EXPECT_EQ(UserInfo("u7", "", "", logger).m_session, "T1");
    EXPECT_EQ(UserInfo("u8", "", "", logger).m_session, "");
    const std::string file = ReadFile(Utils::GetConfigFolder() + "/config.ini");
    EXPECT_NE(file.find("[UserInfo-u7]\nsession=T1\n"), std::string::npos) << file;

    // A reply without a session leaves it empty, whatever was cached.
    server->SetReply({200, R"({"errcode":0,"data":{"ss":5}})"});
    // A non-string "ss" yields an empty session, even though "T1" was both passed in and cached,
    // because GetProfile overwrites whatever the constructor loaded.
    api.GetProfile("u7", "Ann", "pw", "T1", [&](UserInfo* profile, int) { EXPECT_EQ(profile->m_session, ""); });
}

TEST_F(HttpEndpoints, RoomLookupBuildsTheRoomServerOnlyFromHostAndPort) {
    const struct {
        const char* data;
        RoomInfo expected;
    } cases[] = {
        {R"({"meetingId":"M9","roomServer":{"host":"rs.example","wssPort":"443","lps":"push:1883"}})",
         {"M9", "wss://rs.example:443", "push:1883"}},
        {R"({"meetingId":"M9","roomServer":{"host":"rs.example","lps":"push:1883"}})", {"M9", "", "push:1883"}},
        {R"({"meetingId":9,"roomServer":{"host":"rs.example","wssPort":443}})", {"", "", ""}},
        {R"({"meetingId":"M9","roomServer":"rs.example:443"})", {"M9", "", ""}},
    };
    for (const auto& c : cases) {
        server->SetReply({200, std::string(R"({"errcode":0,"data":)") + c.data + "}"});
        RoomInfo seen;
        EXPECT_EQ(api.GetRoom("r1", false, "S", [&](RoomInfo* room, int code) {
            seen = *room;
            // Adding 40 to the code proves that GetRoom returns the callback's value: a code of 0
            // yields 40.
            return code + 40;
        }), 40) << c.data;
        EXPECT_EQ(seen.meetingId, c.expected.meetingId) << c.data;
        EXPECT_EQ(seen.roomServer, c.expected.roomServer) << c.data;
        EXPECT_EQ(seen.lps, c.expected.lps) << c.data;
    }
}

TEST_F(HttpEndpoints, RoomDetailsAndTranslationAddressComeFromData) {
    std::string text;
    // "data" is passed on as compact text with its keys sorted, so "a" comes before "b" whatever
    // order the reply used.
    server->SetReply({200, R"({"errcode":0,"data":{"b":[1,"x"],"a":{"n":null}}})"});
    api.GetRoomInfo("m1", "S", [&](const std::string& data, int) { text = data; });
    EXPECT_EQ(text, R"({"a":{"n":null},"b":[1,"x"]})");
    server->SetReply({200, R"({"errcode":0})"});
    api.GetRoomInfo("m1", "S", [&](const std::string& data, int) { text = data; });
    // A reply with no "data" gives the text "null", not an empty string.
    EXPECT_EQ(text, "null");

    std::string addr = "before";
    server->SetReply({200, R"({"errcode":0,"data":{"addr":"10.0.0.5:1883"}})"});
    EXPECT_EQ(api.GetTranslateLpsAddr("S", addr), 0);
    EXPECT_EQ(addr, "10.0.0.5:1883");
    // A non-string "addr" still reports 0 but leaves addr as it was from the previous call.
    server->SetReply({200, R"({"errcode":0,"data":{"addr":7}})"});
    EXPECT_EQ(api.GetTranslateLpsAddr("S", addr), 0);
    EXPECT_EQ(addr, "10.0.0.5:1883");
}

// Covers every secret that can reach a log: the password and session that are sent, the session
// that is received, and the client key.
TEST_F(HttpEndpoints, SecretsNeverReachTheLogInClear) {
    server->SetReply({200, R"({"errcode":0,"data":{"ss":"fresh-token-77"}})"});
    api.GetProfile("u7", "Ann", "pw-secret-55", "old-token-66", [](UserInfo*, int) {});
    api.RoomClose("m1", "old-token-66");
    const std::string log = Log();
    for (const char* secret : {"pw-secret-55", "old-token-66", "fresh-token-77", kDefaultClientKey}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // The lines themselves are still there, with the secrets masked.
    EXPECT_NE(log.find(R"(SetUpCurlHandle requestUrl: )" + server->Url() +
                       R"(/room//profile/get  requestParams: {"clientKey":"******",)"),
              std::string::npos);
    EXPECT_NE(log.find(R"("passWord":"******","ss":"******","userId":"u7")"), std::string::npos);
    EXPECT_NE(log.find(R"(result = {"data":{"ss":"******"},"errcode":0}, errCode = 0)"), std::string::npos);

    // The application key and secret are settings, taken from the environment when it is read and
    // not from whatever the environment says at the time of a request.
    env.Set("ZENTO_APP_KEY", "11112222").Set("ZENTO_APP_SECRET", "s3cr3t");
    server->ClearRequests();
    api.GetProfile("u7", "Ann", "pw", "", [](UserInfo*, int) {});
    EXPECT_NE(OnlyRequest().body.find(std::string(R"("clientKey":")") + kDefaultClientKey), std::string::npos);
    HttpAPI configured(logger, kIdentity, Settings::Read());
    configured.SetRootHost(server->Url());
    server->ClearRequests();
    configured.GetProfile("u7", "Ann", "pw", "", [](UserInfo*, int) {});
    // MD5("s3cr3t11112222")
    EXPECT_NE(OnlyRequest().body.find(R"("clientKey":"8cebb97411d6b1e6ce2311b714b3dd81")"), std::string::npos);
}

}  // namespace
}  // namespace Zento::Testing
