/*
 * Tests the push record parsers. ReadQualityNumber wraps any JSON number or boolean into 8 bits.
 * ParseStatusText reads a leading integer and clamps it to int32. Notification::ParseNotification
 * handles networkQuality users and logs why an entry is rejected. ParseBrokerPort accepts only
 * plain decimal ports from 1 to 65535.
 */
#include "engine/push/PushRecords.h"

#include <gtest/gtest.h>

#include "engine/push/BrokerSession.h"
#include "test_support/LogCapture.h"

namespace Zento::LPSClient {
namespace {

using Json = nlohmann::json;

TEST(PushRecordsTest, QualityFiguresAreKeptInEightBits) {
    struct Case {
        const char* json;
        uint8_t expected;
    };
    // Traced expectations: 300 mod 256 gives 44, and 2.9 truncates to 2. -1 wraps to 255, and -2.5
    // truncates to -2, then wraps to 254. 4294967297 (2^32+1) gives 1, and 18446744073709551615
    // (2^64-1) gives 255. true and false give 1 and 0.
    const Case cases[] = {
        {"7", 7},          {"300", 44},       {"2.9", 2},        {"true", 1},       {"false", 0},
        {"-1", 255},       {"-2.5", 254},     {"4294967297", 1}, {"1e300", 0},      {"18446744073709551615", 255},
    };
    for (const auto& c : cases) {
        // 99 is never an expected value, so each case proves that out was written.
        uint8_t out = 99;
        EXPECT_TRUE(ReadQualityNumber(Json::parse(c.json), out)) << c.json;
        EXPECT_EQ(out, c.expected) << c.json;
    }
    uint8_t out = 0;
    // Strings, null, arrays and objects are refused, even a string holding a number.
    for (const char* wrong : {"\"5\"", "null", "[1]", "{}"}) EXPECT_FALSE(ReadQualityNumber(Json::parse(wrong), out));
}

TEST(PushRecordsTest, StatusTextReadsLikeAnIntegerPrefix) {
    // Leading spaces are skipped and one sign is read before the digits; parsing stops at the
    // first non-digit. With no digits the result is 0, so "- 1" fails on the space. Overflow
    // clamps to INT32_MAX or INT32_MIN.
    const std::pair<const char*, int32_t> cases[] = {
        {"1", 1},   {"0", 0},        {"  -3", -3},         {"+7x", 7},           {"12abc", 12},
        {"", 0},    {"abc", 0},      {"- 1", 0},           {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseStatusText(text), expected) << text;
}

TEST(PushRecordsTest, NetworkQualityEntriesAndTheirFailures) {
    Testing::LogCapture log;
    // tx and rx go through the same 8-bit rule: 300 becomes 44, 2.9 becomes 2 and true becomes 1.
    Notification good(Json::parse(R"({"event":"networkQuality","users":[
        {"uid":"a","tx":300,"rx":2.9},{"uid":"b","tx":true,"rx":0}]})"),
                      log.Get());
    ASSERT_TRUE(good.ParseNotification());
    EXPECT_EQ(good.type, kNetworkQuality);
    EXPECT_EQ(good.description, "networkQuality");
    ASSERT_EQ(good.users.size(), 2u);
    EXPECT_EQ(good.users[0].uid, "a");
    EXPECT_EQ(good.users[0].tx, 44);
    EXPECT_EQ(good.users[0].rx, 2);
    EXPECT_EQ(good.users[1].tx, 1);
    // Each entry is logged as dumped JSON, whose keys nlohmann::json prints in sorted order.
    EXPECT_EQ(log.Count("current userQuality str {\"rx\":2.9,\"tx\":300,\"uid\":\"a\"}"), 1u);

    Notification empty(Json::parse(R"({"event":"networkQuality","users":[]})"), log.Get());
    EXPECT_TRUE(empty.ParseNotification());
    EXPECT_TRUE(empty.users.empty());

    // Without a users array: not valid, and nothing is logged as an error.
    for (const char* data : {R"({"event":"networkQuality"})", R"({"event":"networkQuality","users":{}})"}) {
        Notification none(Json::parse(data), log.Get());
        EXPECT_FALSE(none.ParseNotification());
    }
    EXPECT_EQ(log.Count("invalid JSON users data"), 0u);

    // One bad entry fails the whole notification, even after a good one, and logs exactly one
    // line: the fixed prefix followed by this reason.
    const std::pair<const char*, const char*> broken[] = {
        {R"([{"uid":"a","rx":1}])", "key 'tx' not found"},
        {R"([{"uid":"a","tx":"1","rx":1}])", "'tx' must be a number, but is string"},
        {R"([{"uid":7,"tx":1,"rx":1}])", "'uid' must be a string, but is number"},
        {R"([{"uid":"a","tx":1,"rx":1}, 5])", "entry must be an object, but is number"},
    };
    for (const auto& [users, reason] : broken) {
        Notification bad(Json::parse(std::string(R"({"event":"networkQuality","users":)") + users + "}"), log.Get());
        EXPECT_FALSE(bad.ParseNotification()) << users;
        EXPECT_EQ(log.Count(std::string("ParseNotification networkQuality invalid JSON users data :") + reason), 1u)
            << users;
    }
}

TEST(PushRecordsTest, BrokerPortTexts) {
    uint16_t port = 0;
    EXPECT_TRUE(ParseBrokerPort("1883", port));
    EXPECT_EQ(port, 1883);
    EXPECT_TRUE(ParseBrokerPort("65535", port));
    EXPECT_EQ(port, 65535);
    // Rejected: empty text, 0, values above 65535, any sign, surrounding spaces, non-digits and
    // hex.
    for (const char* bad : {"", "0", "65536", "99999", "123456", "-1", "+80", " 80", "80 ", "8o", "0x50"}) {
        EXPECT_FALSE(ParseBrokerPort(bad, port)) << bad;
    }
}

}  // namespace
}  // namespace Zento::LPSClient
