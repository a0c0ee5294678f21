// The engine facade: lifecycle and configuration, the gates of every meeting call, the monitor
// events, custom messages and the data channel, and UnInit while work is in flight.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/ZentoConferenceEngineImpl.h"
#include "engine/facade/tests/QuietTaskManager.h"
#include "engine/room/tests/RoomFixture.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;
using ConferenceEngine::Room;
using ConferenceEngine::VideoDisplay;
using ConferenceEngine::VideoOption;

// Builds an uninitialised engine on the scripted media engine, with the network always available,
// fake windows, a 20 ms reconnect delay and a quiet task manager. Init signs in against the
// scripted meeting service, and the engine's log is written under `logFolder` so LogCount can read
// it. Members are built in declaration order, so the folders, environment and service exist before
// the engine that uses them.
class FacadeTest : public ::testing::Test {
protected:
    FacadeTest() {
        // Points the data folder into the temporary folder so nothing is written outside it.
        env.Set("XDG_DATA_HOME", folder.Make("data"));
        manager = MakeQuietTaskManager(log.Get());
        ZentoEngineDependencies dependencies;
        dependencies.room.createMediaEngine = ScriptedRTCEngine::Factory(script);
        dependencies.room.networkAvailable = [] { return true; };
        dependencies.room.windows = &windows;
        // A short reconnect delay keeps the reconnect tests quick.
        dependencies.room.reconnectDelay = 20ms;
        dependencies.taskManager = manager.get();
        engine = std::make_unique<ZentoConferenceEngineImpl>(&sink, dependencies);
        mkdir(logFolder.c_str(), 0700);
        // Every test expects exactly one engine log file in this folder (see LogCount).
        EXPECT_TRUE(engine->SetLogFilePath(logFolder.c_str()));
    }
    // Lines of the engine log holding needle.
    size_t LogCount(const std::string& needle) {
        // Returns 0 unless there is exactly one log file. The search resumes one character past
        // each hit, so overlapping hits count: "aa" in "aaa" counts 2.
        const auto files = ListFiles(logFolder + "/ZentoConferenceEngineLog");
        if (files.size() != 1) return 0;
        const std::string text = ReadFile(files.front());
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
        return count;
    }
    // The engine goes first: destroying it destroys the media engine, whose `onDestroy` hook stops
    // and joins `pump` before the std::thread member is destroyed (a joinable std::thread would
    // terminate the program there).
    ~FacadeTest() override { engine.reset(); }

    // Plays the media engine's thread: frames of u2 (and statistics, with stats) delivered to the
    // room in a loop until the media engine is destroyed, as the real engine's destructor ends
    // its callbacks.
    void PumpFrames(bool stats) {
        // The room and current media engine are taken before the thread starts; the hook is set
        // under the script's mutex because the media engine's destruction reads it from another
        // thread.
        Room* room = engine->RoomForTesting();
        ZentoRTCEngine* media = script->Current();
        {
            std::lock_guard lock(script->mutex);
            script->onDestroy = [this] {
                pumpStop = true;
                if (pump.joinable()) pump.join();
            };
        }
        pump = std::thread([this, room, media, stats] {
            ZentoRTCEngineStats statistics;
            std::vector<uint8_t> pixels(6, 1);
            ZentoRTCEngineVideoFrame frame;
            frame.width = 2;
            frame.height = 2;
            frame.dataLength = 6;
            frame.data = pixels.data();
            // No pause between rounds: this loop is the event storm UnInit must end.
            while (!pumpStop) {
                if (stats) room->OnEngineRtcStats(media, &statistics);
                room->OnEngineMemberVideoFrame(media, "u2", &frame);
            }
        });
    }

    // The result is read right after Init returns, so it stays -1 unless the callback ran before
    // Init returned.
    int Init(const char* password = "pw") {
        EXPECT_EQ(engine->SetRootHost(service.Url().c_str()), 0);
        int code = -1;
        engine->Init("u1", "Ann", password, [&](int result) { code = result; });
        return code;
    }
    // WaitIdle lets queued work from the join finish before the test goes on.
    void EnterRoom() {
        ASSERT_EQ(Init(), 0);
        ASSERT_EQ(engine->JoinRoom("r1"), 0);
        ASSERT_TRUE(sink.WaitFor("RoomState 3"));
        engine->WaitIdle();
    }
    // Keeps the body of the last recorded request whose path ends with `suffix`; "" when none
    // matches.
    std::string LastBody(const std::string& suffix) {
        std::string body;
        for (const auto& request : service.server.Requests()) {
            if (request.path.size() >= suffix.size() &&
                request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                body = request.body;
            }
        }
        return body;
    }

    TempDir folder;
    const std::string logFolder = folder.Make("logs/conf");
    ScopedEnv env;
    ScopedConnectivity connectivity{true};
    ScriptedMeetingService service;
    LogCapture log;
    // Shared with the media engine factory, so the test can read and script the same state the
    // engine sees.
    std::shared_ptr<RTCScript> script = std::make_shared<RTCScript>();
    FakeWindows windows;
    RecordingSink sink;
    std::unique_ptr<SingleTaskManager> manager;
    std::atomic<bool> pumpStop{false};
    std::thread pump;
    std::unique_ptr<ZentoConferenceEngineImpl> engine;
};

struct Gate {
    const char* name;
    std::function<int(ZentoConferenceEngine&)> call;
};

// Every meeting gate, called with the worst arguments it can get.
const std::vector<Gate>& GatesWithBadArguments() {
    // Shared by the gates that need a VideoOption; default-constructed.
    static VideoOption option;
    // Built once; every argument is the worst allowed (null, negative, out of range), so a gate
    // that checked arguments before initialisation would answer 3, not 4.
    static const std::vector<Gate> gates = {
        {"EnablePublish", [](ZentoConferenceEngine& e) { return e.EnablePublish(true, true); }},
        {"EnableSubscribe", [](ZentoConferenceEngine& e) { return e.EnableSubscribe(true, true); }},
        {"EnableExternalRender", [](ZentoConferenceEngine& e) { return e.EnableExternalRender(true); }},
        {"EnumAudioCaptureDevice", [](ZentoConferenceEngine& e) { return e.EnumAudioCaptureDevice(nullptr); }},
        {"EnumSpeakerDevice", [](ZentoConferenceEngine& e) { return e.EnumSpeakerDevice(nullptr); }},
        {"EnumCameraDevice", [](ZentoConferenceEngine& e) { return e.EnumCameraDevice(nullptr); }},
        {"EnumScreenAndWindow", [](ZentoConferenceEngine& e) { return e.EnumScreenAndWindow(nullptr); }},
        {"SetReconnectResumedMediaType", [](ZentoConferenceEngine& e) { return e.SetReconnectResumedMediaType(nullptr); }},
        {"SetAudioCaptureDevice", [](ZentoConferenceEngine& e) { return e.SetAudioCaptureDevice(-1); }},
        {"SetSpeakerDevice", [](ZentoConferenceEngine& e) { return e.SetSpeakerDevice(-1); }},
        {"GetAudioCaptureDeviceVolume", [](ZentoConferenceEngine& e) { return e.GetAudioCaptureDeviceVolume(nullptr); }},
        {"SetAudioCaptureDeviceVolume", [](ZentoConferenceEngine& e) { return e.SetAudioCaptureDeviceVolume(999); }},
        {"GetSpeakerDeviceVolume", [](ZentoConferenceEngine& e) { return e.GetSpeakerDeviceVolume(nullptr); }},
        {"SetSpeakerDeviceVolume", [](ZentoConferenceEngine& e) { return e.SetSpeakerDeviceVolume(999); }},
        {"StartSpeakerDeviceTest", [](ZentoConferenceEngine& e) { return e.StartSpeakerDeviceTest(nullptr); }},
        {"StopSpeakerDeviceTest", [](ZentoConferenceEngine& e) { return e.StopSpeakerDeviceTest(); }},
        {"StartAudioDeviceLoopbackTest", [](ZentoConferenceEngine& e) { return e.StartAudioDeviceLoopbackTest(0); }},
        {"StopAudioDeviceLoopbackTest", [](ZentoConferenceEngine& e) { return e.StopAudioDeviceLoopbackTest(); }},
        {"SetVideoQuality", [](ZentoConferenceEngine& e) { return e.SetVideoQuality(-1); }},
        {"SetCameraDevice", [](ZentoConferenceEngine& e) { return e.SetCameraDevice(option); }},
        {"SetVideoDisPlay", [](ZentoConferenceEngine& e) { return e.SetVideoDisPlay(VideoDisplay{}); }},
        {"StartPreview", [](ZentoConferenceEngine& e) { return e.StartPreview(); }},
        {"StopPreview", [](ZentoConferenceEngine& e) { return e.StopPreview(); }},
        {"SetRemoteDefaultVideoStreamType", [](ZentoConferenceEngine& e) { return e.SetRemoteDefaultVideoStreamType(9); }},
        {"EnableDualStreamMode", [](ZentoConferenceEngine& e) { return e.EnableDualStreamMode(true); }},
        {"SetRemoteVideoStreamType", [](ZentoConferenceEngine& e) { return e.SetRemoteVideoStreamType(nullptr, 0); }},
        {"EnableAINSMode", [](ZentoConferenceEngine& e) { return e.EnableAINSMode(true); }},
        {"JoinRoom", [](ZentoConferenceEngine& e) { return e.JoinRoom(nullptr); }},
        {"LeaveRoom", [](ZentoConferenceEngine& e) { return e.LeaveRoom(); }},
        {"SetScreenShareSceneMode", [](ZentoConferenceEngine& e) { return e.SetScreenShareSceneMode(0); }},
        {"UpdateScreenShareSrcInfo", [](ZentoConferenceEngine& e) { return e.UpdateScreenShareSrcInfo(option); }},
        {"StartScreenShare", [](ZentoConferenceEngine& e) { return e.StartScreenShare(option); }},
        {"StopScreenShare", [](ZentoConferenceEngine& e) { return e.StopScreenShare(); }},
        {"EnablePublishAudioStream", [](ZentoConferenceEngine& e) { return e.EnablePublishAudioStream(true); }},
        {"EnablePublishVideoStream", [](ZentoConferenceEngine& e) { return e.EnablePublishVideoStream(true); }},
        {"EnableSubscribeAudioStream", [](ZentoConferenceEngine& e) { return e.EnableSubscribeAudioStream(true, nullptr); }},
        {"EnableSubscribeVideoStream",
         [](ZentoConferenceEngine& e) { return e.EnableSubscribeVideoStream(true, nullptr, true); }},
        {"EnableLoopbackRecording", [](ZentoConferenceEngine& e) { return e.EnableLoopbackRecording(true); }},
        {"EnableAudioVolumeIndication", [](ZentoConferenceEngine& e) { return e.EnableAudioVolumeIndication(true, -1); }},
        {"TakeSnapshot", [](ZentoConferenceEngine& e) { return e.TakeSnapshot(nullptr, 0, nullptr); }},
        {"MuteAudio", [](ZentoConferenceEngine& e) { return e.MuteAudio(true, nullptr); }},
        {"MuteVideo", [](ZentoConferenceEngine& e) { return e.MuteVideo(true, nullptr); }},
        {"KickOut", [](ZentoConferenceEngine& e) { return e.KickOut(nullptr); }},
        {"MuteRoom", [](ZentoConferenceEngine& e) { return e.MuteRoom(true); }},
        {"CloseRoom", [](ZentoConferenceEngine& e) { return e.CloseRoom(); }},
        {"GetRoomAttendees", [](ZentoConferenceEngine& e) { return static_cast<int>(e.GetRoomAttendees().size()) + 4; }},
        {"GetRoomInfo", [](ZentoConferenceEngine& e) { return e.GetRoomInfo().m_conferenceState + 3; }},
        {"SendCustomMessage", [](ZentoConferenceEngine& e) { return e.SendCustomMessage(nullptr, nullptr); }},
        {"CreateDataChannel", [](ZentoConferenceEngine& e) { return e.CreateDataChannel(); }},
        {"SubscribeData", [](ZentoConferenceEngine& e) { return e.SubscribeData(nullptr); }},
        {"DeleteDataChannel", [](ZentoConferenceEngine& e) { return e.DeleteDataChannel(); }},
    };
    return gates;
}

TEST_F(FacadeTest, EveryGateAnswersFourBeforeItsArgumentChecksUntilInit) {
    // 51 gates; a gate added to the engine must be added here too for the count to hold.
    ASSERT_EQ(GatesWithBadArguments().size(), 51u);
    // GetRoomAttendees and GetRoomInfo return no code, so their gates add offsets: an empty
    // attendee list gives 0 + 4, and conference state 1 gives 1 + 3.
    for (const Gate& gate : GatesWithBadArguments()) EXPECT_EQ(gate.call(*engine), 4) << gate.name;
    // Each message appears once, so a gate logs only its own refusal.
    EXPECT_EQ(LogCount("JoinRoom error SDK has't init!!!"), 1u);
    EXPECT_EQ(LogCount("Enable dual stream mode error SDK has't init!!!"), 1u);
    EXPECT_EQ(LogCount("Enable ai ns mode error, SDK has't init!!!"), 1u);
    EXPECT_EQ(LogCount("SetRemoteVideoStreamType error param(uid: stream:0(0-low;1-high)) SDK has't init!!!"), 1u);
    EXPECT_EQ(LogCount("GetRoomInfo error SDK has't init!!!"), 1u);
    // The same once the engine was uninitialised.
    ASSERT_EQ(Init(), 0);
    // A second UnInit also answers 0 and only logs that it is ignored.
    EXPECT_EQ(engine->UnInit(), 0);
    EXPECT_EQ(engine->UnInit(), 0);
    EXPECT_EQ(LogCount("SDK already unint, ignore!!!"), 1u);
    for (const Gate& gate : GatesWithBadArguments()) EXPECT_EQ(gate.call(*engine), 4) << gate.name;
}

// Boundaries of the argument checks after Init; 3 is the bad-argument answer and 5 the answer for
// calls that need a room.
TEST_F(FacadeTest, ArgumentChecks) {
    ASSERT_EQ(Init(), 0);
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    VideoDisplay noView;
    noView.userId = "u1";
    // Examples: volume 255 passes and 256 fails; loopback interval 100 passes and 99 fails;
    // "/a/b.wav.bak" passes and "/a/b.WAV" fails; 512 bytes of extended info pass and 513 fail.
    const Case cases[] = {
        {"volume 256", [&] { return engine->SetAudioCaptureDeviceVolume(256); }, 3},
        {"volume 255", [&] { return engine->SetAudioCaptureDeviceVolume(255); }, 0},
        {"speaker volume 256", [&] { return engine->SetSpeakerDeviceVolume(256); }, 3},
        {"no volume pointer", [&] { return engine->GetSpeakerDeviceVolume(nullptr); }, 3},
        {"interval 99", [&] { return engine->StartAudioDeviceLoopbackTest(99); }, 3},
        {"interval 100", [&] { return engine->StartAudioDeviceLoopbackTest(100); }, 0},
        {"WAV in capitals", [&] { return engine->StartSpeakerDeviceTest("/a/b.WAV"); }, 3},
        {".wav inside the path", [&] { return engine->StartSpeakerDeviceTest("/a/b.wav.bak"); }, 0},
        {"display without view", [&] { return engine->SetVideoDisPlay(noView); }, 3},
        {"cycle -1", [&] { return engine->EnableAudioVolumeIndication(true, -1); }, 3},
        {"cycle 0 is raised to 1000", [&] { return engine->EnableAudioVolumeIndication(false, 0); }, 0},
        {"empty room id", [&] { return engine->JoinRoom(""); }, 3},
        {"empty stream-type user", [&] { return engine->SetRemoteVideoStreamType("", 1); }, 3},
        {"snapshot without path", [&] { return engine->TakeSnapshot("u2", 0, ""); }, 3},
        {"mute nobody", [&] { return engine->MuteAudio(true, ""); }, 3},
        {"mute outside a room", [&] { return engine->MuteAudio(true, "u2"); }, 3},
        {"resume flags null", [&] { return engine->SetReconnectResumedMediaType(nullptr); }, 3},
        {"empty message", [&] { return engine->SendCustomMessage("", nullptr); }, 3},
        {"message outside a room", [&] { return engine->SendCustomMessage("hi", nullptr); }, 5},
        {"data channel outside a room", [&] { return engine->CreateDataChannel(); }, 5},
        {"no data channel to delete", [&] { return engine->DeleteDataChannel(); }, 0},
        {"leave while idle", [&] { return engine->LeaveRoom(); }, 0},
        {"extended info of 513 bytes", [&] { return engine->SetUserExtendedInfo(std::string(513, 'x').c_str()); }, 3},
        {"extended info of 512 bytes", [&] { return engine->SetUserExtendedInfo(std::string(512, 'x').c_str()); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // The cycle of 0 reached the media engine as 1000.
    EXPECT_TRUE(script->Called("EnableVolumeIndication 0 1000"));
    EXPECT_EQ(LogCount("EnableAudioVolumeIndication params cycletime(0)less than 1000ms! use 1000ms replaced"), 1u);
}

// After Init with the network reported down, each of these calls answers 2 before it does anything
// else.
TEST_F(FacadeTest, NetworkGatesRefuseOffline) {
    ASSERT_EQ(Init(), 0);
    connectivity.Set(false);
    VideoOption option;
    const std::pair<const char*, std::function<int()>> gates[] = {
        {"EnablePublish", [&] { return engine->EnablePublish(true, true); }},
        {"EnableSubscribe", [&] { return engine->EnableSubscribe(true, true); }},
        {"SetRemoteVideoStreamType", [&] { return engine->SetRemoteVideoStreamType("u2", 1); }},
        {"JoinRoom", [&] { return engine->JoinRoom("r1"); }},
        {"StartScreenShare", [&] { return engine->StartScreenShare(option); }},
        {"StopScreenShare", [&] { return engine->StopScreenShare(); }},
        {"EnablePublishAudioStream", [&] { return engine->EnablePublishAudioStream(true); }},
        {"EnablePublishVideoStream", [&] { return engine->EnablePublishVideoStream(true); }},
        {"EnableSubscribeAudioStream", [&] { return engine->EnableSubscribeAudioStream(true, "u2"); }},
        {"EnableSubscribeVideoStream", [&] { return engine->EnableSubscribeVideoStream(true, "u2", true); }},
        {"MuteAudio", [&] { return engine->MuteAudio(true, "u2"); }},
        {"MuteVideo", [&] { return engine->MuteVideo(true, "u2"); }},
        {"KickOut", [&] { return engine->KickOut("u2"); }},
        {"MuteRoom", [&] { return engine->MuteRoom(true); }},
        {"CloseRoom", [&] { return engine->CloseRoom(); }},
        {"CreateDataChannel", [&] { return engine->CreateDataChannel(); }},
        {"SubscribeData", [&] { return engine->SubscribeData("t"); }},
    };
    for (const auto& [name, call] : gates) EXPECT_EQ(call(), 2) << name;
    // Deleting the data channel is not refused offline; it answers 0.
    EXPECT_EQ(engine->DeleteDataChannel(), 0) << "deleting only warns";
    EXPECT_EQ(LogCount("SetRemoteVideoStreamType error param(uid:u2 stream:1(0-low;1-high)) can't connect network"), 1u);
    EXPECT_EQ(LogCount("JoinRoom failed can't connect network"), 1u);
}

TEST_F(FacadeTest, RootHostAndInitRules) {
    // Long texts are checked without recursion (200,000 characters used to overflow the stack).
    const std::string longHost = "https://" + std::string(200000, 'h');
    const std::string longBroken = longHost + "\t";
    for (const auto& [host, expected] : std::vector<std::pair<const char*, int>>{
             {"https://", 0}, {"http://h:1", 0}, {"ftp://h", 3}, {"http:// h", 3}, {"", 3}, {nullptr, 3},
             {"HTTP://h", 3}, {"httpss://h", 3}, {"http:/h", 3}, {longHost.c_str(), 0}, {longBroken.c_str(), 3}}) {
        // The message keeps 20 characters so the 200,000-character host does not flood the output.
        EXPECT_EQ(engine->SetRootHost(host), expected) << std::string(host ? host : "null").substr(0, 20);
    }
    int code = -1;
    engine->Init("", "Ann", "pw", [&](int result) { code = result; });
    EXPECT_EQ(code, 3);
    connectivity.Set(false);
    engine->Init("u1", "Ann", "pw", [&](int result) { code = result; });
    EXPECT_EQ(code, 2);
    connectivity.Set(true);
    EXPECT_EQ(Init(nullptr), 0);
    // With a null password the sign-in still succeeds; the profile request carries this value,
    // which the next line shows never reaches the log.
    EXPECT_NE(LastBody("/profile/get").find(R"("passWord":"480275")"), std::string::npos);
    EXPECT_EQ(LogCount("480275"), 0u) << "the password is masked in the log";
    // Once initialised, the root host can no longer be changed: 1.
    EXPECT_EQ(engine->SetRootHost("http://other"), 1);
    engine->Init("u1", "Ann", "pw", [&](int result) { code = result; });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(LogCount("SDK already init ignore!!!"), 1u);
    // The task manager is referenced once per Init and released by UnInit.
    EXPECT_EQ(manager->ReferenceCount(), 1);
    engine->UnInit();
    EXPECT_EQ(manager->ReferenceCount(), 0);
}

TEST_F(FacadeTest, LogFolders) {
    // Refused for null and for a folder that does not exist.
    EXPECT_FALSE(engine->SetLogFilePath(nullptr));
    EXPECT_FALSE(engine->SetLogFilePath((folder.Path() + "/missing").c_str()));
    EXPECT_EQ(ListFiles(logFolder + "/ZentoConferenceEngineLog").size(), 1u);
    // The common log goes to the parent of the folder given, here "logs".
    EXPECT_EQ(manager->CommonLogger()->RootPath(), folder.Path() + "/logs");
    EXPECT_EQ(LogCount("Set log file path(" + logFolder + ")-common log file path(" + folder.Path() + "/logs)"), 1u);
    // A second folder does not move the log.
    EXPECT_TRUE(engine->SetLogFilePath(folder.Path().c_str()));
    EXPECT_TRUE(ListFiles(folder.Path() + "/ZentoConferenceEngineLog").empty());
}

// Device and network monitor events reach the host in the order they happen, and none after
// UnInit.
TEST_F(FacadeTest, MonitorEventsReachTheHostWhileInitialised) {
    ASSERT_EQ(Init(), 0);
    ZentoRTCEngineAudioDevice microphone;
    microphone.guid = "mic";
    {
        std::lock_guard lock(script->mutex);
        script->captureDevices = {microphone};
    }
    manager->OnVideoDeviceStateChanged(true);
    manager->OnAudioDeviceStateChanged("mic", 0, true);  // unknown until the table is rebuilt
    manager->OnAudioDeviceStateChanged("gone", 0, false);
    manager->OnAudioDefaultDeviceChanged("x", 2, false);
    manager->OnNoNetwork("cable");
    engine->WaitIdle();
    // "AudioDevice 0 2" is the unknown "gone" device; "Error 2 cable" is the no-network report.
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"VideoDevice 1", "AudioDevice 1 1", "AudioDevice 0 2",
                                                      "AudioDefault 2", "Error 2 cable"}));
    engine->UnInit();
    manager->OnVideoDeviceStateChanged(false);
    manager->OnNoNetwork("cable");
    // The two events after UnInit add no lines to the five.
    EXPECT_EQ(sink.Lines().size(), 5u) << "nothing after UnInit";
}

// A target equal to the room id sends to the whole room, a member id to that member, and ""
// answers 7. A host control the service refuses answers 1 and leaves the room state alone.
TEST_F(FacadeTest, CustomMessagesAndHostControlsInTheRoom) {
    EnterRoom();
    EXPECT_EQ(engine->SendCustomMessage("hi", "r1"), 0);
    EXPECT_EQ(engine->SendCustomMessage("yo", "u2"), 0);
    EXPECT_EQ(engine->SendCustomMessage("hi", ""), 7);
    engine->WaitIdle();
    EXPECT_EQ(service.Count("/message/send"), 2u);
    EXPECT_NE(LastBody("/message/send").find(R"("dst":"u2")"), std::string::npos);
    EXPECT_EQ(LogCount("SendCustomMessage msg hi to room"), 1u);
    EXPECT_EQ(engine->MuteAudio(true, "u2"), 0);
    // The exact body the service receives, with the meeting and session of the scripted sign-in.
    EXPECT_EQ(LastBody("/member/audio/mute"), R"({"dst":"u2","meetingId":"m1","muted":"1","ss":"S1"})");
    service.Fail("/close", 4008);
    EXPECT_EQ(engine->CloseRoom(), 1);
    EXPECT_EQ(engine->GetRoomInfo().m_conferenceState, 3) << "a host control changes no local state";
}

// Without a translation address CreateDataChannel still answers 0 but there is nothing to
// subscribe on. With one, a second create answers 1 and a delete allows a new create. Leaving
// drops the channel, so a later delete only logs a warning and still answers 0.
TEST_F(FacadeTest, DataChannelLifecycle) {
    EnterRoom();
    // No translation address: no channel, and nothing to subscribe on.
    EXPECT_EQ(engine->CreateDataChannel(), 0);
    EXPECT_EQ(engine->SubscribeData("t"), 1);
    service.Set("/trans/lps/get", R"({"errcode":0,"data":{"addr":"127.0.0.1:1"}})");
    EXPECT_EQ(engine->CreateDataChannel(), 0);
    EXPECT_EQ(engine->CreateDataChannel(), 1);
    EXPECT_EQ(engine->DeleteDataChannel(), 0);
    EXPECT_EQ(engine->CreateDataChannel(), 0);
    EXPECT_EQ(engine->LeaveRoom(), 0) << "leaving drops the channel";
    engine->WaitIdle();
    EXPECT_EQ(LogCount("DeleteDataChannel, not create or already destroy!!"), 0u);
    EXPECT_EQ(engine->DeleteDataChannel(), 0);
    EXPECT_EQ(LogCount("DeleteDataChannel, not create or already destroy!!"), 1u);
}

// Refusing Join makes every rejoin fail, so the error starts a reconnect loop that keeps retrying;
// UnInit must end it within 2 s, silence the sink and destroy the media engine.
TEST_F(FacadeTest, UnInitEndsAReconnectLoopAndSilencesTheEngine) {
    EnterRoom();
    script->Refuse("Join");
    engine->RoomForTesting()->OnEngineError(script->Current(), 501, "lost");
    // The retry message shows the loop has failed at least once and is waiting.
    ASSERT_TRUE(WaitUntil([&] { return LogCount("Reconnect to confenrece failed, after 3 seconds try again!!") > 0; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->UnInit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const size_t delivered = sink.Lines().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink.Lines().size(), delivered);
    EXPECT_EQ(script->Current(), nullptr);
}

// The event callback blocks until the test thread sets `uiFree`, and that thread first calls
// UnInit. If UnInit waited for the callback, both would hang until the 5 s limit in the callback
// ran out.
TEST_F(FacadeTest, UnInitFromTheThreadAnEventWaitsFor) {
    // The host hands an event to its UI thread and waits for it; the UI thread is calling UnInit.
    ASSERT_EQ(Init(), 0);
    std::mutex mutex;
    std::condition_variable wake;
    bool inside = false, uiFree = false;
    sink.onEvent = [&](const std::string& line) {
        if (line != "Error 2 cable") return;
        std::unique_lock lock(mutex);
        inside = true;
        wake.notify_all();
        // The 5 s limit keeps the test from hanging forever if UnInit does block.
        wake.wait_for(lock, 5s, [&] { return uiFree; });
    };
    manager->OnNoNetwork("cable");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(wake.wait_for(lock, 10s, [&] { return inside; }));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->UnInit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "UnInit waited for the callback that waits for it";
    {
        std::lock_guard lock(mutex);
        uiFree = true;
    }
    wake.notify_all();
    // After UnInit, and with the engine destroyed, the second report never reaches the sink.
    manager->OnNoNetwork("again");
    engine.reset();
    EXPECT_EQ(sink.Starting("Error"), std::vector<std::string>{"Error 2 cable"});
}

// `handling` counts frames inside the host callback; it must be 0 when UnInit returns from inside
// the event callback, and no frame may arrive afterwards.
TEST_F(FacadeTest, UnInitInsideACallbackWaitsForCallbacksOnOtherThreads) {
    // Frames arrive on a media thread, each taking the host 20 ms, while the host calls UnInit
    // from an event on the event thread: when UnInit returns, no frame is being handled.
    EnterRoom();
    std::atomic<int> handling{0};
    sink.onFrame = [&](const char*, ConferenceEngine::Frame*) {
        ++handling;
        std::this_thread::sleep_for(20ms);
        --handling;
    };
    std::atomic<bool> done{false};
    std::atomic<int> handlingAtReturn{-1};
    sink.onEvent = [&](const std::string& line) {
        if (line != "Error 2 cable") return;
        engine->UnInit();
        handlingAtReturn = handling.load();
        done = true;
    };
    // Frames only, so the only event lines come from the test's own no-network report.
    PumpFrames(false);
    ASSERT_TRUE(WaitUntil([&] { return sink.frames.load() > 3; }, 10s));
    manager->OnNoNetwork("cable");
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 10s));
    EXPECT_EQ(handlingAtReturn.load(), 0) << "a frame was being handled after UnInit returned";
    const int delivered = sink.frames.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink.frames.load(), delivered);
}

// Statistics and frames arrive without pause; UnInit must return and leave the sink silent.
TEST_F(FacadeTest, UnInitDuringAnEventStorm) {
    EnterRoom();
    PumpFrames(true);
    ASSERT_TRUE(WaitUntil([&] { return sink.frames.load() > 100; }, 10s));
    EXPECT_EQ(engine->UnInit(), 0);
    // UnInit destroyed the media engine, whose hook joined the pump thread.
    EXPECT_FALSE(pump.joinable());
    const size_t delivered = sink.Lines().size();
    const int frames = sink.frames.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink.Lines().size(), delivered);
    EXPECT_EQ(sink.frames.load(), frames);
}

}  // namespace
}  // namespace Zento::Testing
