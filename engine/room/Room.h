// Room: the meeting session of one engine object. It signs the user in, owns the media engine and
// the push-notification client, joins and leaves rooms, keeps the room state and the attendee
// table, reacts to media-engine events and push notifications, remembers the media settings and
// rebuilds the whole session after a media failure.
//
// The class is split by concern, one file each: RoomSession.cpp (sign-in, join, leave,
// reconnect), RoomState.cpp (room and member state, room details), RoomMediaEvents.cpp (the media
// engine's callbacks and the recovery after a rejoin), RoomSettings.cpp (media settings and
// devices), RoomStreams.cpp (publishing, subscriptions, screen share) and RoomNotifications.cpp
// (push notifications, the presentation auto-switch).
//
// Threads. Public operations may be called from any thread, including from inside the host's
// callbacks. The room owns:
// - `sequence`, a serial queue on which the media engine's callbacks (except video frames and
//   volume lists, handled on the media engine's thread), push notifications and slide-show
//   switches are handled, one at a time in arrival order;
// - `tasks`, a serial worker for the media engine's blocking work: joins, leaves, stream tasks;
// - `lookups`, a serial worker for REST calls (room lookup, room details, custom messages), so a
//   slow reply holds up no stream task and no leave;
// - the reconnect thread, started on entry into state 4 and ended by a leave or destruction at
//   once (its wait between attempts is interruptible).
// Public events go to the engine's EventChannel in the order the changes were made.
// Locks, always taken in this order and never the other way: roomLock (leave and reconnect) →
// engineMutex (only to take or replace the media engine; never held across a call into it) →
// stateLock (profile, room information, settings, tables, snapshots). stateLock is never held
// while calling out. A call into the media engine counts as a user of it; replacing or deleting
// the engine waits for its users to return, outside every lock.
// Media sessions. Every media join opens a new media session and every leave, close or engine
// replacement closes it; the media engine's events carry the session they arrived in and are
// dropped once it is closed, so a late event of a session that was left changes nothing.
// Ending: BeginClose() (never blocks) cuts the REST calls and the reconnect wait; Close() (the
// destructor calls it) stops the reconnect thread and the workers, leaves, stops the push client
// and the shared-document monitor and deletes the media engine. Calls made on a closed room are
// refused or do nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/api/ZentoConferenceEngine.h"
#include "engine/media_engine/ZentoRTCEngine.h"
#include "engine/monitors/ShareDocMonitor.h"
#include "engine/push/LongPushServiceClient.h"
#include "engine/session/RoomInfo.h"
#include "engine/session/UserInfo.h"
#include "engine/util/SerialTaskQueue.h"

namespace Zento {
class Logger;
}

namespace Zento::ConferenceEngine {

class EventChannel;
class HttpAPI;

// What the room takes from its surroundings; tests replace the parts.
struct RoomDependencies {
    using MediaEngineFactory = std::function<ZentoRTCEngine*(ZentoRTCEngineEvent*)>;
    // Makes the media engine (default: ZentoRTCEngine::CreateRTCEngine); may return null.
    MediaEngineFactory createMediaEngine;
    // Whether a reconnect attempt may go ahead (default: the process's network monitor).
    std::function<bool()> networkAvailable;
    // Window look-ups for the shared-window rule and the shared-document monitor (default: the desktop).
    Platform::WindowSystem* windows = nullptr;
    std::chrono::milliseconds reconnectDelay{3000};
};

// The media engine's form of a capture or share option; the exclude list only when asked for.
Zento::RTCEngine::VideoOption ToEngineOption(const VideoOption& option, bool withExcludeList);

class Room : public ZentoRTCEngineEvent, public LongPushServiceClient::Event, public ShareDocMonitor::Listener {
public:
    Room(std::shared_ptr<HttpAPI> http, std::shared_ptr<Logger> logger, RoomDependencies dependencies = {});
    ~Room() override;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    // Marks the room as ending: later work is refused, REST calls in flight and the reconnect
    // wait are cut. Never blocks; safe on any thread.
    void BeginClose();
    // Ends the room (see above). Idempotent. Not on a thread of the room or of its media engine.
    void Close();

    // --- session (RoomSession.cpp) ---
    // Sign-in; calls onResult exactly once before returning. events may be null.
    void Init(const std::string& userId, const std::string& userName, const std::string& password,
              const std::function<void(int)>& onResult, std::shared_ptr<EventChannel> events);
    int SetUserExtendedInfo(std::string extInfo);
    int JoinRoom(std::string roomId);
    int LeaveRoom();
    // The host's leave: from state 2, 3 or 4 the room is in state 5 when this returns (a join
    // may follow at once) and the media engine's leave runs on the task worker; otherwise
    // LeaveRoom's refusal is logged there.
    void PostLeaveRoom();
    // Runs a REST call on the lookup worker (dropped once the room is being destroyed).
    void PostLookup(std::function<void()> work);
    // 0 success, -1 try again later, -2 give up.
    int Reconnect(bool takeSnapshot);
    bool StartConnectLPSServer();
    void StopConnectLPSServer();
    bool IsSignedIn() const { return signedIn.load(); }

    // What the facade reads of the session, copied under the state lock.
    struct SessionView {
        std::string userId;
        std::string meetingId;
        std::string session;
        std::string lps;
        std::string roomId;
        int roomState = 1;
    };
    SessionView Session() const;

    // --- state (RoomState.cpp) ---
    bool UpdateRoomState(int state, bool push);
    bool UpdataUserState(int state, std::string userId, std::string userName, bool push, bool force,
                         std::string extInfo);
    // Asks the meeting service for the room details on the task worker.
    void GetRoomInfo();
    std::vector<ZentoConferenceEngineUser> GetRoomAttendees() const;
    ZentoConferenceEngineInfo GetRoomInfoCopy() const;

    // --- media settings and devices (RoomSettings.cpp) ---
    int EnablePublish(bool audio, bool video);
    int EnableSubscribe(bool audio, bool video);
    int EnableExternalRender(bool enable);
    int EnumAudioCaptureDevice(std::vector<AudioDeviceInfo>* devices);
    int EnumSpeakerDevice(std::vector<AudioDeviceInfo>* devices);
    int EnumCameraDevice(std::vector<CameraDeviceInfo>* devices);
    int EnumScreenAndWindow(std::vector<ScreenShareDeviceInfo>* devices);
    int SetReconnectResumedMediaType(uint8_t flags);
    int SetAudioCaptureDevice(int deviceId);
    int SetSpeakerDevice(int deviceId);
    int GetAudioCaptureDeviceVolume(uint32_t* volume);
    int SetAudioCaptureDeviceVolume(uint32_t volume);
    int GetSpeakerDeviceVolume(uint32_t* volume);
    int SetSpeakerDeviceVolume(uint32_t volume);
    int StartSpeakerDeviceTest(const std::string& path);
    int StopSpeakerDeviceTest();
    int StartAudioDeviceLoopbackTest(uint32_t interval);
    int StopAudioDeviceLoopbackTest();
    int SetVideoQuality(int quality);
    int SetCameraDevice(const VideoOption& option);
    int SetVideoDisPlay(const VideoDisplay& display);
    int StartPreview();
    int StopPreview();
    int SetRemoteDefaultVideoStreamType(int streamType);
    int EnableDualStreamMode(bool enable);
    int EnableAINSMode(bool enable);
    int SetScreenShareSceneMode(int mode);
    int EnableAudioVolumeIndication(bool enable, int cycleMs);
    int TakeSnapshot(const std::string& userId, int sourceType, const std::string& path);

    // --- streams and screen share (RoomStreams.cpp) ---
    int EnablePublishAudioStream(bool enable);
    int EnablePublishVideoStream(bool enable);
    int EnableLoopbackRecording(bool enable);
    int RestartLoopbackRecording(int role);
    int StartScreenShare(const VideoOption& option);
    int StopScreenShare();
    int EnableSubscribeAudioStream(bool enable, const std::string& userId);
    int EnableSubscribeVideoStream(bool enable, const std::string& userId, bool camera);
    int SetRemoteVideoStreamType(const std::string& userId, int streamType);
    int UpdateScreenShareSrcInfo(const VideoOption& option);

    // --- media engine events (RoomMediaEvents.cpp) ---
    void OnEngineRtcStats(ZentoRTCEngine* engine, ZentoRTCEngineStats* stats) override;
    void OnEngineAudioStateChanged(ZentoRTCEngine* engine, ZentoRTCEngineAudioState* state) override;
    void OnEngineVideoStateChanged(ZentoRTCEngine* engine, ZentoRTCEngineVideoState* state) override;
    void OnEngineActiveSpeaker(ZentoRTCEngine* engine, const std::string& userId, int volume) override;
    void OnEngineMemberState(ZentoRTCEngine* engine, ZentoRTCEngineMemberState* state) override;
    void OnEngineJoined(ZentoRTCEngine* engine, std::vector<ZentoRTCEngineMember*>* members) override;
    void OnEngineError(ZentoRTCEngine* engine, uint32_t errorCode, const std::string& reason) override;
    void OnEngineMemberVideoFrame(ZentoRTCEngine* engine, const std::string& userId,
                                  ZentoRTCEngineVideoFrame* frame) override;
    void OnEngineSnapshotTaken(ZentoRTCEngine* engine, const std::string& userId, const std::string& sourceType,
                               const std::string& filePath, int width, int height, int errorCode) override;
    void OnEngineAudioVolumeIndication(ZentoRTCEngine* engine, std::vector<ZentoRTCEngineVolume>* volumes) override;

    // --- notifications (RoomNotifications.cpp) ---
    void OnEventLPSNotification(LPSClient::Notification* notification) override;
    void OnEventLPSMessage(LPSClient::Message* message) override;
    void OnStartPlay(int sourceWindowId, int playWindowId) override;
    void OnStopPlay(int sourceWindowId, int playWindowId) override;

    // Returns once the event sequence and the workers have run everything posted before
    // (for tests and the benchmark; waits for each in turn until both are idle).
    void WaitIdle();

private:
    struct Subscription {
        std::string userId;
        bool audio = false;
        bool camera = false;
        bool share = false;
    };
    using SubscriptionTable = std::unordered_map<std::string, Subscription>;
    using StreamTypeTable = std::unordered_map<std::string, int>;
    struct Recovery {
        int audioState = 4;
        bool audioStreamPublished = false;
        bool loopbackEnabled = false;
        int cameraState = 4;
        int shareState = 4;
        SubscriptionTable subscriptions;
        std::vector<std::string> subscriptionOrder;  // the snapshot's stored order
        StreamTypeTable streamTypes;
    };
    struct Member {
        std::string userId, userName, extInfo;
        bool audio = false, camera = false, share = false;
    };

    // Session helpers (RoomSession.cpp).
    void RunJoin(uint64_t epoch);
    // The media join of a looked-up room, unless the room's epoch moved on since epoch.
    int JoinWithRoom(RoomInfo* room, int code, bool rejoin, uint64_t epoch);
    // What a leave does after the state has become 5: the media engine's leave, the push client,
    // the tables; the room information is reset unless a join was asked for since epoch.
    void LeaveMedia(uint64_t epoch);
    // Media sessions (see the top of this file).
    void OpenMediaSession();
    void CloseMediaSession();
    // The session an event arriving now belongs to; 0 when none is open (the event is dropped).
    uint64_t MediaTag() const;
    bool MediaCurrent(uint64_t tag) const { return tag != 0 && mediaSession.load() == tag; }
    void ReconnectLoop();
    void StartReconnectThread();
    // The session broke while the room was already reconnecting: one more attempt, by the running
    // loop or by a new one when the last has ended.
    void ReconnectAgain();
    void StopReconnectThread();
    void InstallMediaEngine();
    void ReleaseMediaEngine();
    void ReapplySettings();
    void StopPushClient();
    // Calls work with the media engine as one of its users (no lock held); false (work not run)
    // without one.
    bool WithEngine(const std::function<void(ZentoRTCEngine&)>& work);
    // The room state, or 1 before sign-in.
    int CurrentState() const;
    bool IsMember(const std::string& userId) const;
    // Posts a public event when the room has a sink.
    void Emit(std::function<void(ZentoConferenceEngineEvent&, const ConfRoom&)> call);
    void ReportRoomError(int code, const std::string& reason);

    // State helpers (RoomState.cpp).
    void ApplyRoomDetails(const std::string& text, int code, uint64_t tag);
    void LeaveThenReport(int state, bool push);
    void ReportMemberPublishing(const Member& member);

    // Media-event helpers (RoomMediaEvents.cpp).
    void HandleJoined(const std::vector<Member>& members, uint64_t tag);
    void HandleFirstJoin(const std::vector<Member>& members);
    void HandleRejoin(const std::vector<Member>& members);
    void StoreMember(const Member& member);
    void ReapplyDisplay(const std::string& key);
    void HandleEngineError(uint32_t errorCode, const std::string& reason);
    void HandleMemberState(const ZentoRTCEngineMemberState& state);
    void HandleVideoState(const ZentoRTCEngineVideoState& state);

    // Notification helpers (RoomNotifications.cpp): the slide-show switches on the event
    // sequence; the share follows windowId (false when refused).
    void StartPlay(int sourceWindowId, int playWindowId);
    void StopPlay(int sourceWindowId, int playWindowId);
    bool SwitchShareWindow(int windowId);

    // Settings helpers (RoomSettings.cpp).
    int DeviceResult(int code) const;
    int EnumAudioDevices(std::vector<AudioDeviceInfo>* devices, int type);
    bool Switching(int which) const;

    // Stream helpers (RoomStreams.cpp).
    int StreamPreconditions(const char* operation, const char* notStartedLine);
    void RecordOwn(int state);
    void RunPublishAudio(bool enable);
    void RunPublishCamera(bool enable);
    void RunLoopback(bool enable);
    void RunStartShare(VideoOption option);
    void RunStopShare();
    void RunSubscribeAudio(bool enable, std::string userId);
    void RunSubscribeVideo(bool enable, std::string userId, bool camera);
    void RunRemoteStreamType(std::string userId, int streamType);

    const std::shared_ptr<HttpAPI> http;
    const std::shared_ptr<Logger> logger;
    const RoomDependencies dependencies;

    std::atomic<bool> signedIn{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> leavePending{false};  // a host's leave waits for the task worker
    std::atomic<uint16_t> attempts{0};
    std::atomic<uint64_t> mediaSession{0};  // odd while a media session is open
    std::mutex closeMutex;

    // The media engine and the push client; replaced only under roomLock.
    std::mutex engineMutex;
    std::condition_variable engineIdle;
    int engineUsers = 0;  // calls into the media engine under way; guarded by engineMutex
    std::unique_ptr<ZentoRTCEngine> engine;
    std::unique_ptr<LongPushServiceClient> pushClient;
    std::unique_ptr<ShareDocMonitor> shareDocMonitor;
    std::shared_ptr<EventChannel> events;

    std::mutex roomLock;

    // Everything below is guarded by stateLock.
    mutable std::recursive_mutex stateLock;
    std::unique_ptr<ZentoConferenceEngineInfo> info;
    std::unique_ptr<UserInfo> profile;
    ConfRoom descriptor;
    std::string savedRoomId;
    RoomInfo savedRoom;
    uint8_t savedRoomState = 0;
    bool externalRender = false;
    uint8_t resumeMask = 7;
    Recovery recovery;
    // Moves on with every join and leave the host asks for and with the close: work started for
    // an older epoch (a lookup, a leave, a reconnect, room details) does not touch the newer one.
    uint64_t roomEpoch = 0;
    // A meeting's close is reported once when the push close and a rejoin that finds the meeting
    // gone meet, in either order: the rejoin's report makes the push close a repeat, and a push
    // close (its leave and report on their way) keeps the rejoin from reporting. Both are cleared
    // by the host's next join.
    bool closeReportedByRejoin = false;
    bool closeReportedByPush = false;
    int captureDeviceId = 0;
    int playbackDeviceId = 0;
    int sceneMode = 2;
    VideoOption cameraOptions;
    VideoOption shareOptions;
    bool dualStream = false;
    bool noiseSuppression = false;
    int defaultStreamType = 1;
    std::unordered_map<std::string, VideoDisplay> displays;
    SubscriptionTable subscriptions;
    std::vector<std::string> subscriptionOrder;
    StreamTypeTable streamTypes;

    // The reconnect thread and what ends its wait.
    std::mutex reconnectMutex;
    std::condition_variable reconnectWake;
    bool reconnectStop = false;
    bool reconnectRunning = false;  // a loop is on and has not decided to end
    bool reconnectAgain = false;    // the session broke during the loop's current attempt
    bool reconnectClosed = false;  // set by Close: no loop starts any more
    std::thread reconnectThread;

    // Declared last: destroyed first, after the destructor has stopped them.
    SerialTaskQueue tasks{"zento-room-task"};
    SerialTaskQueue lookups{"zento-room-rest"};
    SerialTaskQueue sequence{"zento-room-seq"};
};

}  // namespace Zento::ConferenceEngine
