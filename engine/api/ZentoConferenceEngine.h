// The meeting engine's public interface: one abstract class whose virtual-table order is fixed,
// plus the static version query. Every int operation returns a ResultCode (0 is success).
//
// Callbacks and calls. Events reach the sink on the engine's own threads: most in order on one
// event thread, video frames and volume lists on the media engine's threads as they are made.
// - Every call of this interface may be made from inside every callback, on whatever thread the
//   callback runs: UnInit, LeaveRoom, JoinRoom, the settings and device calls, the meeting calls,
//   and DestroyConfEngine (or deleting the engine). No call waits for the callback it is made
//   from; what cannot finish on that thread (leaving the media session, stopping the media
//   engine, joining threads) finishes on the engine's own threads after the callback returns.
// - From room states 2, 3 and 4, LeaveRoom puts the room in state 5 before it returns (1 once
//   the media engine has left, on the engine's threads), so a JoinRoom may follow at once, in a
//   callback too. Events of the meeting left (a late join report, a broken session) are dropped.
// - Once UnInit or destruction has returned, no callback of that engine starts. They first wait
//   for callbacks already running on other threads to return, within their time limit, from
//   inside a callback too (never for the callback they are made from): a callback that waits for
//   the very thread calling UnInit (a frame or an event handed synchronously to the UI thread,
//   say) ends on its own once UnInit returns.
// - UnInit and destruction return within 1 s, whatever the network, the meeting service and the
//   media engine are doing: requests to the meeting service in flight are cut, and the rest of
//   the teardown (leaving the media session, stopping the media engine) goes on without the
//   host. LeaveRoom cuts the room's requests in flight as well.
// - No call holds an engine lock while it waits for the media engine or the meeting service, so
//   a slow call holds up no other one, and a host may hand frames to its UI thread synchronously.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ZentoConferenceEngineDefines.h"
#include "ZentoConferenceEngineEvent.h"
#include "ZentoConferenceEngineTypes.h"

class ZENTO_CONF_API ZentoConferenceEngine {
public:
    using VideoOption = Zento::ConferenceEngine::VideoOption;
    using VideoDisplay = Zento::ConferenceEngine::VideoDisplay;
    using AudioDeviceInfo = Zento::ConferenceEngine::AudioDeviceInfo;
    using CameraDeviceInfo = Zento::ConferenceEngine::CameraDeviceInfo;
    using ScreenShareDeviceInfo = Zento::ConferenceEngine::ScreenShareDeviceInfo;
    using ResumedMediaType = Zento::ConferenceEngine::ResumedMediaType;

    // Writes the library's version as "major.minor.build.revision" into buffer, at most
    // min(length, 260) bytes including the terminator (a short buffer gets a truncated text).
    // Does nothing for a null buffer. The buffer is declared const for the host's sake but is written.
    static void GetSDKVersion(const char* buffer, uint16_t length);
    // A new engine that reports to event (may be null; the sink must outlive the engine).
    static ZentoConferenceEngine* CreateConfEngine(ZentoConferenceEngineEvent* event);
    // Deletes engine through its virtual destructor; null does nothing. Allowed inside the
    // engine's own callbacks: the engine is gone when it returns, its teardown finishes after the
    // callback has returned.
    static void DestroyConfEngine(ZentoConferenceEngine* engine);

    ZentoConferenceEngine();
    ZentoConferenceEngine(const ZentoConferenceEngine& other);
    ZentoConferenceEngine& operator=(const ZentoConferenceEngine& other);

    virtual ~ZentoConferenceEngine();                                                        // 0
    virtual bool SetLogFilePath(const char* path) = 0;                                       // 1
    virtual int SetRootHost(const char* rootHost) = 0;                                       // 2
    virtual void Init(const char* userId, const char* userName, const char* password,
                      std::function<void(int)> onResult) = 0;                                // 3
    virtual int UnInit() = 0;                                                                // 4
    virtual int SetUserExtendedInfo(const char* extInfo) = 0;                                // 5
    virtual int EnablePublish(bool audio, bool video) = 0;                                   // 6
    virtual int EnableSubscribe(bool audio, bool video) = 0;                                 // 7
    virtual int EnableExternalRender(bool enable) = 0;                                       // 8
    virtual int EnumAudioCaptureDevice(std::vector<AudioDeviceInfo>* devices) = 0;           // 9
    virtual int EnumSpeakerDevice(std::vector<AudioDeviceInfo>* devices) = 0;                // 10
    virtual int EnumCameraDevice(std::vector<CameraDeviceInfo>* devices) = 0;                // 11
    virtual int EnumScreenAndWindow(std::vector<ScreenShareDeviceInfo>* devices) = 0;        // 12
    virtual int SetReconnectResumedMediaType(ResumedMediaType* type) = 0;                    // 13
    virtual int SetAudioCaptureDevice(int deviceId) = 0;                                     // 14
    virtual int SetSpeakerDevice(int deviceId) = 0;                                          // 15
    virtual int GetAudioCaptureDeviceVolume(uint32_t* volume) = 0;                           // 16
    virtual int SetAudioCaptureDeviceVolume(uint32_t volume) = 0;                            // 17
    virtual int GetSpeakerDeviceVolume(uint32_t* volume) = 0;                                // 18
    virtual int SetSpeakerDeviceVolume(uint32_t volume) = 0;                                 // 19
    virtual int StartSpeakerDeviceTest(const char* wavPath) = 0;                             // 20
    virtual int StopSpeakerDeviceTest() = 0;                                                 // 21
    virtual int StartAudioDeviceLoopbackTest(uint32_t indicationInterval) = 0;               // 22
    virtual int StopAudioDeviceLoopbackTest() = 0;                                           // 23
    virtual int SetVideoQuality(int quality) = 0;                                            // 24
    virtual int SetCameraDevice(const VideoOption& option) = 0;                              // 25
    virtual int SetVideoDisPlay(const VideoDisplay& display) = 0;                            // 26
    virtual int StartPreview() = 0;                                                          // 27
    virtual int StopPreview() = 0;                                                           // 28
    virtual int SetRemoteDefaultVideoStreamType(int streamType) = 0;                         // 29
    virtual int EnableDualStreamMode(bool enable) = 0;                                       // 30
    virtual int SetRemoteVideoStreamType(const char* userId, int streamType) = 0;            // 31
    virtual int EnableAINSMode(bool enable) = 0;                                             // 32
    virtual int JoinRoom(const char* roomId) = 0;                                            // 33
    virtual int LeaveRoom() = 0;                                                             // 34
    virtual int SetScreenShareSceneMode(int sceneMode) = 0;                                  // 35
    virtual int UpdateScreenShareSrcInfo(const VideoOption& option) = 0;                     // 36
    virtual int StartScreenShare(const VideoOption& option) = 0;                             // 37
    virtual int StopScreenShare() = 0;                                                       // 38
    virtual int EnablePublishAudioStream(bool enable) = 0;                                   // 39
    virtual int EnablePublishVideoStream(bool enable) = 0;                                   // 40
    virtual int EnableSubscribeAudioStream(bool enable, const char* userId) = 0;             // 41
    virtual int EnableSubscribeVideoStream(bool enable, const char* userId, bool camera) = 0;// 42
    virtual int EnableLoopbackRecording(bool enable) = 0;                                    // 43
    virtual int EnableAudioVolumeIndication(bool enable, int cycleMs) = 0;                   // 44
    virtual int TakeSnapshot(const char* userId, int sourceType, const char* filePath) = 0;  // 45
    virtual int MuteAudio(bool mute, const char* userId) = 0;                                // 46
    virtual int MuteVideo(bool mute, const char* userId) = 0;                                // 47
    virtual int KickOut(const char* userId) = 0;                                             // 48
    virtual int MuteRoom(bool mute) = 0;                                                     // 49
    virtual int CloseRoom() = 0;                                                             // 50
    virtual std::vector<ZentoConferenceEngineUser> GetRoomAttendees() = 0;                   // 51
    virtual ZentoConferenceEngineInfo GetRoomInfo() = 0;                                     // 52
    // target: null or the room id for the whole room; an empty text is refused.
    virtual int SendCustomMessage(const char* message, const char* target) = 0;              // 53
    virtual int CreateDataChannel() = 0;                                                     // 54
    virtual int SubscribeData(const char* topic) = 0;                                        // 55
    virtual int DeleteDataChannel() = 0;                                                     // 56
};
