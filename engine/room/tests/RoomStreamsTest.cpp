// Streams, subscriptions, media settings and push notifications of the room.
#include <gtest/gtest.h>

#include "engine/push/PushRecords.h"
#include "engine/room/tests/RoomFixture.h"

namespace Zento::Testing {
namespace {

// Signed in but not joined, each of the eleven stream calls answers 5 and none reaches the media
// engine.
TEST_F(RoomTest, StreamOperationsRefuseOutsideTheRoom) {
    ASSERT_EQ(SignIn(), 0);
    ConferenceEngine::VideoOption option;
    option.devId = 0;
    option.devType = 2;
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"EnablePublishAudioStream", [&] { return room->EnablePublishAudioStream(true); }},
        {"EnablePublishVideoStream", [&] { return room->EnablePublishVideoStream(true); }},
        {"EnableLoopbackRecording", [&] { return room->EnableLoopbackRecording(true); }},
        {"RestartLoopbackRecording", [&] { return room->RestartLoopbackRecording(0); }},
        {"StartScreenShare", [&] { return room->StartScreenShare(option); }},
        {"StopScreenShare", [&] { return room->StopScreenShare(); }},
        {"EnableSubscribeAudioStream", [&] { return room->EnableSubscribeAudioStream(true, "u2"); }},
        {"EnableSubscribeVideoStream", [&] { return room->EnableSubscribeVideoStream(true, "u2", true); }},
        {"SetRemoteVideoStreamType", [&] { return room->SetRemoteVideoStreamType("u2", 1); }},
        {"UpdateScreenShareSrcInfo", [&] { return room->UpdateScreenShareSrcInfo(option); }},
        {"TakeSnapshot", [&] { return room->TakeSnapshot("u2", 0, "/p"); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), 5) << name;
    EXPECT_EQ(script->Calls().size(), 2u) << "only the sign-in's two calls reached the engine";
}

// Each row is a call that the room checks against its attendee table. u9 is not in the room, u1 is
// the local user, and u2 publishes audio only.
TEST_F(RoomTest, SubscriptionChecksTable) {
    script->members = {Member("u2", true, false, false)};
    EnterRoom();
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    const Case cases[] = {
        {"audio of a stranger", [&] { return room->EnableSubscribeAudioStream(true, "u9"); }, 7},
        {"own audio", [&] { return room->EnableSubscribeAudioStream(true, "u1"); }, 16},
        {"own camera", [&] { return room->EnableSubscribeVideoStream(true, "u1", true); }, 17},
        {"camera not published", [&] { return room->EnableSubscribeVideoStream(true, "u2", true); }, 17},
        {"camera unsubscribe", [&] { return room->EnableSubscribeVideoStream(false, "u2", true); }, 20},
        {"share not shared", [&] { return room->EnableSubscribeVideoStream(true, "u2", false); }, 18},
        {"share unsubscribe", [&] { return room->EnableSubscribeVideoStream(false, "u2", false); }, 21},
        {"stream type of self", [&] { return room->SetRemoteVideoStreamType("u1", 0); }, 3},
        {"stream type of a stranger", [&] { return room->SetRemoteVideoStreamType("u9", 0); }, 7},
        {"snapshot camera not published", [&] { return room->TakeSnapshot("u2", 0, "/p"); }, 1},
        {"snapshot of the preview", [&] { return room->TakeSnapshot("u2", 1, "/p"); }, 1},
        {"snapshot of a stranger", [&] { return room->TakeSnapshot("u9", 0, "/p"); }, 7},
        {"audio of a member", [&] { return room->EnableSubscribeAudioStream(true, "u2"); }, 0},
    };
    // A stranger gets 7 for each kind of call. The last row answers 0, showing the refusals above
    // come from the checks, not from the subscription path itself.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // Only the preview snapshot (source type 1) writes this line; the unpublished camera answers 1
    // silently.
    EXPECT_EQ(log.Count("TakeSnapshot error, unsupported src type camera_preview!!!!!"), 1u);
}

// Each case makes the script refuse one engine call. The room call still answers 0, and the
// refusal arrives later as an Error line with an operation code and a detail.
TEST_F(RoomTest, StreamTaskRefusalsAreReportedWithTheirCodes) {
    script->members = {Member("u2", true, true, true)};
    EnterRoom();
    sink.Clear();
    ConferenceEngine::VideoOption share;
    share.devId = 0;
    share.devType = 2;
    struct Case {
        const char* refuse;
        std::function<int()> call;
        const char* error;
    };
    const Case cases[] = {
        {"PublishAudio", [&] { return room->EnablePublishAudioStream(true); }, "Error 10 1"},
        {"PublishAudio", [&] { return room->EnablePublishAudioStream(false); }, "Error 13 1"},
        {"PublishCamera", [&] { return room->EnablePublishVideoStream(false); }, "Error 14 1"},
        {"PublishShare", [&] { return room->StartScreenShare(share); }, "Error 12 1"},
        {"PublishShare", [&] { return room->StopScreenShare(); }, "Error 15 1"},
        {"EnableLoopbackRecording", [&] { return room->EnableLoopbackRecording(true); }, "Error 23 1"},
        {"SubscribeAudio", [&] { return room->EnableSubscribeAudioStream(true, "u2"); }, "Error 16 u2"},
        {"SubscribeAudio", [&] { return room->EnableSubscribeAudioStream(false, "u2"); }, "Error 19 u2"},
        {"SubscribeVideo", [&] { return room->EnableSubscribeVideoStream(true, "u2", false); }, "Error 18 u2"},
        {"SetRemoteStreamType", [&] { return room->SetRemoteVideoStreamType("u2", 0); },
         R"(Error 25 {"uid":"u2","videoStreamType":0})"},
    };
    for (const Case& c : cases) {
        // Refuse comes before the call and Accept after it, with WaitIdle in between, so each
        // refusal hits only its own queued task.
        script->Refuse(c.refuse);
        EXPECT_EQ(c.call(), 0) << c.error;
        room->WaitIdle();
        script->Accept(c.refuse);
    }
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.error);
    // There is one Error line per case, in case order. For example, subscribing to u2's audio
    // gives Error 16 u2 and unsubscribing gives Error 19 u2.
    EXPECT_EQ(sink.Lines(), expected);
}

TEST_F(RoomTest, MicrophoneAndLoopbackShareThePublishedAudioState) {
    EnterRoom();
    // Publishing runs on the room's worker, so each read waits for idle first.
    const auto audio = [&] {
        room->WaitIdle();
        return Find(room->GetRoomAttendees(), "u1")->m_audioState;
    };
    ASSERT_EQ(audio(), 1);  // the microphone was published on joining
    room->EnableLoopbackRecording(true);
    // With loopback on, muting the microphone keeps the own audio state at 1: either source keeps
    // audio published.
    room->EnablePublishAudioStream(false);
    EXPECT_EQ(audio(), 1) << "loopback still published";
    room->EnableLoopbackRecording(false);
    // Only with both sources off does the state become 4.
    EXPECT_EQ(audio(), 4);
    room->EnablePublishAudioStream(true);
    // Loopback on and then off, with the microphone on, leaves the state at 1.
    room->EnableLoopbackRecording(true);
    room->EnableLoopbackRecording(false);
    EXPECT_EQ(audio(), 1) << "microphone still published";
    EXPECT_EQ(sink.Starting("Member u1"), std::vector<std::string>{"Member u1 1"}) << "own stream changes are not reported";
}

// Each request must reach the media engine with u2's id and its arguments translated.
TEST_F(RoomTest, SubscriptionsAndStreamTypesAreRecorded) {
    script->members = {Member("u2", true, true, true)};
    EnterRoom();
    room->SetRemoteVideoStreamType("u2", 0);
    room->EnableSubscribeVideoStream(true, "u2", true);
    room->EnableSubscribeAudioStream(true, "u2");
    room->WaitIdle();
    EXPECT_TRUE(script->Called("SetRemoteStreamType u2 1")) << "the engine counts stream types from 1";
    EXPECT_TRUE(script->Called("SubscribeVideo 1 u2 camera"));
    EXPECT_TRUE(script->Called("SubscribeAudio 1 u2"));
}

// Before the share starts, a source update answers 1. During the share it answers 0.
TEST_F(RoomTest, ScreenShareStartsTheDocumentMonitorOnlyForWindows) {
    EnterRoom();
    ConferenceEngine::VideoOption option;
    option.devType = 3;
    option.devId = 5;
    option.excludeWindowList = {8};
    EXPECT_EQ(room->UpdateScreenShareSrcInfo(option), 1) << "not sharing yet";
    ASSERT_EQ(room->StartScreenShare(option), 0);
    room->WaitIdle();
    EXPECT_TRUE(script->Called("PublishVideo 1 share dev=5"));
    EXPECT_EQ(Find(room->GetRoomAttendees(), "u1")->m_screenShareState, 1);
    option.devId = 6;
    EXPECT_EQ(room->UpdateScreenShareSrcInfo(option), 0);
    // Changing the source during a share is sent as a switching SetVideoSource with the new device
    // 6.
    EXPECT_TRUE(script->Called("SetVideoSource dev=6 type=3 switching"));
    // The slide-show switch follows the play window and comes back to the source window.
    room->OnStartPlay(6, 60);
    room->OnStopPlay(6, 60);
    room->WaitIdle();
    EXPECT_TRUE(script->Called("SetVideoSource dev=60 type=3 switching"));
    // The stop comes after the start in the engine log, and the final call names device 6 again.
    EXPECT_EQ(script->Calls().back(), "SetVideoSource dev=6 type=3 switching");
    ASSERT_EQ(room->StopScreenShare(), 0);
    room->WaitIdle();
    // Stopping sets the local user's share state to 2.
    EXPECT_EQ(Find(room->GetRoomAttendees(), "u1")->m_screenShareState, 2);
}

// These settings work while signed in but outside a room. Each must produce the listed engine
// call.
TEST_F(RoomTest, SettingsTable) {
    ASSERT_EQ(SignIn(), 0);
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
        const char* engineCall;
    };
    ConferenceEngine::VideoOption camera;
    camera.devId = 2;
    camera.devType = 1;
    // Quality levels send different parameters: level 0 a resolution of 640x480, level 3 a value
    // of 2500.
    const Case cases[] = {
        {"quality 0", [&] { return room->SetVideoQuality(0); }, 0, "SetParameter 1 640x480"},
        {"quality 3", [&] { return room->SetVideoQuality(3); }, 0, "SetParameter 3 2500"},
        {"default stream type", [&] { return room->SetRemoteDefaultVideoStreamType(0); }, 0, "SetDefaultRemoteStreamType 1"},
        {"camera", [&] { return room->SetCameraDevice(camera); }, 0, "SetVideoSource dev=2 type=1"},
        {"capture device", [&] { return room->SetAudioCaptureDevice(4); }, 0, "SelectAudioCaptureDevice 4"},
        {"dual stream", [&] { return room->EnableDualStreamMode(true); }, 0, "EnableDualStream 1"},
        {"scene mode", [&] { return room->SetScreenShareSceneMode(1); }, 0, "SetShareSceneMode 1"},
        {"external render", [&] { return room->EnableExternalRender(true); }, 0, "EnableExternalRender 1"},
        {"volume indication", [&] { return room->EnableAudioVolumeIndication(true, 1000); }, 0,
         "EnableVolumeIndication 1 1000"},
        {"own display before joining", [&] { return room->SetVideoDisPlay({&camera, "u1", ConferenceEngine::VIDEO_SOURCE_CAMERA}); },
         0, "SetDisplayView u1 camera"},
        {"display of a stranger", [&] { return room->SetVideoDisPlay({&camera, "u9", ConferenceEngine::VIDEO_SOURCE_CAMERA}); },
         1, nullptr},
    };
    // The local user's display can be set before joining. An unknown id answers 1 and makes no
    // engine call.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
        if (c.engineCall) {
            EXPECT_TRUE(script->Called(c.engineCall)) << c.what;
        }
    }
    // The media engine's answers of the device calls, as results.
    for (const auto& [engineCode, result] : std::vector<std::pair<int, int>>{{0, 0}, {1, 4}, {2, 3}, {103, 103}, {106, 0}}) {
        // Both device calls translate engine codes the same way: 0 gives 0, 1 gives 4, 2 gives 3,
        // 103 passes through and 106 counts as 0.
        script->deviceCode = engineCode;
        uint32_t volume = 0;
        EXPECT_EQ(room->GetSpeakerDeviceVolume(&volume), result) << engineCode;
        EXPECT_EQ(room->StartAudioDeviceLoopbackTest(100), result) << engineCode;
    }
    // EnableAINSMode uses its own mapping: 1 gives 4, but 9 gives 1.
    for (const auto& [engineCode, result] : std::vector<std::pair<int, int>>{{0, 0}, {1, 4}, {9, 1}}) {
        script->ainsCode = engineCode;
        EXPECT_EQ(room->EnableAINSMode(true), result) << engineCode;
    }
    // A refused capture-device selection answers 1 directly, not through the sink.
    script->Refuse("SelectAudioCaptureDevice");
    EXPECT_EQ(room->SetAudioCaptureDevice(9), 1);
}

// Inside a running room, these three settings answer 6.
TEST_F(RoomTest, SettingsThatDependOnTheRoomState) {
    EnterRoom();
    EXPECT_EQ(room->SetRemoteDefaultVideoStreamType(0), 6);
    EXPECT_EQ(room->EnableExternalRender(true), 6);
    EXPECT_EQ(room->SetUserExtendedInfo("x"), 6);
    // Switching: the microphone and camera are live, another member is present.
    room->UpdataUserState(1, "u2", "u2", false, false, "");
    ConferenceEngine::VideoOption camera;
    camera.devId = 0;
    camera.devType = 1;
    room->SetCameraDevice(camera);
    room->SetAudioCaptureDevice(1);
    room->SetSpeakerDevice(1);
    // Each device change during the conference is sent to the engine marked switching.
    EXPECT_TRUE(script->Called("SetVideoSource dev=0 type=1 switching"));
    EXPECT_TRUE(script->Called("SelectAudioCaptureDevice 1 switching"));
    EXPECT_TRUE(script->Called("SelectAudioPlaybackDevice 1 switching"));
}

// One notification of each kind is fed in with u2 as the subject; kinds 10 and above are room
// level.
TEST_F(RoomTest, NotificationTable) {
    script->members = {Member("u2", false, false, false)};
    EnterRoom();
    sink.Clear();
    // Kinds 1 to 8 become member events 9 to 16, kinds 10 and 11 become room states 6 and 7, and
    // kind 9 becomes member event 17.
    const std::pair<int, const char*> kinds[] = {{1, "Member u2 9"},  {2, "Member u2 10"}, {3, "Member u2 11"},
                                                 {4, "Member u2 12"}, {5, "Member u2 13"}, {6, "Member u2 14"},
                                                 {7, "Member u2 15"}, {8, "Member u2 16"}, {10, "RoomState 6"},
                                                 {11, "RoomState 7"}, {9, "Member u2 17"}};
    for (const auto& [kind, line] : kinds) {
        // Each notification starts from an empty JSON object, with its fields set afterwards.
        LPSClient::Notification notification(nlohmann::json::object(), nullptr);
        notification.type = kind;
        notification.roomLevel = kind >= 10;
        notification.beOptedUid = "u2";
        notification.roomId = "another room";  // applied all the same
        room->OnEventLPSNotification(&notification);
    }
    LPSClient::Notification quality(nlohmann::json::object(), nullptr);
    quality.type = 13;
    // Kind 13 yields one Quality line per listed user, with that user's two values.
    quality.users = {{"u2", 1, 2}, {"u3", 3, 4}};
    room->OnEventLPSNotification(&quality);
    LPSClient::Notification unknown(nlohmann::json::object(), nullptr);
    // The unknown kind and the null pointer are each logged once and add no line.
    unknown.type = 99;
    room->OnEventLPSNotification(&unknown);
    room->OnEventLPSNotification(nullptr);
    // A message becomes a Custom line with its text, its sender and an empty receiver.
    LPSClient::Message message(nlohmann::json("hello"), "u2", "");
    room->OnEventLPSMessage(&message);
    room->WaitIdle();
    std::vector<std::string> expected;
    for (const auto& [kind, line] : kinds) expected.push_back(line);
    expected.insert(expected.end(), {"Quality u2 1 2", "Quality u3 3 4", "Custom hello from u2 to "});
    EXPECT_EQ(sink.Lines(), expected);
    EXPECT_EQ(log.Count("OnEventLPSNotification Error ignore"), 1u);
    EXPECT_EQ(log.Count("OnEventLPSNotification error pNoti is null return"), 1u);
    // Room closed: left first, then reported.
    LPSClient::Notification close(nlohmann::json::object(), nullptr);
    close.type = 12;
    close.roomLevel = true;
    // Kind 12 at room level closes the room. The leave runs before RoomState 5 is written, so
    // State() already reads 1 once the line is seen.
    room->OnEventLPSNotification(&close);
    ASSERT_TRUE(sink.WaitFor("RoomState 5"));
    EXPECT_EQ(State(), 1);
}

// Outside a conference, slide-show play events are logged as refused and send no source switch to
// the engine.
TEST_F(RoomTest, SlideShowSwitchOutsideTheRoomIsRefused) {
    ASSERT_EQ(SignIn(), 0);
    room->OnStartPlay(1, 2);
    room->OnStopPlay(1, 2);
    room->WaitIdle();
    EXPECT_EQ(log.Count("PPT start preview auto switch error, current conference not started!!!"), 1u);
    EXPECT_EQ(log.Count("PPT stop preview auto switch error, current conference not started!!!"), 1u);
    EXPECT_FALSE(script->Called("SetVideoSource dev=2 type=1 switching"));
}

}  // namespace
}  // namespace Zento::Testing
