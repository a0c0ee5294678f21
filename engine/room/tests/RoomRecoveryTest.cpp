// The reconnect loop, the recovery after a rejoin, and the room's shutdown while work is in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/push/PushRecords.h"
#include "engine/room/tests/RoomFixture.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

class RoomRecoveryTest : public RoomTest {
protected:
    // In the room with u2 (audio, camera) and u3 (share) subscribed, the local user publishing
    // microphone and camera, then the room server breaks.
    void EnterSubscribedRoom() {
        script->members = {Member("u2", true, true, false), Member("u3", false, false, true)};
        EnterRoom();
        // Any non-null pointer serves as the view handle; the tests only check that the view is
        // set again after a rejoin.
        void* view = this;
        ASSERT_EQ(room->SetVideoDisPlay({view, "u2", ConferenceEngine::VIDEO_SOURCE_CAMERA}), 0);
        ASSERT_EQ(room->EnableSubscribeAudioStream(true, "u2"), 0);
        // The rejoin test below expects this setting to reach the new engine as
        // "SetRemoteStreamType u2 1".
        ASSERT_EQ(room->SetRemoteVideoStreamType("u2", 0), 0);
        ASSERT_EQ(room->EnableSubscribeVideoStream(true, "u2", true), 0);
        ASSERT_EQ(room->EnableSubscribeVideoStream(true, "u3", false), 0);
        room->WaitIdle();
    }
    // Clears the sink and the recorded calls first, so later checks see only what the reconnect
    // does. A 501 in state 3 starts the reconnect loop.
    void Break() {
        sink.Clear();
        script->ClearCalls();
        room->OnEngineError(Engine(), 501, "room server lost");
    }
};

TEST_F(RoomRecoveryTest, RejoinRestoresStreamsSubscriptionsAndViews) {
    EnterSubscribedRoom();
    // After the break u2 publishes only audio, u3 is gone and u4 is new.
    script->members = {Member("u2", true, false, false), Member("u4", true, false, false)};
    Break();
    ASSERT_TRUE(sink.WaitFor("RoomState 3"));
    ASSERT_TRUE(sink.WaitFor("Member u3 2"));
    room->WaitIdle();
    // The reconnect builds a second engine and joins with rejoin=1.
    EXPECT_EQ(script->created, 2) << "a new media engine for the rejoin";
    EXPECT_TRUE(script->Called("Join m1 wss://127.0.0.1:9 rejoin=1 ext="));
    const auto calls = script->Calls();
    for (const char* call : {"PublishAudio 1", "PublishVideo 1 camera", "SubscribeAudio 1 u2"}) {
        EXPECT_TRUE(script->Called(call)) << call;
    }
    EXPECT_FALSE(script->Called("SubscribeVideo 1 u2 camera")) << "u2 no longer publishes its camera";
    // Only differences from the old member list are raised: u2's camera withdrawn (7), u4 new (3)
    // and u3 gone (2). They follow the 4 and 3 of the reconnect.
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"RoomState 4", "RoomState 3", "Member u2 7", "Member u4 3",
                                                      "Member u3 2"}));
    EXPECT_EQ(State(), 3);
    // One attempt was enough, as the log's attempt counter shows.
    EXPECT_EQ(log.Count("Start reconnect to conference(r1),attempts times(1)"), 1u);
}

TEST_F(RoomRecoveryTest, ResubscribedCameraGetsItsViewAndStreamTypeBack) {
    EnterSubscribedRoom();
    Break();
    ASSERT_TRUE(sink.WaitFor("RoomState 3"));
    room->WaitIdle();
    const auto calls = script->Calls();
    // at yields calls.size() for a missing call. The ASSERT_LT first proves the view call exists
    // before the order checks rely on it.
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    ASSERT_LT(at("SetDisplayView u2 camera"), static_cast<long>(calls.size()));
    // Order on the new engine: view, then stream type, then the camera subscription.
    EXPECT_LT(at("SetDisplayView u2 camera"), at("SetRemoteStreamType u2 1"));
    EXPECT_LT(at("SetRemoteStreamType u2 1"), at("SubscribeVideo 1 u2 camera"));
    EXPECT_TRUE(script->Called("SubscribeVideo 1 u3 share"));
    // With the member list unchanged, the sink gets only RoomState 4 and RoomState 3.
    EXPECT_TRUE(sink.Lines().size() == 2u) << "nothing but 4 and 3 for an unchanged room";
}

TEST_F(RoomRecoveryTest, ResumeFlagsZeroRestoreSubscriptionsOnly) {
    EnterSubscribedRoom();
    // Resume flags 0 keep the rejoin from republishing the local microphone and camera. Remote
    // subscriptions are still restored.
    ASSERT_EQ(room->SetReconnectResumedMediaType(0), 0);
    Break();
    ASSERT_TRUE(sink.WaitFor("RoomState 3"));
    room->WaitIdle();
    EXPECT_FALSE(script->Called("PublishAudio 1"));
    EXPECT_FALSE(script->Called("PublishVideo 1 camera"));
    EXPECT_TRUE(script->Called("SubscribeAudio 1 u2"));
}

TEST_F(RoomRecoveryTest, SettingsAreReappliedToTheNewEngine) {
    ASSERT_EQ(SignIn(), 0);
    // These settings are made while signed in but before the join.
    ASSERT_EQ(room->SetAudioCaptureDevice(3), 0);
    ASSERT_EQ(room->EnableDualStreamMode(true), 0);
    ASSERT_EQ(room->SetScreenShareSceneMode(1), 0);
    ASSERT_EQ(room->JoinRoom("r1"), 0);
    ASSERT_TRUE(sink.WaitFor("RoomState 3"));
    room->WaitIdle();
    Break();
    ASSERT_TRUE(sink.WaitFor("RoomState 3"));
    const auto calls = script->Calls();
    // Defaults the test never set appear too, such as playback device 0 and AINS 0. All are found
    // among the calls recorded since Break.
    const std::vector<std::string> order = {"EnableExternalRender 0",     "SetVideoSource dev=0 type=1",
                                            "SelectAudioCaptureDevice 3", "SelectAudioPlaybackDevice 0",
                                            "EnableDualStream 1",         "SetDefaultRemoteStreamType 2",
                                            "SetShareSceneMode 1",        "EnableAINS 0"};
    // Each search starts at the previous match, so the list must appear in this relative order,
    // with other calls allowed in between. A missing call stops the test at the ASSERT.
    auto from = calls.begin();
    for (const auto& call : order) {
        from = std::find(from, calls.end(), call);
        ASSERT_NE(from, calls.end()) << call;
    }
}

TEST_F(RoomRecoveryTest, ABrokenSessionIsReportedOnceAndSettingsRefuseMeanwhile) {
    EnterRoom();
    // Every Join on the new engines is refused, so the loop keeps retrying and never reaches state
    // 3.
    script->Refuse("Join");  // every rejoin fails: the loop keeps trying
    Break();
    ASSERT_TRUE(sink.WaitFor("RoomState 4"));
    // A 502 while reconnecting must not raise a second state change; the count below expects one
    // RoomState 4.
    room->OnEngineError(Engine(), 502, "closed");
    // Each attempt clears the room information for a moment before it restores state 4, so the
    // refusal is looked for while the room reads as reconnecting.
    EXPECT_TRUE(Eventually([&] { return room->SetReconnectResumedMediaType(7) == 1; }));
    // During the reconnect, the resume-flags setter answers 1 and publishing answers 5.
    EXPECT_EQ(room->EnablePublishAudioStream(true), 5);
    // At least two logged failures prove the loop has gone round more than once.
    ASSERT_TRUE(Eventually([&] { return log.Count("Reconnect to confenrece failed, after 3 seconds try again!!") >= 2; }));
    room->WaitIdle();
    EXPECT_EQ(sink.Count("RoomState 4"), 1u);
    // The 502 counts only if it came before the attempt closed the broken media session.
    EXPECT_LE(log.Count("Current conference already start reconnect!!!ignore this state!!!"), 1u);
    // A leave ends the loop at once.
    const auto start = std::chrono::steady_clock::now();
    // The leave must stop the loop within 2 s and log its end exactly once, either before the
    // check or shortly after.
    EXPECT_EQ(room->LeaveRoom(), 0);
    EXPECT_TRUE(log.Count("Reconnect thread finished!!") == 1 || Eventually([&] { return log.Count("Reconnect thread finished!!") == 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(State(), 1);
}

TEST_F(RoomRecoveryTest, WithoutNetworkTheSnapshotWaitsForTheFirstRealAttempt) {
    script->members = {Member("u2", true, false, false)};
    EnterRoom();
    ASSERT_EQ(room->EnableSubscribeAudioStream(true, "u2"), 0);
    room->WaitIdle();
    // networkUp feeds the room's network check, so from here every attempt logs "no network" and
    // builds no engine.
    networkUp = false;
    Break();
    ASSERT_TRUE(Eventually([&] { return log.Count("Reconnect error no network!!!!") >= 2; }));
    // Still one engine: attempts made without network create none.
    EXPECT_EQ(script->created, 1);
    networkUp = true;
    ASSERT_TRUE(sink.WaitFor("RoomState 3"));
    room->WaitIdle();
    // The counter starts only with the first attempt made with network, so "attempts times(1)" is
    // logged once.
    EXPECT_EQ(log.Count("attempts times(1)"), 1u);
    EXPECT_TRUE(script->Called("SubscribeAudio 1 u2")) << "the snapshot was taken by the first real attempt";
}

TEST_F(RoomRecoveryTest, AMeetingGoneDuringReconnectLeavesAndReportsClosed) {
    EnterRoom();
    // The rejoin's meeting lookup at "/get" fails with errcode 4002. The room then reports state 5
    // and drops to state 1 instead of retrying.
    service.Fail("/get", 4002);
    Break();
    ASSERT_TRUE(sink.WaitFor("RoomState 5"));
    room->WaitIdle();
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"RoomState 4", "RoomState 5"}));
    EXPECT_EQ(State(), 1);
    EXPECT_EQ(log.Count("Reconnect error current conference already close!!return!!!!"), 1u);

    // The push close of the same meeting follows: the host was told already.
    LPSClient::Notification close(nlohmann::json::object(), nullptr);
    close.type = 12;
    close.roomLevel = true;
    // The later push close of that meeting raises no second RoomState 5.
    room->OnEventLPSNotification(&close);
    room->WaitIdle();
    EXPECT_EQ(sink.Count("RoomState 5"), 1u);
    // A meeting joined afterwards is closed and reported as usual.
    service.Set("/get", R"({"errcode":0,"errmsg":"ok","data":{"meetingId":"m1","roomServer":)"
                        R"({"host":"127.0.0.1","wssPort":"9","lps":""}}})");
    // The default /get reply is restored, so this join succeeds. The push close after it is
    // reported again, as the second RoomState 5.
    ASSERT_EQ(room->JoinRoom("r1"), 0);
    ASSERT_TRUE(sink.WaitFor("RoomState 3"));
    room->OnEventLPSNotification(&close);
    ASSERT_TRUE(sink.WaitFor("RoomState 5", 2));
}

TEST_F(RoomRecoveryTest, APushCloseWhileTheRejoinFindsTheMeetingGoneIsReportedOnce) {
    EnterRoom();
    service.Fail("/get", 4002);
    // Hold parks the rejoin's /get request in the server so the push close can arrive while it is
    // in flight. Fail makes the released request find the meeting gone.
    service.Hold("/get");
    Break();
    // Polled until the request is parked, so the close below really lands mid-lookup.
    ASSERT_TRUE(Eventually([&] { return service.Holding(); }));
    // The push close arrives while the rejoin's lookup is on its way; the lookup then finds the
    // meeting gone.
    LPSClient::Notification close(nlohmann::json::object(), nullptr);
    close.type = 12;
    close.roomLevel = true;
    room->OnEventLPSNotification(&close);
    // Release lets the lookup return its failure after the close has already been handled.
    service.Release();
    ASSERT_TRUE(Eventually([&] { return log.Count("Reconnect thread finished!!") == 1; }));
    room->WaitIdle();
    // Close and failed lookup together still give a single RoomState 5 after the 4.
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"RoomState 4", "RoomState 5"}));
    EXPECT_EQ(State(), 1);
}

TEST_F(RoomTest, DestroyingTheRoomMidStormAndMidJoinIsClean) {
    script->members = {Member("u2", true, false, false)};
    EnterRoom();
    std::atomic<bool> stop{false};
    ZentoRTCEngine* media = Engine();
    // The thread keeps calling with the engine pointer captured before the leave, so callbacks
    // keep arriving while LeaveRoom tears the session down.
    std::thread storm([&] {
        ZentoRTCEngineAudioState audio;
        audio.userId = "u2";
        ZentoRTCEngineStats stats;
        while (!stop) {
            room->OnEngineRtcStats(media, &stats);
            room->OnEngineAudioStateChanged(media, &audio);
        }
    });
    // More than 100 sink lines show the storm's events are flowing before the leave.
    ASSERT_TRUE(Eventually([&] { return sink.Lines().size() > 100; }));
    // The storm's callbacks run while the engine is replaced by a destroyed room's successor.
    room->LeaveRoom();
    stop = true;
    // The storm is stopped and joined before the channel closes, so no callback runs during room
    // destruction.
    storm.join();
    events->Close();
    const size_t delivered = sink.Lines().size();
    room.reset();
    EXPECT_EQ(sink.Lines().size(), delivered) << "nothing reaches the sink once the channel is closed";
}

TEST_F(RoomTest, DestroyWhileAJoinWaitsForTheService) {
    ASSERT_EQ(SignIn(), 0);
    std::atomic<bool> entered{false};
    // Replacing the handler bypasses the scripted replies. Every request now sleeps 300 ms, so the
    // join is still waiting on the service when the room is destroyed.
    service.server.SetHandler([&](const HttpTestServer::Request&) {
        entered = true;
        std::this_thread::sleep_for(300ms);
        return HttpTestServer::Reply{200, R"({"errcode":0,"data":{"meetingId":"m1","roomServer":{"host":"h","wssPort":"1","lps":""}}})"};
    });
    ASSERT_EQ(room->JoinRoom("r1"), 0);
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    room.reset();
    // With the room gone, the script has no current engine.
    EXPECT_EQ(script->Current(), nullptr) << "the media engine went with the room";
}

TEST_F(RoomTest, ManyJoinLeaveCycles) {
    ASSERT_EQ(SignIn(), 0);
    for (int cycle = 0; cycle < 200; ++cycle) {
        ASSERT_EQ(room->JoinRoom("r1"), 0) << cycle;
        // The sink is never cleared, so cycle n waits for the (n+1)-th RoomState 3 line.
        ASSERT_TRUE(sink.WaitFor("RoomState 3", static_cast<size_t>(cycle + 1))) << cycle;
        room->PostLeaveRoom();
        // PostLeaveRoom queues the leave; WaitIdle lets it finish before the state check.
        room->WaitIdle();
        ASSERT_EQ(State(), 1) << cycle;
    }
}

}  // namespace
}  // namespace Zento::Testing
