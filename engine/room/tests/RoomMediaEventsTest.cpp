// The media engine's callbacks: what each raises, and the engine error table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/push/PushRecords.h"
#include "engine/room/tests/RoomFixture.h"

namespace Zento::Testing {
namespace {

// Each engine code maps to one "Error N reason" line, with 500 and 600 both giving 1. After the
// first 516, a second 516 and a 517 raise nothing. The log shows one ignored send-transport
// interruption and one ignored recv-transport interruption.
TEST_F(RoomTest, EngineErrorTable) {
    EnterRoom();
    sink.Clear();
    struct Case {
        uint32_t engineCode;
        const char* expected;  // nullptr: no event
    };
    const Case cases[] = {{503, "Error 9 r"}, {507, "Error 13 r"}, {515, "Error 21 r"}, {500, "Error 1 r"},
                          {600, "Error 1 r"}, {516, "Error 26 r"}, {516, nullptr},     {517, nullptr}};
    // All errors are raised before WaitIdle, so the sink lines must follow the table's order, with
    // the nullptr rows dropped.
    for (const Case& c : cases) room->OnEngineError(Engine(), c.engineCode, "r");
    room->WaitIdle();
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        if (c.expected) expected.push_back(c.expected);
    }
    EXPECT_EQ(sink.Lines(), expected);
    EXPECT_EQ(log.Count("Recv media send transport interrupted event,conf already report media failed state ignore!!!!"), 1u);
    EXPECT_EQ(log.Count("Recv media recv transport interrupted event,conf already report media failed state ignore!!!!"), 1u);
}

// Unknown users, an empty speaker id, a null engine and null parameters are each rejected with a
// log line. The null-engine 501 also leaves the room in state 3 and starts no reconnect.
TEST_F(RoomTest, CallbacksWithoutEngineOrForStrangersRaiseNothing) {
    script->members = {Member("u2", true, false, false)};
    EnterRoom();
    sink.Clear();
    ZentoRTCEngineAudioState audio;
    audio.userId = "nobody";
    room->OnEngineAudioStateChanged(Engine(), &audio);
    room->OnEngineAudioStateChanged(nullptr, &audio);
    room->OnEngineActiveSpeaker(Engine(), "", 5);
    room->OnEngineActiveSpeaker(Engine(), "nobody", 5);
    room->OnEngineSnapshotTaken(Engine(), "nobody", "camera", "/p", 1, 1, 0);
    room->OnEngineError(nullptr, 501, "r");
    room->OnEngineJoined(nullptr, nullptr);
    room->OnEngineMemberState(Engine(), nullptr);
    room->WaitIdle();
    EXPECT_TRUE(sink.Lines().empty());
    EXPECT_EQ(State(), 3);
    EXPECT_EQ(log.Count("OnEngineAudioStateChanged error user(nobody) not in conf!!!!"), 1u);
    EXPECT_EQ(log.Count("OnEngineAudioStateChanged error params null ignore!!!!"), 1u);
    EXPECT_EQ(log.Count("Recv OnEngineActiveSpeaker error params null ignore!!!!"), 1u);
    EXPECT_EQ(log.Count("Recv OnEngineActiveSpeaker error userid nobody not in conf!!!!"), 1u);
    EXPECT_EQ(log.Count("OnEngineSnapshotTaken error userId(nobody) not in conf!!!!"), 1u);
}

TEST_F(RoomTest, MemberCallbacksRaiseTheirEventsInOrder) {
    script->members = {Member("u2", true, true, false)};
    EnterRoom();
    sink.Clear();
    ZentoRTCEngineStats stats;
    stats.txBitrate = 321;
    // Stats carries txBitrate, so 321 becomes "Stats 321".
    room->OnEngineRtcStats(Engine(), &stats);
    ZentoRTCEngineAudioState audio;
    audio.userId = "u2";
    audio.state = 2;
    room->OnEngineAudioStateChanged(Engine(), &audio);
    ZentoRTCEngineVideoState video;
    video.userId = "u2";
    video.state = 4;
    video.sourceKind = 1;
    video.errorCode = 3;
    // The sink line orders the fields as user, sourceKind, state, errorCode, giving "Video u2 1 4
    // 3".
    room->OnEngineVideoStateChanged(Engine(), &video);
    room->OnEngineActiveSpeaker(Engine(), "u2", 90);
    // The "camera-preview" source shows up as 1 in "Snapshot u2 1 /tmp/s.png 640x360 0".
    room->OnEngineSnapshotTaken(Engine(), "u2", "camera-preview", "/tmp/s.png", 640, 360, 0);
    // A departure first withdraws what the member published.
    ZentoRTCEngineMemberState left;
    left.userId = "u2";
    left.event = 1;
    // u2 published audio and camera, so two withdrawal events (6 and 7) come before the leave (2).
    // After that, u2 is no longer an attendee.
    room->OnEngineMemberState(Engine(), &left);
    room->WaitIdle();
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"Stats 321", "Audio u2 2", "Video u2 1 4 3", "Speaker u2 90",
                                                      "Snapshot u2 1 /tmp/s.png 640x360 0", "Member u2 6",
                                                      "Member u2 7", "Member u2 2"}));
    EXPECT_EQ(Find(room->GetRoomAttendees(), "u2"), nullptr);
}

TEST_F(RoomTest, MemberKindTable) {
    EnterRoom();
    sink.Clear();
    // Engine kinds 0 … 9 and an unknown one; the member joins first so every update applies.
    const std::pair<int, int> table[] = {{0, 1}, {2, 3}, {3, 4}, {4, 5},  {5, 6},
                                         {6, 7}, {7, 8}, {42, 1}, {9, 18}};
    // Kinds 0 and 2 to 7 map to kind + 1, the unknown 42 falls back to 1 like a join, and 9 maps
    // to 18. Kinds 1 and 8 are not in the table.
    std::vector<std::string> expected;
    for (const auto& [kind, event] : table) {
        ZentoRTCEngineMemberState state;
        state.userId = "u2";
        state.event = kind;
        room->OnEngineMemberState(Engine(), &state);
        expected.push_back("Member u2 " + std::to_string(event));
    }
    // Kind 9 also takes the room out of the meeting, so the test waits for its event, then for
    // idle, and then expects state 1.
    ASSERT_TRUE(sink.WaitFor("Member u2 18"));
    room->WaitIdle();
    EXPECT_EQ(sink.Lines(), expected);
    EXPECT_EQ(State(), 1) << "logged in elsewhere leaves the room";
}

TEST_F(RoomTest, ShareStreamErrorsDependOnTheSharedWindow) {
    script->members = {Member("u2", false, false, true)};
    EnterRoom();
    ConferenceEngine::VideoOption share;
    share.devType = 3;
    // devId 77 is the id the window double is keyed by below.
    share.devId = 77;
    ASSERT_EQ(room->StartScreenShare(share), 0);
    room->WaitIdle();
    sink.Clear();
    ZentoRTCEngineVideoState video;
    video.userId = "u2";
    video.state = 4;
    video.sourceKind = 2;
    // While the window is viewable and not minimized, the share-stream error is logged and
    // dropped.
    windows.Put(77, true, false);
    room->OnEngineVideoStateChanged(Engine(), &video);
    room->WaitIdle();
    EXPECT_TRUE(sink.Lines().empty());
    EXPECT_EQ(log.Count("Ignore video share stream error user(u2) err(0)"), 1u);
    // Once the window reads minimized, the same error is raised as "Video u2 2 4 0": source kind 2
    // and error code 0. The log names the reason, and closed stays false because the window still
    // exists.
    windows.Put(77, false, true);
    room->OnEngineVideoStateChanged(Engine(), &video);
    room->WaitIdle();
    EXPECT_EQ(sink.Lines(), std::vector<std::string>{"Video u2 2 4 0"});
    EXPECT_EQ(log.Count("-reason(closed(false) minimized(true))"), 1u);
}

TEST_F(RoomTest, FramesAndVolumesReachTheSinkOnTheCallersThread) {
    EnterRoom();
    // 12 bytes, width * height * 3 / 2 for the 4 x 2 frame. All are set to 9 so the copy can be
    // compared byte for byte.
    std::vector<uint8_t> pixels(4 * 2 * 3 / 2, 9);
    ZentoRTCEngineVideoFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.dataLength = static_cast<uint32_t>(pixels.size());
    frame.sourceType = "share";
    frame.data = pixels.data();
    std::thread::id seenOn;
    bool samePixels = false;
    // Runs inside OnEngineMemberVideoFrame. It records the thread and checks that the sink gets
    // its own copy of the pixels (a different pointer with equal bytes), with the "share" source
    // turned into 2.
    sink.onFrame = [&](const char* userId, ConferenceEngine::Frame* copy) {
        seenOn = std::this_thread::get_id();
        samePixels = std::string(userId) == "u9" && copy->width == 4 && copy->sourceType == 2 &&
                     copy->data != pixels.data() && std::memcmp(copy->data, pixels.data(), pixels.size()) == 0;
    };
    // u9 is not in the room, yet the frame still reaches the sink.
    room->OnEngineMemberVideoFrame(Engine(), "u9", &frame);
    EXPECT_EQ(seenOn, std::this_thread::get_id());
    EXPECT_TRUE(samePixels);
    std::vector<ZentoRTCEngineVolume> volumes = {{"u1", 10}, {"u9", 200}};
    // Read with no WaitIdle, so the volume line has to be delivered before the call returns.
    room->OnEngineAudioVolumeIndication(Engine(), &volumes);
    EXPECT_EQ(sink.Starting("Volumes"), std::vector<std::string>{"Volumes u1=10 u9=200"});
}

TEST_F(RoomTest, EventsOfAMediaSessionThatEndedChangeNothing) {
    // Each case ends the media session (or never opens one), then the media engine reports late.
    script->members = {Member("u2", true, false, false)};
    // Reports a join of the media session carrying member u3; u3 must never become an attendee.
    const auto joined = [this] {
        std::vector<ZentoRTCEngineMember> members = {Member("u3", true, false, false)};
        std::vector<ZentoRTCEngineMember*> pointers = {&members[0]};
        room->OnEngineJoined(Engine(), &pointers);
    };
    const auto memberJoined = [this] {
        ZentoRTCEngineMemberState state;
        state.userId = "u3";
        state.event = 0;
        room->OnEngineMemberState(Engine(), &state);
    };
    const auto leave = [this] {
        room->PostLeaveRoom();
        room->WaitIdle();
    };
    struct Case {
        const char* name;
        bool enter;                 // joined first
        std::function<void()> end;  // ends the session (may be empty)
        std::function<void()> late;
        int finalState;
    };
    // The first case signs in but never joins. The others join, leave through PostLeaveRoom and
    // then replay the late callback.
    const Case cases[] = {
        {"joined before any join", false, nullptr, joined, 1},
        {"joined after the leave", true, leave, joined, 1},
        {"member joined after the leave", true, leave, memberJoined, 1},
        {"501 after the leave", true, leave, [this] { room->OnEngineError(Engine(), 501, "lost"); }, 1},
    };
    // Sign-in happens once, on the first case; later cases join again from the signed-in state.
    bool signedIn = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!signedIn) {
            ASSERT_EQ(SignIn(), 0);
            signedIn = true;
        }
        if (c.enter) {
            sink.Clear();
            ASSERT_EQ(room->JoinRoom("r1"), 0);
            ASSERT_TRUE(sink.WaitFor("RoomState 3"));
            room->WaitIdle();
        }
        ZentoRTCEngine* media = Engine();
        if (c.end) c.end();
        room->WaitIdle();
        sink.Clear();
        // The late callback must target the same engine object the ended session used, not a
        // successor.
        ASSERT_EQ(media, Engine());
        c.late();
        room->WaitIdle();
        EXPECT_EQ(sink.Lines(), std::vector<std::string>{});
        EXPECT_EQ(State(), c.finalState);
        EXPECT_EQ(Find(room->GetRoomAttendees(), "u3"), nullptr);
    }
    // The script's count of created engines stays at one across all cases, so neither a late 501
    // nor any leave started a reconnect.
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->created, 1) << "no reconnect was started";
}

TEST_F(RoomTest, TheRoomServersCloseAfterThePushCloseIsNoBrokenSession) {
    // Closing the room reaches the room by push and by the media engine (502) at about the same
    // time: the host sees the room closed once, never reconnecting.
    EnterRoom();
    sink.Clear();
    LPSClient::Notification close(nlohmann::json::object(), nullptr);
    close.type = 12;
    close.roomLevel = true;
    room->OnEventLPSNotification(&close);
    // The push close and this 502 both report the closing room, one right after the other.
    room->OnEngineError(Engine(), 502, "closed");
    ASSERT_TRUE(sink.WaitFor("RoomState 5"));
    // A 502 after state 5 was raised adds nothing. The sink holds exactly one RoomState 5 and no
    // RoomState 4, and the room ends in state 1.
    room->OnEngineError(Engine(), 502, "closed");
    room->WaitIdle();
    EXPECT_EQ(sink.Starting("RoomState"), std::vector<std::string>{"RoomState 5"});
    EXPECT_EQ(State(), 1);
}

TEST_F(RoomTest, BrokenSessionCountsOnlyInAMeeting) {
    // 501 while the media join is still under way (state 2) is not a broken meeting.
    ASSERT_EQ(SignIn(), 0);
    {
        std::lock_guard lock(script->mutex);
        // With reportJoin off, the script never reports the join, so the room stays in state 2
        // until the test calls OnEngineJoined itself.
        script->reportJoin = false;
    }
    ASSERT_EQ(room->JoinRoom("r1"), 0);
    // The join string carries the meeting id and the wss address built from host and wssPort of
    // the default /get reply.
    ASSERT_TRUE(Eventually([&] { return script->Called("Join m1 wss://127.0.0.1:9 rejoin=0 ext="); }));
    room->OnEngineError(Engine(), 501, "lost");
    room->WaitIdle();
    EXPECT_EQ(State(), 2);
    EXPECT_EQ(sink.Count("RoomState 4"), 0u);
    // In the meeting it is.
    std::vector<ZentoRTCEngineMember*> none;
    // An empty member list is enough to complete the join and reach state 3.
    room->OnEngineJoined(Engine(), &none);
    ASSERT_TRUE(sink.WaitFor("RoomState 3"));
    room->OnEngineError(Engine(), 501, "lost");
    EXPECT_TRUE(sink.WaitFor("RoomState 4"));
}

}  // namespace
}  // namespace Zento::Testing
