// Stand-in media engines in separate processes carrying VP8 video through the development meeting
// service's SFUs (Janus VideoRoom), all inside the private network namespace this suite runs in
// (devstack/media-namespace): pictures with the sender's colours, a mute that stops the stream, a
// kicked member's pictures that stop, a close that ends the room, a lost SFU that comes back, and
// an SFU announced again only after members are back from a room-server restart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devstack/tests/ServiceFixture.h"
#include "rtc_standin/VideoFrames.h"
#include "rtc_standin/tests/RtcDriverProcess.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

class SfuMediaTest : public MeetingTest {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("ZENTO_MEDIA_NAMESPACE_UNAVAILABLE")) return;
        MeetingTest::SetUpTestSuite();
    }
    void SetUp() override {
        if (const char* why = std::getenv("ZENTO_MEDIA_NAMESPACE_UNAVAILABLE")) GTEST_SKIP() << why;
        MeetingTest::SetUp();
    }

    struct Participant {
        std::string user;
        std::string session;
        std::unique_ptr<RtcDriverProcess> engine;
    };

    Participant Enter(const std::string& user, const std::string& session) {
        Participant p{user, session,
                      std::make_unique<RtcDriverProcess>(
                          user, folder.Path(),
                          std::map<std::string, std::string>{{"ZENTO_TLS_CA_BUNDLE", Stack().caBundle}})};
        EXPECT_TRUE(p.engine->Ready()) << p.engine->Output();
        EXPECT_EQ(p.engine->Do("log " + folder.Path() + "/" + user), "1");
        Join(p);
        EXPECT_EQ(p.engine->Do("render 1"), "1");
        EXPECT_TRUE(WaitUntil([&] { return EngineLog(user).find("SFU session open") != std::string::npos; }, 10s))
            << EngineLog(user);
        return p;
    }
    std::string EngineLog(const std::string& user) const {
        std::string text;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path() + "/" + user, ignored)) {
            std::ifstream in(entry.path());
            std::stringstream all;
            all << in.rdbuf();
            text += all.str();
        }
        return text;
    }
    void Join(Participant& p) {
        const auto [code, info] = Lookup(p.session, room, true);
        ASSERT_EQ(code, 0);
        const size_t mark = p.engine->Mark();
        ASSERT_EQ(p.engine->Do("join " + info.roomServer + " " + info.meetingId + " " + p.user + " " + p.session + " " +
                               p.user),
                  "1");
        ASSERT_TRUE(p.engine->WaitFor([](const std::string& l) { return StartsWith(l, "joined"); }, mark));
    }
    // True once `viewer` received a frame of `sender`'s camera in the sender's pattern colours.
    static bool SeesPattern(const Participant& viewer, const std::string& sender, size_t mark,
                            std::chrono::milliseconds timeout = 15s) {
        const RTCStandIn::PatternColour colour = RTCStandIn::PatternColourOf(sender);
        return viewer.engine
            ->WaitFor(
                [&](const std::string& line) {
                    const auto frame = ParseFrameLine(line);
                    return frame && frame->userId == sender && frame->source == "camera" &&
                           std::abs(frame->u - colour.u) <= 8 && std::abs(frame->v - colour.v) <= 8 &&
                           frame->bar >= 0;
                },
                mark, timeout)
            .has_value();
    }
};

TEST_F(SfuMediaTest, EveryoneSeesEveryoneElsesPicturesAndAMuteStopsTheStream) {
    std::vector<Participant> people;
    people.push_back(Enter("alice", alice));
    people.push_back(Enter("bob", bob));
    people.push_back(Enter("carol", carol));
    std::vector<size_t> marks;
    for (auto& p : people) {
        marks.push_back(p.engine->Mark());
        ASSERT_EQ(p.engine->Do("pubcam 1"), "1");
    }
    for (auto& viewer : people) {
        for (auto& sender : people) {
            if (&viewer != &sender) {
                EXPECT_EQ(viewer.engine->Do("sub " + sender.user + " camera 1"), "1");
            }
        }
    }
    for (size_t v = 0; v < people.size(); ++v) {
        for (auto& sender : people) {
            if (&people[v] == &sender) continue;
            EXPECT_TRUE(SeesPattern(people[v], sender.user, marks[v])) << people[v].user << " <- " << sender.user << "\n"
                                                                       << people[v].engine->Output();
        }
    }

    // alice stops her camera: within a second no more of her frames reach bob.
    ASSERT_EQ(people[0].engine->Do("pubcam 0"), "1");
    std::this_thread::sleep_for(1s);
    const size_t quiet = people[1].engine->Mark();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(people[1].engine->Frames("alice", "camera", quiet).empty());
    EXPECT_FALSE(people[1].engine->Frames("carol", "camera", quiet).empty());
}

TEST_F(SfuMediaTest, AKickedMembersPicturesStopAndCloseEndsTheRoomForEveryone) {
    Participant host = Enter("alice", alice);
    Participant kicked = Enter("bob", bob);
    Participant other = Enter("carol", carol);
    ASSERT_EQ(kicked.engine->Do("pubcam 1"), "1");
    for (auto* viewer : {&host, &other}) {
        ASSERT_EQ(viewer->engine->Do("sub bob camera 1"), "1");
        ASSERT_TRUE(SeesPattern(*viewer, "bob", 0)) << viewer->engine->Output();
    }

    const size_t kickedMark = kicked.engine->Mark();
    ASSERT_EQ(api.KickOutUser(meetingId, alice, "bob"), 0);
    EXPECT_TRUE(kicked.engine->WaitForLine("member bob 8 bob", kickedMark)) << kicked.engine->Output();
    std::this_thread::sleep_for(1500ms);
    const size_t quiet = other.engine->Mark();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(other.engine->Frames("bob", "camera", quiet).empty());

    std::vector<size_t> marks{host.engine->Mark(), other.engine->Mark()};
    ASSERT_EQ(api.RoomClose(meetingId, alice), 0);
    EXPECT_TRUE(host.engine->WaitFor([](const std::string& l) { return StartsWith(l, "error 502"); }, marks[0]));
    EXPECT_TRUE(other.engine->WaitFor([](const std::string& l) { return StartsWith(l, "error 502"); }, marks[1]));
}

TEST_F(SfuMediaTest, ALostSfuIsReportedAndARejoinBringsTheMediaBack) {
    Participant sender = Enter("alice", alice);
    Participant viewer = Enter("bob", bob);
    ASSERT_EQ(sender.engine->Do("pubcam 1"), "1");
    ASSERT_EQ(viewer.engine->Do("sub alice camera 1"), "1");
    ASSERT_TRUE(SeesPattern(viewer, "alice", 0)) << viewer.engine->Output();

    const size_t senderMark = sender.engine->Mark();
    const size_t viewerMark = viewer.engine->Mark();
    for (const char* sfu : {"janus-1", "janus-2"}) ASSERT_EQ(stack->Control(std::string("kill ") + sfu), "ok");
    for (auto* p : {&sender, &viewer}) {
        EXPECT_TRUE(p->engine->WaitFor([](const std::string& l) { return StartsWith(l, "error 501"); },
                                       p == &sender ? senderMark : viewerMark, 10s))
            << p->engine->Output();
    }
    for (const char* sfu : {"janus-1", "janus-2"}) ASSERT_EQ(stack->Control(std::string("start ") + sfu), "ok");

    // What the room does on 501: leave, then join again once the service answers.
    for (auto* p : {&sender, &viewer}) {
        ASSERT_EQ(p->engine->Do("leave"), "1");
        Join(*p);
    }
    const size_t again = viewer.engine->Mark();
    ASSERT_EQ(sender.engine->Do("pubcam 1"), "1");
    ASSERT_EQ(viewer.engine->Do("sub alice camera 1"), "1");
    EXPECT_TRUE(SeesPattern(viewer, "alice", again)) << viewer.engine->Output() << EngineLog("bob");
}

TEST_F(SfuMediaTest, AfterARoomServerRestartAViewerWhoJoinedBeforeTheSfuWasAnnouncedStillSeesTheSender) {
    Participant sender = Enter("alice", alice);
    Participant viewer = Enter("bob", bob);
    ASSERT_EQ(sender.engine->Do("pubcam 1"), "1");

    // A restarted room server has lost the retained SFU announcement; the service sends it again
    // once its own session is back (it retries once a second). Both members are back before that
    // and the viewer asks for the sender's camera, which the sender then sends only to the SFU.
    const size_t senderMark = sender.engine->Mark();
    const size_t viewerMark = viewer.engine->Mark();
    ASSERT_EQ(stack->Control("stop room-server"), "ok");
    for (auto* p : {&sender, &viewer}) {
        EXPECT_TRUE(p->engine->WaitFor([](const std::string& l) { return StartsWith(l, "error 501"); },
                                       p == &sender ? senderMark : viewerMark, 10s))
            << p->engine->Output();
        ASSERT_EQ(p->engine->Do("leave"), "1");
    }
    ASSERT_EQ(stack->Control("start room-server"), "ok");
    std::map<std::string, size_t> logMarks;
    for (auto* p : {&sender, &viewer}) {
        logMarks[p->user] = EngineLog(p->user).size();
        Join(*p);
    }
    ASSERT_EQ(viewer.engine->Do("sub alice camera 1"), "1");
    for (auto* p : {&sender, &viewer}) {
        ASSERT_TRUE(WaitUntil(
            [&] { return EngineLog(p->user).find("SFU session open", logMarks[p->user]) != std::string::npos; }, 10s))
            << EngineLog(p->user);
    }
    const size_t again = viewer.engine->Mark();
    ASSERT_EQ(sender.engine->Do("pubcam 1"), "1");
    EXPECT_TRUE(SeesPattern(viewer, "alice", again)) << viewer.engine->Output() << EngineLog("bob");
}

}  // namespace
}  // namespace Zento::Testing
