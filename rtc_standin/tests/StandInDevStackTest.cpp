// Stand-in media engines against the development meeting service: the room server the service
// hands out in the room lookup, its access rules, room details from live membership, and the host's
// kick-out and close reaching the engines.
#include <gtest/gtest.h>

#include "devstack/tests/ServiceFixture.h"
#include "rtc_standin/tests/RtcDriverProcess.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

class StandInWithDevStack : public MeetingTest {
protected:
    std::unique_ptr<RtcDriverProcess> Engine(const std::string& name) {
        auto driver = std::make_unique<RtcDriverProcess>(name, folder.Path(),
                                                         std::map<std::string, std::string>{
                                                             {"ZENTO_TLS_CA_BUNDLE", Stack().caBundle}});
        EXPECT_TRUE(driver->Ready()) << driver->Output();
        return driver;
    }
    // Joins with the room server address and session the service gave; the joined line.
    std::string Join(RtcDriverProcess& engine, const std::string& user, const std::string& session) {
        const auto [code, info] = Lookup(session, room);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(info.roomServer.rfind("wss://", 0), 0u) << info.roomServer;
        const size_t mark = engine.Mark();
        EXPECT_EQ(engine.Do("join " + info.roomServer + " " + info.meetingId + " " + user + " " + session + " " + user),
                  "1");
        return engine.WaitFor([](const std::string& l) { return StartsWith(l, "joined"); }, mark).value_or("never");
    }
};

TEST_F(StandInWithDevStack, EnginesMeetSeeEachOtherAndFollowTheHostsControls) {
    auto aliceEngine = Engine("alice");
    auto bobEngine = Engine("bob");
    auto carolEngine = Engine("carol");
    EXPECT_EQ(Join(*aliceEngine, "alice", alice), "joined");
    EXPECT_EQ(Join(*bobEngine, "bob", bob), "joined alice/000");
    EXPECT_EQ(Join(*carolEngine, "carol", carol), "joined alice/000 bob/000");

    // Presence passes the room server's rules; the service sees who publishes what.
    size_t bobMark = bobEngine->Mark();
    EXPECT_EQ(aliceEngine->Do("pubcam 1"), "1");
    EXPECT_TRUE(bobEngine->WaitForLine("member alice 3 alice", bobMark));
    nlohmann::json details;
    EXPECT_TRUE(WaitUntil(
        [&] {
            details = Details(meetingId, alice).second;
            return details.is_object() && details["members"].size() == 3;
        },
        10s, 50ms))
        << details.dump();

    // The host kicks bob out: bob hears it, the others see him leave.
    const size_t aliceMark = aliceEngine->Mark();
    bobMark = bobEngine->Mark();
    ASSERT_EQ(api.KickOutUser(meetingId, alice, "bob"), 0);
    EXPECT_TRUE(bobEngine->WaitForLine("member bob 8 bob", bobMark)) << bobEngine->Output();
    EXPECT_TRUE(aliceEngine->WaitFor([](const std::string& l) { return StartsWith(l, "member bob 1"); }, aliceMark));

    // The host closes the room: every engine still in it is told.
    const size_t carolMark = carolEngine->Mark();
    ASSERT_EQ(api.RoomClose(meetingId, alice), 0);
    EXPECT_TRUE(aliceEngine->WaitFor([](const std::string& l) { return StartsWith(l, "error 502"); }, aliceMark));
    EXPECT_TRUE(carolEngine->WaitFor([](const std::string& l) { return StartsWith(l, "error 502"); }, carolMark));
}

}  // namespace
}  // namespace Zento::Testing
