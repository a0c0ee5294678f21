/*
 * Tests HttpAPI's plain-HTTP transport against the fixture server. It covers how the request URL
 * is built from the root host, which scheme options a URL selects, how HTTP status and refused
 * connections become internal codes, how the JSON envelope is read, and how ToErrorCode turns
 * internal codes into public ones. It also checks the receive callback's overflow guards, the
 * stall timeout, the allowed protocols and the JSON nesting limit. RoomClose shows the public
 * code; SendHTTPRequest, ParseJsonResult and OnResultData are called directly to see internal
 * codes. Log() reads back the fixture's log file to match exact lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>

#include "engine/http/tests/HttpTestFixture.h"
#include "engine/util/JsonDepth.h"
#include "test_support/Net.h"

namespace Zento::Testing {
namespace {

using ConferenceEngine::HttpRequest;
using ConferenceEngine::HttpResponse;
using ConferenceEngine::HttpResult;

using HttpTransport = HttpClientTest;

// Root host, "/room/" and the path are joined as they stand. The path's leading slash gives
// "room//get", and a trailing slash on the root adds a second "//".
TEST_F(HttpTransport, UrlIsRootHostThenRoomThenPathWithNothingRemoved) {
    api.SetRootHost("http://svc:8080");
    EXPECT_EQ(api.GetRequestUrl("/get"), "http://svc:8080/room//get");
    api.SetRootHost("http://svc:8080/");
    EXPECT_EQ(api.GetRequestUrl("/mute"), "http://svc:8080//room//mute");

    // With an empty root host, RoomClose returns 3 before anything is sent.
    api.SetRootHost("");
    EXPECT_EQ(api.GetRequestUrl("/get"), "");
    EXPECT_EQ(api.RoomClose("m1", "S"), 3);
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_NE(Log().find("GetRequestUrl server address is empty, Please setRootHost first!!!"), std::string::npos);
}

TEST_F(HttpTransport, HttpsAnywhereInTheUrlSelectsTheSecureOptions) {
    EXPECT_EQ(HttpRequest("https://svc/room//get").scheme, 2);
    EXPECT_EQ(HttpRequest("http://svc/https/room//get").scheme, 2);
    EXPECT_EQ(HttpRequest("http://svc/room//get").scheme, 1);
    EXPECT_EQ(HttpRequest("HTTPS://svc/room//get").scheme, 2);

    // A plain server still answers when the letters appear in its path.
    api.SetRootHost(server->Url() + "/https");
    EXPECT_EQ(api.RoomClose("m1", "S"), 0);
    EXPECT_EQ(OnlyRequest().path, "/https/room//close");
}

TEST_F(HttpTransport, HttpStatusGivesTheTransportCode) {
    const struct {
        int status;
        int internal;
        int publicCode;
    } cases[] = {{200, 0, 0}, {302, 6, 1}, {404, 4, 1}, {408, 5, 1}, {500, 6, 1}, {504, 5, 1}};
    for (const auto& c : cases) {
        server->SetReply({c.status, R"({"errcode":0})"});
        HttpRequest request(api.GetRequestUrl("/close"));
        request.body = {{"ss", "S"}};
        const auto result = api.SendHTTPRequest(&request);
        ASSERT_TRUE(result) << c.status;
        EXPECT_EQ(result->errCode, c.internal) << c.status;
        EXPECT_EQ(api.RoomClose("m1", "S"), c.publicCode) << c.status;
    }
    // A null request gives a null result and a log line instead of a request.
    EXPECT_EQ(api.SendHTTPRequest(nullptr), nullptr);
    EXPECT_NE(Log().find("SendHTTPRequest error pRequest is null return!!!"), std::string::npos);
}

TEST_F(HttpTransport, RefusedConnectionDependsOnTheMachinesConnectivity) {
    // No listener is on this port, so the connection is refused. The connectivity double then
    // decides between internal 9 (online) and 1 (offline), and both reach the caller as 2.
    api.SetRootHost("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()));
    const struct {
        bool connected;
        int internal;
        const char* message;
    } cases[] = {{true, 9, "Cannot connect network or URL is invalid"}, {false, 1, "No network"}};
    for (const auto& c : cases) {
        connectivity.Set(c.connected);
        HttpRequest request(api.GetRequestUrl("/close"));
        request.body = {{"ss", "S"}};
        EXPECT_EQ(api.SendHTTPRequest(&request)->errCode, c.internal);
        EXPECT_EQ(api.RoomClose("m1", "S"), 2);
        EXPECT_NE(Log().find(std::string("[ERROR]") + c.message), std::string::npos) << c.message;
    }
}

// Each member is read on its own. errcode may be an integer or a string with leading blanks and a
// numeric prefix ("  -12abc"→-12). Anything else gives 3: a missing errcode, a bool, a fraction,
// 99999999999, or a body that is not an object. errmsg is kept only as a string, data only as an
// object, and both survive a missing errcode.
TEST_F(HttpTransport, EnvelopeIsReadMemberByMember) {
    const struct {
        const char* body;
        int errCode;
        const char* errMsg;
        const char* data;
    } cases[] = {
        {R"({"errcode":"4002","errmsg":"gone","data":{"a":1}})", 4002, "gone", R"({"a":1})"},
        {R"({"errcode":4003,"errmsg":7})", 4003, "", "null"},
        {R"({"errcode":"  -12abc"})", -12, "", "null"},
        {R"({"errcode":0,"data":[1,2]})", 0, "", "null"},
        {R"({"errcode":0,"data":"text"})", 0, "", "null"},
        {R"([{"errcode":0,"errmsg":"x","data":{}}])", 3, "", "null"},
        {"", 3, "", "null"},
        {R"({"errcode":0)", 3, "", "null"},
        {R"({"errmsg":"no code","data":{"a":1}})", 3, "no code", R"({"a":1})"},
        {R"({"errcode":"abc"})", 3, "", "null"},
        {R"({"errcode":true})", 3, "", "null"},
        {R"({"errcode":1.5})", 3, "", "null"},
        {R"({"errcode":99999999999})", 3, "", "null"},
    };
    for (const auto& c : cases) {
        HttpResult result;
        api.ParseJsonResult(c.body, &result);
        EXPECT_EQ(result.errCode, c.errCode) << c.body;
        EXPECT_EQ(result.errMsg, c.errMsg) << c.body;
        EXPECT_EQ(result.data.dump(), c.data) << c.body;
    }
    // The log text is matched letter for letter.
    EXPECT_NE(Log().find("[ERROR]parseJsonResult not valid JSON fromat :"), std::string::npos);

    // The same through the wire: a 200 with no body at all.
    server->SetReply({200, ""});
    HttpRequest request(api.GetRequestUrl("/close"));
    EXPECT_EQ(api.SendHTTPRequest(&request)->errCode, 3);
}

TEST_F(HttpTransport, CodeTableMapsToPublicCodesAndLogsTheMessage) {
    const struct {
        int code;
        int publicCode;
        const char* line;
    } cases[] = {
        {0, 0, "[INFO]Return OK"},
        {1, 2, "[ERROR]No network"},
        {3, 1, "[ERROR]Result parse error"},
        {9, 2, "[ERROR]Cannot connect network or URL is invalid"},
        {1001, 3, "[ERROR]Param error"},
        {1007, 1, "[ERROR]Session is invalid"},
        {4002, 22, "[ERROR]Meeting not exist"},
        {4003, 7, "[ERROR]Not meeting member"},
        {4010, 1, "[ERROR]CurrentUser already be kicked ,join failed"},
        {5000, 1, "[ERROR]Unknown error code 5000"},
        {-1, 1, "[ERROR]Unknown error code -1"},
    };
    // Each internal code maps as listed, and unknown ones, including negative ones, go to 1 with
    // their value in the message. The log lines also carry the qualified function name, checked
    // below.
    for (const auto& c : cases) {
        EXPECT_EQ(api.ToErrorCode(c.code), c.publicCode) << c.code;
        EXPECT_NE(Log().find(c.line), std::string::npos) << c.line;
    }
    EXPECT_NE(Log().find(":Zento::ConferenceEngine::HttpAPI::ToErrorCode:"), std::string::npos);
}

TEST_F(HttpTransport, ReceiveAppendsChunksAndRefusesSizesThatDoNotFit) {
    HttpResponse response;
    response.logger = logger;
    char chunk[] = "abc";
    // The callback appends size×count bytes and returns that count, whatever the split: 1×3 and
    // 3×1 both take three.
    EXPECT_EQ(api.OnResultData(chunk, 1, 3, &response), 3u);
    EXPECT_EQ(api.OnResultData(chunk, 3, 1, &response), 3u);
    EXPECT_EQ(response.data, "abcabc");

    // size x count overflows, then old size + chunk + 1 overflows: nothing is allocated.
    const size_t huge = std::numeric_limits<size_t>::max();
    // huge/2+1 is 2^63, and ×2 wraps to 0 in size_t. The call returns 0, which refuses the chunk,
    // and the data stays empty.
    EXPECT_EQ(api.OnResultData(chunk, huge / 2 + 1, 2, &response), 0u);
    EXPECT_TRUE(response.data.empty());
    EXPECT_EQ(api.OnResultData(chunk, 3, 1, &response), 3u);
    // 3 bytes held plus 18446744073709551612 is 18446744073709551615, and +1 for the terminator
    // wraps. The call is refused, and the data held before is expected to be emptied too.
    EXPECT_EQ(api.OnResultData(chunk, huge - 3, 1, &response), 0u);
    EXPECT_TRUE(response.data.empty());
    EXPECT_NE(Log().find("recv httpresult data size 18446744073709551612 realloc size 18446744073709551615 failed "
                         "ignore!!!"),
              std::string::npos);
}

TEST_F(HttpTransport, AServerThatStallsIsLeftAtTheLowSpeedLimit) {
    // The port never answers, so the transfer ends with libcurl code 28 (timeout) and public code
    // 2.
    const UnansweringPort silent(UnansweringPort::Silent);
    ASSERT_NE(silent.Port(), 0);
    api.SetRootHost("http://127.0.0.1:" + std::to_string(silent.Port()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api.RoomClose("m1", "S"), 2);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 30 bytes/s over 5 s, well before the 15 s limit of the whole transfer.
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 12.0);
    EXPECT_NE(Log().find("/room//close failed(28): "), std::string::npos) << Log();
}

TEST_F(HttpTransport, OnlyHttpAndHttpsRootHostsAreUsed) {
    // A "service" in local files that would answer with success if it were read.
    std::filesystem::create_directories(folder.Path() + "/svc/room/");
    // This file sits at the path RoomClose would ask for, so a success would show that the local
    // file was read. Upper-case FILE and ftp are refused too, logged with libcurl code 1.
    std::ofstream(folder.Path() + "/svc/room//close") << R"({"errcode":0})";
    for (const std::string& root : {"file://" + folder.Path() + "/svc", "FILE://" + folder.Path() + "/svc",
                                   "ftp://127.0.0.1:" + std::to_string(FreeLoopbackPort())}) {
        api.SetRootHost(root);
        EXPECT_NE(api.RoomClose("m1", "S"), 0) << root;
    }
    EXPECT_NE(Log().find("failed(1): "), std::string::npos) << "unsupported protocol";
}

TEST_F(HttpTransport, DeeplyNestedRepliesAreRefusedWithoutHarm) {
    // A million levels, whether closed inside data or a bare run of '{', is refused as a parse
    // error, which RoomClose reports as 1.
    const size_t levels = 1000000;
    const std::string deep = std::string(levels, '[') + std::string(levels, ']');
    server->SetReply({200, R"({"errcode":0,"data":{"ss":"secret-88","deep":)" + deep + "}}"});
    EXPECT_EQ(api.RoomClose("m1", "S"), 1);
    server->SetReply({200, std::string(levels, '{')});
    EXPECT_EQ(api.RoomClose("m1", "S"), 1);

    // Exactly at the limit (the envelope and "data" are two of the levels) still reads.
    const std::string fine = std::string(kMaxJsonNesting - 2, '[') + std::string(kMaxJsonNesting - 2, ']');
    server->SetReply({200, R"({"errcode":4003,"data":{"ss":"secret-88","x":)" + fine + "}}"});
    EXPECT_EQ(api.RoomClose("m1", "S"), 7);

    const std::string log = Log();
    EXPECT_NE(log.find("parseJsonResult not valid JSON fromat :nested deeper than 100 levels"), std::string::npos);
    EXPECT_NE(log.find("result = (reply nested too deeply to be shown)"), std::string::npos);
    // Neither the refused reply nor the accepted one is written out, so the marker string inside
    // data never appears in the log.
    EXPECT_EQ(log.find("secret-88"), std::string::npos);
}

}  // namespace
}  // namespace Zento::Testing
