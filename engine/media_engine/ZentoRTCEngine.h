// The media engine as the meeting engine sees it: capture, coding, transport and rendering of
// audio and video happen in libZentoRTCEngine.so, which the room drives through ZentoRTCEngine and
// which reports back through a ZentoRTCEngineEvent sink.
//
// Contract:
// - CreateRTCEngine(sink) returns an engine owned by the caller (delete it to release it). The sink
//   must outlive the engine; the engine's destructor returns only after its last callback returned.
// - Callbacks arrive on threads of the media engine. Records passed to a callback belong to the
//   engine and are valid only during the call; the receiver copies what it keeps.
// - Virtual-slot order of both classes and the field order of the records are fixed: hosts built
//   against this header load any engine built against it.
//
// Shapes chosen where the interface leaves them open:
// - Texts cross as NUL-terminated UTF-8 (const char*) into the engine and as std::string out of it.
// - Device lists are std::vector of the records below, filled by appending.
// - Source texts: "camera", "camera-preview" and "share".
// - Media-engine source types of ZentoRTCEngineScreenSource: 2 a monitor, 3 an application window.
// - Audio and video state values: 1 published or receiving, 4 stopped; other values are
//   engine-specific and passed through.
// - Member event kinds (ZentoRTCEngineMemberState::event): 0 joined, 1 left, 2 publish audio,
//   3 publish camera, 4 publish share, 5 unpublish audio, 6 unpublish camera, 7 unpublish share,
//   8 kicked out, 9 logged in elsewhere.
// - Error codes of OnEngineError: 501 the room server was lost, 502 the room was closed on the
//   room server, 503 … 515 media errors, 516 / 517 send / receive transport interrupted. Join
//   answers false when the room server cannot be reached, is not trusted or refuses the login.
// - Parameter keys of SetParameter: 1 resolution ("640x480"), 2 frame rate, 3 bitrate in kbit/s.
//   Key 9001, which the room never uses, makes the stand-in engine report OnEngineError with the
//   code given as value, 503 … 517, optionally followed by a blank and the reason ("507 no encoder"):
//   a way for tests to provoke media errors.
// - Device result codes of the volume and test calls: 101 the sound server cannot be reached,
//   102 a volume above 255, 103 the WAV file cannot be read or is not 8/16-bit PCM.
// - The publish and subscribe flags of JoinParams start nothing: streams start with the publish and
//   subscribe calls the room makes once joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(ZENTO_RTC_BUILDING)
#define ZENTO_RTC_API __attribute__((visibility("default")))
#else
#define ZENTO_RTC_API
#endif

namespace Zento::RTCEngine {

// What the room hands to Join.
class ZENTO_RTC_API JoinParams {
public:
    JoinParams();
    ~JoinParams();

    std::string roomServerUrl;  // e.g. "mqtts://127.0.0.1:8883", as the meeting service gave it
    std::string meetingId;
    std::string userId;
    std::string session;        // the signed-in session token
    std::string userName;
    std::string extInfo;
    bool publishAudio = true;
    bool publishVideo = true;
    bool subscribeAudio = true;
    bool subscribeVideo = true;
    bool rejoin = false;        // true when the room rejoins after a broken session
};

// Capture and share options in the engine's own form.
class ZENTO_RTC_API VideoOption {
public:
    VideoOption();
    ~VideoOption();

    uint32_t devId = 0;     // camera index, monitor id or window handle (X window id)
    uint16_t devType = 1;   // 1 camera, 2 screen, 3 window
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t resolution = 480;  // vertical lines
    uint16_t fps = 15;
    uint16_t bitrate = 0;       // kbit/s, 0 = the engine's choice
    std::vector<uint32_t> excludeWindowList;
};

}  // namespace Zento::RTCEngine

// Transport statistics of the local user, reported periodically.
struct ZENTO_RTC_API ZentoRTCEngineStats {
    uint16_t txBitrate = 0;       // kbit/s
    uint16_t rxBitrate = 0;       // kbit/s
    uint16_t txPacketLossRate = 0;  // percent
    uint16_t rxPacketLossRate = 0;  // percent
    uint16_t netDelay = 0;        // round trip, ms: of the media connections where an SFU carries them, else to the room server
    std::string ToString() const;
};

struct ZENTO_RTC_API ZentoRTCEngineAudioState {
    std::string userId;
    uint8_t state = 0;
    std::string ToString() const;
};

struct ZENTO_RTC_API ZentoRTCEngineVideoState {
    std::string userId;
    uint8_t state = 0;
    uint8_t sourceKind = 1;  // 1 camera, anything else a screen share
    uint8_t errorCode = 0;
    std::string ToString() const;
};

struct ZENTO_RTC_API ZentoRTCEngineMemberState {
    std::string userId;
    std::string userName;
    std::string extInfo;
    int32_t event = 0;  // member event kind, see above
    std::string ToString() const;
};

// One element of the member list handed to OnEngineJoined (the local user is not in it).
struct ZentoRTCEngineMember {
    std::string userId;
    std::string userName;
    std::string clientId;  // the member's client instance on the room server
    std::string extInfo;
    bool publishAudio = false;
    bool publishCamera = false;
    bool publishShare = false;
};

// One decoded I420 frame: width * height luma bytes, then the two quarter-size chroma planes.
struct ZentoRTCEngineVideoFrame {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t dataLength = 0;
    std::string sourceType;         // "camera", "camera-preview" or "share"
    const uint8_t* data = nullptr;
};

struct ZentoRTCEngineVolume {
    std::string userId;
    int32_t volume = 0;  // 0 … 255
};

struct ZentoRTCEngineAudioDevice {
    int32_t id = 0;           // index in the engine's list
    std::string guid;         // the sound server's device name
    std::string name;         // its description
    bool isSystemDefault = false;
};

struct ZentoRTCEngineCameraDevice {
    int32_t id = 0;
    std::string guid;  // the device path, e.g. "/dev/video0", or "synthetic" for the test pattern
    std::string name;
};

struct ZentoRTCEngineScreenSource {
    uint32_t id = 0;      // monitor id or window handle
    int32_t type = 2;     // 2 screen, 3 application window
    std::string name;
    uint16_t thumbnailWidth = 0;
    uint16_t thumbnailHeight = 0;
    std::vector<uint8_t> thumbnail;  // BGRA, thumbnailWidth * thumbnailHeight * 4 bytes; may be empty
};

class ZentoRTCEngine;

// The receiver of the media engine's events.
class ZENTO_RTC_API ZentoRTCEngineEvent {
public:
    ZentoRTCEngineEvent();

    virtual void OnEngineRtcStats(ZentoRTCEngine* engine, ZentoRTCEngineStats* stats) = 0;                    // 0
    virtual void OnEngineAudioStateChanged(ZentoRTCEngine* engine, ZentoRTCEngineAudioState* state) = 0;      // 1
    virtual void OnEngineVideoStateChanged(ZentoRTCEngine* engine, ZentoRTCEngineVideoState* state) = 0;      // 2
    virtual void OnEngineActiveSpeaker(ZentoRTCEngine* engine, const std::string& userId, int volume) = 0;    // 3
    virtual void OnEngineMemberState(ZentoRTCEngine* engine, ZentoRTCEngineMemberState* state) = 0;           // 4
    virtual void OnEngineJoined(ZentoRTCEngine* engine, std::vector<ZentoRTCEngineMember*>* members) = 0;     // 5
    virtual void OnEngineError(ZentoRTCEngine* engine, uint32_t errorCode, const std::string& reason) = 0;    // 6
    virtual void OnEngineMemberVideoFrame(ZentoRTCEngine* engine, const std::string& userId,
                                          ZentoRTCEngineVideoFrame* frame) = 0;                             // 7
    virtual void OnEngineSnapshotTaken(ZentoRTCEngine* engine, const std::string& userId,
                                       const std::string& sourceType, const std::string& filePath, int width,
                                       int height, int errorCode) = 0;                                      // 8
    virtual void OnEngineAudioVolumeIndication(ZentoRTCEngine* engine,
                                               std::vector<ZentoRTCEngineVolume>* volumes) = 0;              // 9
    virtual ~ZentoRTCEngineEvent();                                                                          // 10
};

class ZENTO_RTC_API ZentoRTCEngine {
public:
    using JoinParams = Zento::RTCEngine::JoinParams;
    using VideoOption = Zento::RTCEngine::VideoOption;

    // A new engine reporting to sink; null when it cannot be made.
    static ZentoRTCEngine* CreateRTCEngine(ZentoRTCEngineEvent* sink);
    // Writes the engine's version ("major.minor.build.revision") into buffer, at most length bytes
    // including the terminator.
    static void GetVersion(char* buffer, uint32_t length);

    virtual ~ZentoRTCEngine();                                                                    // 0
    virtual bool SetLogPath(const char* folder) = 0;                                              // 1
    virtual bool SetUser(const char* userId, const char* userName) = 0;                           // 2
    virtual bool Join(const JoinParams* params) = 0;                                              // 3
    virtual bool Leave() = 0;                                                                     // 4
    virtual bool EnumAudioCaptureDevices(std::vector<ZentoRTCEngineAudioDevice>* devices) = 0;    // 5
    virtual bool EnumAudioPlaybackDevices(std::vector<ZentoRTCEngineAudioDevice>* devices) = 0;   // 6
    virtual bool EnumCameras(std::vector<ZentoRTCEngineCameraDevice>* devices) = 0;               // 7
    virtual bool EnumScreensAndWindows(std::vector<ZentoRTCEngineScreenSource>* sources) = 0;     // 8
    virtual bool SelectAudioCaptureDevice(int deviceId, bool switching) = 0;                      // 9
    virtual bool SelectAudioPlaybackDevice(int deviceId, bool switching) = 0;                     // 10
    // The volume and test calls answer 0 on success, 1 no such device, 2 device busy,
    // 101 … 108 device errors.
    virtual int GetAudioCaptureVolume(uint32_t* volume) = 0;                                      // 11
    virtual int SetAudioCaptureVolume(uint32_t volume) = 0;                                       // 12
    virtual int GetAudioPlaybackVolume(uint32_t* volume) = 0;                                     // 13
    virtual int SetAudioPlaybackVolume(uint32_t volume) = 0;                                      // 14
    virtual int StartSpeakerTest(const char* wavPath) = 0;                                        // 15
    virtual int StopSpeakerTest() = 0;                                                            // 16
    virtual int StartLoopbackTest(uint32_t intervalMs) = 0;                                       // 17
    virtual int StopLoopbackTest() = 0;                                                           // 18
    virtual bool SetVideoSource(const VideoOption& option, bool switching) = 0;                   // 19
    virtual bool SetParameter(int key, const char* value) = 0;                                    // 20
    virtual bool SetShareSceneMode(int mode) = 0;                                                 // 21
    virtual bool SetDisplayView(void* view, const char* userId, const char* source) = 0;          // 22
    virtual bool StartPreview() = 0;                                                              // 23
    virtual bool StopPreview() = 0;                                                               // 24
    virtual bool SetDefaultRemoteStreamType(int streamType) = 0;  // 1 low, 2 high                   25
    virtual int EnableAINS(bool enable) = 0;  // 0 done, 1 not available, other failure            26
    virtual bool EnableDualStream(bool enable) = 0;                                               // 27
    virtual bool SetRemoteStreamType(const char* userId, int streamType) = 0;  // 1 low, 2 high     28
    virtual bool PublishAudio(bool enable) = 0;                                                   // 29
    // option null: the camera; otherwise a screen or window share.
    virtual bool PublishVideo(bool enable, const VideoOption* option) = 0;                        // 30
    virtual bool SubscribeAudio(bool enable, const char* userId) = 0;                             // 31
    virtual bool SubscribeVideo(bool enable, const char* userId, const char* source) = 0;         // 32
    virtual bool EnableExternalRender(bool enable, bool deliverFrames) = 0;                       // 33
    virtual bool EnableLoopbackRecording(bool enable) = 0;                                        // 34
    virtual bool RestartLoopbackRecording(int role) = 0;                                          // 35
    virtual bool EnableVolumeIndication(bool enable, int intervalMs) = 0;                         // 36
    virtual bool TakeSnapshot(const char* userId, const char* source, const char* filePath) = 0;  // 37

protected:
    ZentoRTCEngine();
};
