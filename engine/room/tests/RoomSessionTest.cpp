// Sign-in, join, leave and the room and member state machine.
#include <gtest/gtest.h>

#include "engine/room/tests/RoomFixture.h"
#include "engine/util/ConfigFile.h"

namespace Zento::Testing {
namespace {

// A successful sign-in is seen through the media engine script, which records each engine call as
// text, and through the session id the service handed back, which the room keeps.
TEST_F(RoomTest, SignInCreatesTheMediaEngineAndKeepsTheSession) {
    ASSERT_EQ(SignIn(), 0);
    EXPECT_TRUE(room->IsSignedIn());
    EXPECT_TRUE(script->Called("SetUser u1 Ann"));
    EXPECT_EQ(room->Session().session, "S1");
    EXPECT_EQ(log.Count("password ******"), 1u);
    EXPECT_EQ(log.Count("pw"), 0u) << "the password never reaches the log";
    // A second sign-in answers 0 at once; the next room of the same user presents the saved session.
    EXPECT_EQ(SignIn(), 0);
    // The second SignIn returns 0 but only logs that the engine is already set up, once.
    EXPECT_EQ(log.Count("already init"), 1u);
    // This UserInfo is built with no session, yet it carries S1, so the saved session is looked up
    // by user and does not depend on the room object.
    const ConferenceEngine::UserInfo again("u1", "Ann", "pw", nullptr);
    EXPECT_EQ(again.m_session, "S1");
}

// Each case fails the profile lookup with a service code and checks the result handed to the Init
// callback. An empty password (code 0) and 1001 both end as 3, 1006 as 1 and 4002 as 22, so the
// callback does not simply pass the service code through.
TEST_F(RoomTest, SignInFailuresReportTheirCodeAndLeaveTheRoomSignedOut) {
    struct Case {
        const char* password;
        int errcode;
        int expected;
    };
    for (const Case& c : {Case{"", 0, 3}, Case{"pw", 1006, 1}, Case{"pw", 4002, 22}, Case{"pw", 1001, 3}}) {
        SCOPED_TRACE(c.errcode);
        service.Fail("/profile/get", c.errcode);
        int code = -1;
        // The lambda writes into code by reference, so the check below only passes if Init calls
        // back before it returns; otherwise code would still be -1.
        room->Init("u1", "Ann", c.password, [&](int result) { code = result; }, events);
        EXPECT_EQ(code, c.expected);
        EXPECT_FALSE(room->IsSignedIn());
        // While signed out, JoinRoom and LeaveRoom both answer 4 and change no room state.
        EXPECT_EQ(room->JoinRoom("r1"), 4);
        EXPECT_EQ(room->LeaveRoom(), 4);
    }
    // No failed sign-in may have created a media engine.
    EXPECT_EQ(script->created, 0);
}

// Two remote members are seeded in the media engine script before EnterRoom, each with a different
// set of true flags.
TEST_F(RoomTest, JoinReportsStateMembersAndPublishesOnce) {
    script->members = {Member("u2", true, true, false), Member("u3", false, false, true)};
    EnterRoom();
    EXPECT_EQ(room->JoinRoom("r1"), 6) << "a running conference refuses a second join";
    // Reports are delivered on the room's worker. The test waits for the local user's line and
    // then for idle, so the sink is complete before it is read.
    ASSERT_TRUE(sink.WaitFor("Member u1 1"));
    room->WaitIdle();
    // The state report precedes everything the join brought, and the local user comes last.
    const auto lines = sink.Lines();
    // u2, seeded with two true flags, produces two lines (3 and 4); u3, with one true flag,
    // produces one line (5).
    const std::vector<std::string> expected = {"RoomState 2", "RoomState 3", "Member u2 3", "Member u2 4",
                                               "Member u3 5", "Member u1 1"};
    EXPECT_EQ(lines, expected);
    // The join carries meeting id m1, the room server address from the lookup, rejoin 0 and an
    // empty extension.
    EXPECT_TRUE(script->Called("Join m1 wss://127.0.0.1:9 rejoin=0 ext="));
    EXPECT_TRUE(script->Called("PublishAudio 1"));
    EXPECT_TRUE(script->Called("PublishVideo 1 camera"));
    // The list holds the local user besides the two seeded members, hence three entries.
    const auto attendees = room->GetRoomAttendees();
    ASSERT_EQ(attendees.size(), 3u);
    EXPECT_EQ(Find(attendees, "u1")->m_audioState, 1) << "the local user's own publishing is recorded";
    EXPECT_EQ(Find(attendees, "u1")->m_cameraState, 1);
    EXPECT_EQ(Find(attendees, "u2")->m_cameraState, 1);
    EXPECT_EQ(Find(attendees, "u3")->m_screenShareState, 1);
    // The room details are fetched exactly once per join.
    EXPECT_EQ(service.Count("/roomInfo/get"), 1u);
}

// Each case breaks a different step of the join. JoinRoom still answers 0, because the failure is
// reported later through the sink as an Error line.
TEST_F(RoomTest, FailedJoinsReturnToIdleWithAnError) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* error;
    };
    const Case cases[] = {
        {"room gone", [&] { service.Fail("/get", 4002); }, "Error 9 22"},
        {"media join refused",
         [&] {
             // The room lookup succeeds here, so the failure falls on the media engine's Join call
             // instead.
             service.Set("/get", R"({"errcode":0,"data":{"meetingId":"m1","roomServer":{"host":"h","wssPort":"1"}}})");
             script->Refuse("Join");
         },
         "Error 9 9"},
    };
    ASSERT_EQ(SignIn(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sink is cleared per case, so the RoomState 2 count below covers only this attempt.
        sink.Clear();
        c.arrange();
        ASSERT_EQ(room->JoinRoom("r1"), 0);
        ASSERT_TRUE(sink.WaitFor(c.error));
        room->WaitIdle();
        EXPECT_EQ(sink.Count("RoomState 2"), 1u);
        EXPECT_EQ(State(), 1);
        // A failed join clears the session's room id, so nothing of r1 survives into the next
        // case.
        EXPECT_EQ(room->Session().roomId, "");
    }
}

TEST_F(RoomTest, LeaveEmptiesTheRoomAndAllowsAnotherJoin) {
    script->members = {Member("u2", true, false, false)};
    EnterRoom();
    EXPECT_EQ(room->LeaveRoom(), 0);
    EXPECT_EQ(State(), 1);
    EXPECT_TRUE(room->GetRoomAttendees().empty());
    EXPECT_TRUE(script->Called("Leave"));
    // A second leave answers 1 and writes the refusal to the log once.
    EXPECT_EQ(room->LeaveRoom(), 1);
    EXPECT_EQ(log.Count("LeaveRoom error current conf already closed or not start!!!!"), 1u);
    // State 5 (left) and 1 accept a join alike.
    EXPECT_EQ(room->JoinRoom("r2"), 0);
    // The sink was not cleared, so a second RoomState 3 line is awaited; the first came from the
    // join inside EnterRoom.
    EXPECT_TRUE(sink.WaitFor("RoomState 3", 2));
}

TEST_F(RoomTest, ALeaveCutsTheLookupInFlightSoTheNextJoinGoesAhead) {
    // The service holds every room lookup; the first one's join is left while it waits.
    ASSERT_EQ(SignIn(), 0);
    // Hold keeps every /get request unanswered until Release.
    service.Hold("/get");
    ASSERT_EQ(room->JoinRoom("r1"), 0);
    // The count is taken only once the first request is really held, so the check below sees
    // exactly one new lookup.
    ASSERT_TRUE(Eventually([&] { return service.Holding(); }));
    const size_t requests = service.Count("/get");
    // PostLeaveRoom queues the leave. The join that follows must still be accepted.
    room->PostLeaveRoom();
    ASSERT_EQ(room->JoinRoom("r2"), 0);
    // Left to itself, the held lookup would end only at the transfer's stall limit (5 s).
    EXPECT_TRUE(WaitUntil([&] { return service.Count("/get") == requests + 1; }, std::chrono::seconds(3)))
        << "the next lookup waited";
    // After Release, the room ends in r2, not r1, so the cut lookup's late answer is not applied.
    service.Release();
    EXPECT_TRUE(sink.WaitFor("RoomState 3"));
    EXPECT_EQ(room->Session().roomId, "r2");
}

// UpdateRoomState takes a state and a flag saying whether to report it. The calls run in a fixed
// order and each builds on the last.
TEST_F(RoomTest, RoomStateTable) {
    EnterRoom();
    sink.Clear();
    // Mute and unmute change the audio flag only.
    room->UpdateRoomState(6, true);
    EXPECT_EQ(room->GetRoomInfoCopy().m_audioState, 1);
    // The room state still reads 3, the value EnterRoom left.
    EXPECT_EQ(State(), 3);
    room->UpdateRoomState(7, true);
    EXPECT_EQ(room->GetRoomInfoCopy().m_audioState, 2);
    // A state without push is stored and not reported.
    room->UpdateRoomState(3, false);
    // Closed: the room is left first, then 5 is reported.
    room->UpdateRoomState(5, true);
    ASSERT_TRUE(sink.WaitFor("RoomState 5"));
    room->WaitIdle();
    // The sink holds 6, 7 and 5 in call order with no 3, so the unreported update added no line.
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"RoomState 6", "RoomState 7", "RoomState 5"}));
    EXPECT_EQ(State(), 1);
    // Closed while idle still reports 5 after the leave's refusal.
    room->UpdateRoomState(5, true);
    ASSERT_TRUE(sink.WaitFor("RoomState 5", 2));
    // The log count of 1 shows that the second close went through LeaveRoom, which refused because
    // the room was already idle.
    EXPECT_EQ(log.Count("LeaveRoom error current conf already closed or not start!!!!"), 1u);
}

// Fourteen member events are replayed on u2 and all three states are checked after each. Each row
// starts from the states the row before left, so reordering the rows changes the expected values.
TEST_F(RoomTest, MemberStateTable) {
    script->members = {Member("u2", false, false, false)};
    EnterRoom();
    sink.Clear();
    struct Case {
        int event;
        int audio, camera, share;  // the attendee's states afterwards
    };
    // Example: event 3 leaves audio 1, camera 4 and share 2; event 4 then changes only the camera,
    // to 1; later event 9 sets audio to 2 and event 10 returns it to 1.
    const Case cases[] = {{3, 1, 4, 2},  {4, 1, 1, 2},  {5, 1, 1, 1},  {9, 2, 1, 1},  {10, 1, 1, 1},
                          {11, 3, 1, 1}, {12, 1, 1, 1}, {13, 1, 2, 1}, {14, 1, 1, 1}, {15, 1, 3, 1},
                          {16, 1, 1, 1}, {6, 4, 1, 1},  {7, 4, 4, 1},  {8, 4, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // For a member present in the room, UpdataUserState answers true and each event adds one
        // Member line.
        EXPECT_TRUE(room->UpdataUserState(c.event, "u2", "u2", true, false, ""));
        const auto attendees = room->GetRoomAttendees();  // a copy: keep it alive while reading
        const auto* user = Find(attendees, "u2");
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->m_audioState, c.audio);
        EXPECT_EQ(user->m_cameraState, c.camera);
        EXPECT_EQ(user->m_screenShareState, c.share);
    }
    room->WaitIdle();
    // There is one Member u2 line per row, fourteen in all.
    EXPECT_EQ(sink.Starting("Member u2").size(), std::size(cases));
    EXPECT_EQ(sink.Lines().front(), "Member u2 3") << "reports keep the order of the changes";
    EXPECT_EQ(sink.Lines().back(), "Member u2 8");
}

// For a member not in the room, an ordinary update answers false and reports nothing. With the
// fifth argument true it answers true and reports, yet the table still holds only the local user.
TEST_F(RoomTest, MemberUpdatesForAbsentMembersAndSuppressedReports) {
    EnterRoom();
    sink.Clear();
    EXPECT_FALSE(room->UpdataUserState(3, "ghost", "ghost", true, false, ""));
    EXPECT_TRUE(room->UpdataUserState(3, "ghost", "ghost", true, true, ""));
    EXPECT_EQ(room->GetRoomAttendees().size(), 1u) << "a forced report adds nobody";
    // Joined twice: reported twice, states back to the defaults.
    room->UpdataUserState(1, "u2", "Bo", true, false, "x");
    room->UpdataUserState(4, "u2", "Bo", true, false, "");
    room->UpdataUserState(1, "u2", "Bo", true, false, "x");
    // The second join event puts u2's camera back to 4 from the 1 set by event 4, and both joins
    // are reported.
    EXPECT_EQ(Find(room->GetRoomAttendees(), "u2")->m_cameraState, 4);
    // Without the subscribe-video flag a camera publish is stored but not reported.
    room->EnableSubscribe(true, false);
    // EnableSubscribe(true, false) was just called, so this camera event still sets the camera to
    // 1, but it writes a log line and adds no Member line, as the sink check below shows.
    room->UpdataUserState(4, "u2", "Bo", true, false, "");
    EXPECT_EQ(Find(room->GetRoomAttendees(), "u2")->m_cameraState, 1);
    room->WaitIdle();
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"Member ghost 3", "Member u2 1", "Member u2 4", "Member u2 1"}));
    EXPECT_EQ(log.Count("local user can't subscriber video ignore PUBLISH_VIDEO_CAMERA event"), 1u);
}

// Event 17 for a remote member is reported and leaves the room state at 3. For the local user u1,
// the room is left first, so State() is 1 by the time the line appears.
TEST_F(RoomTest, KickOutOfAnotherMemberKeepsTheRoomOfTheLocalUserLeavesIt) {
    script->members = {Member("u2", false, false, false)};
    EnterRoom();
    sink.Clear();
    room->UpdataUserState(17, "u2", "u2", true, false, "");
    ASSERT_TRUE(sink.WaitFor("Member u2 17"));
    EXPECT_EQ(State(), 3);
    room->UpdataUserState(17, "u1", "u1", true, false, "");
    ASSERT_TRUE(sink.WaitFor("Member u1 17"));
    EXPECT_EQ(State(), 1) << "the local user's kick-out is reported after the leave";
    EXPECT_TRUE(script->Called("Leave"));
}

TEST_F(RoomTest, RoomDetailsFillTheFlagsButNeverTheAttendees) {
    // The attendee table follows the media engine: members only the service lists are not added.
    script->members = {Member("u2", true, false, false)};
    // The service's reply mixes usable and unusable data: a flag "x", a bare number in the members
    // array, a member without userId, a numeric audioState, and a member u4 the media engine does
    // not know.
    service.Set("/roomInfo/get",
                R"({"errcode":0,"data":{"audioState":"0","videoState":"7","shareState":"x","members":[)"
                R"({"userId":"u2","userName":"B","audioState":"3","videoState":"3","shareState":"1"},)"
                R"({"userId":"u4","userName":"D","audioState":"1","videoState":"0","shareState":"0"},)"
                R"({"userName":"E","audioState":"2"},7,)"
                R"({"userId":"u5","audioState":5}]}})");
    EnterRoom();
    const auto info = room->GetRoomInfoCopy();
    // The room flags are read from strings: audio "0" reads as 2 and video "7" as 1.
    EXPECT_EQ(info.m_audioState, 2);
    EXPECT_EQ(info.m_videoState, 1);
    EXPECT_EQ(info.m_shareState, 1) << "an unreadable flag keeps its value";
    const auto attendees = room->GetRoomAttendees();
    // u2 keeps audio 1 from the media engine seed rather than the service's 3.
    EXPECT_EQ(Find(attendees, "u2")->m_audioState, 1) << "a known attendee is not overwritten";
    // None of the service-only entries appear, whether well formed (u4), missing a userId, or with
    // a numeric audioState (u5).
    for (const char* unknown : {"u4", "", "u5"}) EXPECT_EQ(Find(attendees, unknown), nullptr) << unknown;
}

}  // namespace
}  // namespace Zento::Testing
