// The stand-in media engine: a ZentoRTCEngine that meets other members through the room server and
// carries its synthetic camera, real screen share and microphone through the meeting's SFU (without
// an announced SFU it sends and receives no media), and measures what it can.
//
// Threads, all owned and joined by the destructor: the room session's network thread (member
// events), the SFU media's threads (received frames), the camera thread, the share capturer's thread,
// the ticker (statistics, volume indication, active speaker) and the event queue. Every callback
// except the video frames goes through the event queue, one at a time and in order; frames are
// handed to the sink on the thread that produced or received them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

#include "engine/media_engine/ZentoRTCEngine.h"
#include "engine/util/SerialTaskQueue.h"
#include "rtc_standin/AudioSide.h"
#include "rtc_standin/CameraSource.h"
#include "rtc_standin/RoomSession.h"

namespace Zento {
class Logger;
}

namespace Zento::RTCStandIn {

class ShareSource;
class SfuMedia;

// SetParameter key that provokes OnEngineError with the code given as value (503 … 517), for tests.
constexpr int kProvokeErrorKey = 9001;

class StandInEngine final : public ZentoRTCEngine, private RoomSession::Listener {
public:
    explicit StandInEngine(ZentoRTCEngineEvent* sink);
    ~StandInEngine() override;

    bool SetLogPath(const char* folder) override;
    bool SetUser(const char* userId, const char* userName) override;
    bool Join(const JoinParams* params) override;
    bool Leave() override;
    bool EnumAudioCaptureDevices(std::vector<ZentoRTCEngineAudioDevice>* devices) override;
    bool EnumAudioPlaybackDevices(std::vector<ZentoRTCEngineAudioDevice>* devices) override;
    bool EnumCameras(std::vector<ZentoRTCEngineCameraDevice>* devices) override;
    bool EnumScreensAndWindows(std::vector<ZentoRTCEngineScreenSource>* sources) override;
    bool SelectAudioCaptureDevice(int deviceId, bool switching) override;
    bool SelectAudioPlaybackDevice(int deviceId, bool switching) override;
    int GetAudioCaptureVolume(uint32_t* volume) override;
    int SetAudioCaptureVolume(uint32_t volume) override;
    int GetAudioPlaybackVolume(uint32_t* volume) override;
    int SetAudioPlaybackVolume(uint32_t volume) override;
    int StartSpeakerTest(const char* wavPath) override;
    int StopSpeakerTest() override;
    int StartLoopbackTest(uint32_t intervalMs) override;
    int StopLoopbackTest() override;
    bool SetVideoSource(const VideoOption& option, bool switching) override;
    bool SetParameter(int key, const char* value) override;
    bool SetShareSceneMode(int mode) override;
    bool SetDisplayView(void* view, const char* userId, const char* source) override;
    bool StartPreview() override;
    bool StopPreview() override;
    bool SetDefaultRemoteStreamType(int streamType) override;
    int EnableAINS(bool enable) override;
    bool EnableDualStream(bool enable) override;
    bool SetRemoteStreamType(const char* userId, int streamType) override;
    bool PublishAudio(bool enable) override;
    bool PublishVideo(bool enable, const VideoOption* option) override;
    bool SubscribeAudio(bool enable, const char* userId) override;
    bool SubscribeVideo(bool enable, const char* userId, const char* source) override;
    bool EnableExternalRender(bool enable, bool deliverFrames) override;
    bool EnableLoopbackRecording(bool enable) override;
    bool RestartLoopbackRecording(int role) override;
    bool EnableVolumeIndication(bool enable, int intervalMs) override;
    bool TakeSnapshot(const char* userId, const char* source, const char* filePath) override;

private:
    struct LatestFrame {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> data;
    };
    struct Level {
        int level = 0;
        std::chrono::steady_clock::time_point at;
    };

    // RoomSession::Listener, on the session's network thread.
    void OnRoomJoined(const std::vector<Presence>& members) override;
    void OnMemberJoined(const Presence& member) override;
    void OnMemberChanged(const Presence& before, const Presence& now) override;
    void OnMemberLeft(const Presence& last) override;
    void OnRemoved(RoomSession::Removal why) override;
    void OnServerLost(const std::string& why) override;
    void OnSfu(const std::string& url, const std::string& room) override;
    // The meeting's SFU media when it has an SFU; null otherwise (then no media is sent or received).
    std::shared_ptr<SfuMedia> Media() const;

    void Post(std::function<void()> task);
    void PostError(uint32_t code, const std::string& reason);
    void PostMemberState(const Presence& member, int event);
    void PostVideoState(const std::string& userId, uint8_t state, uint8_t sourceKind);
    // Frames made here: sent to the SFU when published, shown as preview, kept for snapshots.
    void OnLocalFrame(VideoKind kind, const I420Picture& picture, uint32_t sequence);
    void Deliver(const std::string& userId, const char* source, int width, int height, const uint8_t* i420);
    void KeepLatest(const std::string& key, int width, int height, const uint8_t* i420);
    // Starts or stops the camera thread as preview and publishing need it.
    void UpdateCamera();
    void ResendStillShare(std::chrono::steady_clock::time_point now);
    void ReportHiddenShare(std::chrono::steady_clock::time_point now);
    void RunTicker();
    void Tick(std::chrono::steady_clock::time_point now);
    StreamQuality WantedQuality(const std::string& userId) const;
    // Whether to receive a member's half-size camera: wanted, and the member sends one.
    bool WantsLowStream(const RoomSession& room, const std::string& userId) const;
    std::shared_ptr<RoomSession> Session() const;

    ZentoRTCEngineEvent* const sink;
    const std::shared_ptr<Logger> logger;
    SerialTaskQueue events{"rtc-events"};
    // Closes a session and media left from inside a frame callback, off the threads they join.
    SerialTaskQueue reaper{"rtc-reaper"};

    mutable std::mutex mutex;  // everything below up to the session
    std::string userId;
    std::string userName;
    int cameraWidth = 640;
    int cameraHeight = 480;
    int cameraFps = 15;
    int bitrateKbps = 0;
    int shareSceneMode = 2;
    bool dualStream = false;
    bool externalRender = false;
    bool deliverFrames = false;
    bool preview = false;
    bool publishingCamera = false;
    bool publishingShare = false;
    bool publishingAudio = false;
    bool loopbackRecording = false;
    bool volumeIndication = false;
    int volumeIntervalMs = 1000;
    bool loopbackTest = false;
    int loopbackTestIntervalMs = 1000;
    int defaultStreamType = 2;  // 1 low, 2 high
    bool noiseSuppression = false;
    std::map<std::string, int> streamTypes;
    std::string sessionToken;            // of the current Join: the SFU's token too
    std::shared_ptr<SfuMedia> media;     // replaced only with the mutex held; destroyed outside it
    // Remote videos the host asked for during this stay: an SFU announced late takes them over.
    std::set<std::pair<std::string, VideoKind>> wantedVideo;
    std::set<std::string> wantedAudio;  // and the members heard
    std::map<std::string, LatestFrame> latest;  // by user id + source text
    std::map<std::string, Level> levels;        // of members' sound as it arrives
    std::string activeSpeaker;
    std::chrono::steady_clock::time_point lastShareFrameAt;
    uint32_t lastShareSequence = 0;
    std::chrono::steady_clock::time_point lastWindowCheck;
    bool shareHidden = false;

    mutable std::shared_mutex sessionLock;  // held shared while the session is used, exclusively to swap it
    std::shared_ptr<RoomSession> session;

    CameraSource camera;
    std::unique_ptr<ShareSource> share;
    std::unique_ptr<AudioSide> audio;

    std::mutex tickerMutex;
    std::condition_variable tickerWake;
    bool tickerStopping = false;
    std::chrono::steady_clock::time_point lastStats;    // the ticker's own
    std::chrono::steady_clock::time_point lastVolumes;  // the ticker's own
    std::thread ticker;
};

}  // namespace Zento::RTCStandIn
