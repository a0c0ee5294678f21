// ZentoConferenceEngineImpl: the gates of the meeting calls. Each refuses while the engine is not
// initialised (before any argument check), checks its arguments, checks the network where the
// call needs it, logs and forwards: to the room, to the REST client (host room controls, custom
// messages) or to the data channel.
#include <cstring>
#include <string>

#include "common/logging/Log.h"
#include "engine/facade/ZentoConferenceEngineImpl.h"
#include "engine/http/HttpAPI.h"
#include "platform/Connectivity.h"

using namespace Zento::ConferenceEngine;
using Zento::LOG_DEBUG;
using Zento::LOG_ERROR;
using Zento::LOG_WARN;

namespace {

const char* TrueFalse(bool value) { return value ? "true" : "false"; }
const char* OnOff(bool value) { return value ? "Enable" : "Disable"; }
const char* Publish(bool value) { return value ? "Publish" : "UnPublish"; }
const char* Subscribe(bool value) { return value ? "Subscribe" : "UnSubscribe"; }
const char* Mute(bool value) { return value ? "Mute" : "UnMute"; }
// Null and the empty text are treated alike, so each gate that uses this returns 3 for either.
bool Empty(const char* text) { return !text || !*text; }
// Connectivity is asked again on every call and never cached, so it can change between this check
// and the forwarded call.
bool Online() { return Zento::Platform::InternetConnected(); }

}  // namespace

// Step 1 and step 3 of a gate, logged under the gate's own name.
#define GATE_INIT(operation)                                                        \
    do {                                                                            \
        if (!initialised) {                                                         \
            ZLOG(engineLog, LOG_ERROR, "%s error SDK has't init!!!", operation);    \
            return ZENTO_ERR_NOT_INITIALIZED;                                       \
        }                                                                           \
    } while (0)
// Each gate calls this only after its own argument checks, if it has any. So an empty argument is
// reported as 3 even while offline. Gates that also need room state 3 order the two checks
// differently: SendCustomMessage checks the state first, SubscribeData checks it second.
#define GATE_NET(operation)                                                         \
    do {                                                                            \
        if (!Online()) {                                                            \
            ZLOG(engineLog, LOG_ERROR, "%s failed can't connect network", operation); \
            return ZENTO_ERR_NO_NETWORK;                                            \
        }                                                                           \
    } while (0)
// The condition is true when the argument is bad. The remaining arguments are a printf format and
// its values, logged as an error before 3 is returned.
#define GATE_ARG(condition, ...)                         \
    do {                                                 \
        if (condition) {                                 \
            ZLOG(engineLog, LOG_ERROR, __VA_ARGS__);     \
            return ZENTO_ERR_INVALID_ARGUMENT;           \
        }                                                \
    } while (0)

// Both the network and initialisation are required. The result is whatever WithRoom returns for
// the room's EnablePublish.
int ZentoConferenceEngineImpl::EnablePublish(bool audio, bool video) {
    GATE_INIT("EnablePublish");
    GATE_NET("EnablePublish");
    ZLOG(engineLog, LOG_DEBUG, "EnablePublish  audio %s video %s", TrueFalse(audio), TrueFalse(video));
    return WithRoom([&](Room& r) { return r.EnablePublish(audio, video); });
}

int ZentoConferenceEngineImpl::EnableSubscribe(bool audio, bool video) {
    GATE_INIT("EnableSubscribe");
    GATE_NET("EnableSubscribe");
    ZLOG(engineLog, LOG_DEBUG, "EnableSubscribe  audio %s video %s", TrueFalse(audio), TrueFalse(video));
    return WithRoom([&](Room& r) { return r.EnableSubscribe(audio, video); });
}

// No network check, unlike publish and subscribe. Only the choice between external and built-in
// rendering is logged.
int ZentoConferenceEngineImpl::EnableExternalRender(bool enable) {
    GATE_INIT("EnableExternalRender");
    ZLOG(engineLog, LOG_DEBUG, "Enable %s Render", enable ? "external" : "build-in");
    return WithRoom([&](Room& r) { return r.EnableExternalRender(enable); });
}

// The devices pointer is not checked here and is passed to the room as given. The same holds for
// the other three enumerations.
int ZentoConferenceEngineImpl::EnumAudioCaptureDevice(std::vector<AudioDeviceInfo>* devices) {
    GATE_INIT("EnumAudioCaptureDevice");
    ZLOG(engineLog, LOG_DEBUG, "EnumAudioCaptureDevice");
    return WithRoom([&](Room& r) { return r.EnumAudioCaptureDevice(devices); });
}

int ZentoConferenceEngineImpl::EnumSpeakerDevice(std::vector<AudioDeviceInfo>* devices) {
    GATE_INIT("EnumSpeakerDevice");
    ZLOG(engineLog, LOG_DEBUG, "EnumSpeakerDevice");
    return WithRoom([&](Room& r) { return r.EnumSpeakerDevice(devices); });
}

int ZentoConferenceEngineImpl::EnumCameraDevice(std::vector<CameraDeviceInfo>* devices) {
    GATE_INIT("EnumCameraDevice");
    ZLOG(engineLog, LOG_DEBUG, "EnumCameraDevice");
    return WithRoom([&](Room& r) { return r.EnumCameraDevice(devices); });
}

int ZentoConferenceEngineImpl::EnumScreenAndWindow(std::vector<ScreenShareDeviceInfo>* devices) {
    GATE_INIT("EnumScreenAndWindow");
    ZLOG(engineLog, LOG_DEBUG, "EnumScreenAndWindow");
    return WithRoom([&](Room& r) { return r.EnumScreenAndWindow(devices); });
}

// Null is the only argument check. The reserved bits are never read.
int ZentoConferenceEngineImpl::SetReconnectResumedMediaType(ResumedMediaType* type) {
    GATE_INIT("SetReconnectResumedMediaType");
    GATE_ARG(!type, "SetReconnectResumedMediaType error params null return");
    const std::string text = std::string(" audio:") + (type->audio ? "1" : "0") + " video:" + (type->video ? "1" : "0") +
                             " videoShare:" + (type->videoShare ? "1" : "0");
    ZLOG(engineLog, LOG_DEBUG, "SetReconnectResumedMediaType mediaType(%s)", text.c_str());
    // Packs the three bits as audio in bit 0, camera in bit 1 and share in bit 2. For example,
    // audio 1, video 0 and videoShare 1 give 1 | 0 | 4 = 5.
    const uint8_t flags = static_cast<uint8_t>(type->audio | (type->video << 1) | (type->videoShare << 2));
    return WithRoom([&](Room& r) { return r.SetReconnectResumedMediaType(flags); });
}

int ZentoConferenceEngineImpl::SetAudioCaptureDevice(int deviceId) {
    GATE_INIT("SetAudioCaptureDevice");
    ZLOG(engineLog, LOG_DEBUG, "SetAudioCaptureDevice devId %d", deviceId);
    return WithRoom([&](Room& r) { return r.SetAudioCaptureDevice(deviceId); });
}

int ZentoConferenceEngineImpl::SetSpeakerDevice(int deviceId) {
    GATE_INIT("SetSpeakerDevice");
    ZLOG(engineLog, LOG_DEBUG, "SetSpeakerDevice devId %d", deviceId);
    return WithRoom([&](Room& r) { return r.SetSpeakerDevice(deviceId); });
}

int ZentoConferenceEngineImpl::GetAudioCaptureDeviceVolume(uint32_t* volume) {
    GATE_INIT("GetAudioCaptureDeviceVolume");
    GATE_ARG(!volume, "GetAudioCaptureDeviceVolume error params pVolume null return");
    ZLOG(engineLog, LOG_DEBUG, "GetAudioCaptureDeviceVolume");
    return WithRoom([&](Room& r) { return r.GetAudioCaptureDeviceVolume(volume); });
}

int ZentoConferenceEngineImpl::SetAudioCaptureDeviceVolume(uint32_t volume) {
    GATE_INIT("SetAudioCaptureDeviceVolume");
    // The type is unsigned, so only the upper bound needs a test. 255 is accepted and 256 returns
    // 3.
    GATE_ARG(volume > 255, "SetAudioCaptureDeviceVolume error params volume(%d) must in [0-255] return",
             static_cast<int>(volume));
    ZLOG(engineLog, LOG_DEBUG, "SetAudioCaptureDeviceVolume %d", static_cast<int>(volume));
    return WithRoom([&](Room& r) { return r.SetAudioCaptureDeviceVolume(volume); });
}

int ZentoConferenceEngineImpl::GetSpeakerDeviceVolume(uint32_t* volume) {
    GATE_INIT("GetSpeakerDeviceVolume");
    GATE_ARG(!volume, "GetSpeakerDeviceVolume error params pVolume null return");
    ZLOG(engineLog, LOG_DEBUG, "GetSpeakerDeviceVolume");
    return WithRoom([&](Room& r) { return r.GetSpeakerDeviceVolume(volume); });
}

int ZentoConferenceEngineImpl::SetSpeakerDeviceVolume(uint32_t volume) {
    GATE_INIT("SetSpeakerDeviceVolume");
    GATE_ARG(volume > 255, "SetSpeakerDeviceVolume error params volume(%d) must in [0-255] return",
             static_cast<int>(volume));
    ZLOG(engineLog, LOG_DEBUG, "SetSpeakerDeviceVolume %d", static_cast<int>(volume));
    return WithRoom([&](Room& r) { return r.SetSpeakerDeviceVolume(volume); });
}

int ZentoConferenceEngineImpl::StartSpeakerDeviceTest(const char* wavPath) {
    GATE_INIT("StartSpeakerDeviceTest");
    GATE_ARG(!wavPath, "StartSpeakerDeviceTest error ,invalid param audioFilePath(null)!!!");
    // The test looks for the substring anywhere in the path and is case-sensitive. "a.wav.bak"
    // passes and "A.WAV" returns 3.
    GATE_ARG(!std::strstr(wavPath, ".wav"),
             "StartSpeakerDeviceTest error ,invalid param audioFilePath(%s), only support wav file!!!", wavPath);
    ZLOG(engineLog, LOG_DEBUG, "StartSpeakerDeviceTest audioFilePath(%s)", wavPath);
    return WithRoom([&](Room& r) { return r.StartSpeakerDeviceTest(wavPath); });
}

int ZentoConferenceEngineImpl::StopSpeakerDeviceTest() {
    GATE_INIT("StopSpeakerDeviceTest");
    ZLOG(engineLog, LOG_DEBUG, "StopSpeakerDeviceTest");
    return WithRoom([&](Room& r) { return r.StopSpeakerDeviceTest(); });
}

int ZentoConferenceEngineImpl::StartAudioDeviceLoopbackTest(uint32_t indicationInterval) {
    GATE_INIT("StartAudioDeviceLoopbackTest");
    // Intervals below 100 return 3. 100 itself is accepted and forwarded unchanged.
    GATE_ARG(indicationInterval < 100, "StartAudioDeviceLoopbackTest error, invalid param indicationInterval(%d)!!!",
             static_cast<int>(indicationInterval));
    ZLOG(engineLog, LOG_DEBUG, "StartAudioDeviceLoopbackTest indicationInterval %d", static_cast<int>(indicationInterval));
    return WithRoom([&](Room& r) { return r.StartAudioDeviceLoopbackTest(indicationInterval); });
}

int ZentoConferenceEngineImpl::StopAudioDeviceLoopbackTest() {
    GATE_INIT("StopAudioDeviceLoopbackTest");
    ZLOG(engineLog, LOG_DEBUG, "StopAudioDeviceLoopbackTest");
    return WithRoom([&](Room& r) { return r.StopAudioDeviceLoopbackTest(); });
}

// The quality is not range-checked here. The log text only lists the four values of VideoQuality.
int ZentoConferenceEngineImpl::SetVideoQuality(int quality) {
    GATE_INIT("SetVideoQuality");
    ZLOG(engineLog, LOG_DEBUG, "SetVideoQuality quality(1:FLUENT;2:SD;3:HD;4:FHD;) %d", quality);
    return WithRoom([&](Room& r) { return r.SetVideoQuality(quality); });
}

int ZentoConferenceEngineImpl::SetCameraDevice(const VideoOption& option) {
    GATE_INIT("SetCameraDevice");
    ZLOG(engineLog, LOG_DEBUG, "SetCameraDevice videoOptions: %s", option.ToString().c_str());
    return WithRoom([&](Room& r) { return r.SetCameraDevice(option); });
}

// A display needs both a view and a user id. The sourceType is forwarded without a check.
int ZentoConferenceEngineImpl::SetVideoDisPlay(const VideoDisplay& display) {
    GATE_INIT("SetVideoDisPlay");
    GATE_ARG(!display.view || display.userId.empty(), "SetVideoDisplay error params error dispalyView %p userId %s",
             display.view, display.userId.c_str());
    ZLOG(engineLog, LOG_DEBUG, "SetVideoDisPlay user: %s's %d(0:Camera;1:CameraPreview;2:ScreenShare) stream displayView: %p",
         display.userId.c_str(), static_cast<int>(display.sourceType), display.view);
    return WithRoom([&](Room& r) { return r.SetVideoDisPlay(display); });
}

int ZentoConferenceEngineImpl::StartPreview() {
    GATE_INIT("StartPreview");
    ZLOG(engineLog, LOG_DEBUG, "StartPreview");
    return WithRoom([&](Room& r) { return r.StartPreview(); });
}

int ZentoConferenceEngineImpl::StopPreview() {
    GATE_INIT("StopPreview");
    ZLOG(engineLog, LOG_DEBUG, "StopPreview");
    return WithRoom([&](Room& r) { return r.StopPreview(); });
}

int ZentoConferenceEngineImpl::SetRemoteDefaultVideoStreamType(int streamType) {
    GATE_INIT("SetRemoteDefaultVideoStreamType");
    // Refused with 1 only while the room is reconnecting (state 4). Every other state, and the
    // network, are left to the room.
    if (RoomState() == ROOM_STATE_RECONNECTING) {
        ZLOG(engineLog, LOG_ERROR, "SetRemoteDefaultVideoStreamType error current conf interrupted!!!");
        return ZENTO_ERR_NOT_ALLOWED;
    }
    ZLOG(engineLog, LOG_DEBUG, "SetRemoteDefaultVideoStreamType to %d(0-low;1-high)", streamType);
    return WithRoom([&](Room& r) { return r.SetRemoteDefaultVideoStreamType(streamType); });
}

int ZentoConferenceEngineImpl::EnableDualStreamMode(bool enable) {
    // The init check is written out by hand so its log can say whether enabling or disabling was
    // refused.
    if (!initialised) {
        ZLOG(engineLog, LOG_ERROR, "%s dual stream mode error SDK has't init!!!", OnOff(enable));
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    if (RoomState() == ROOM_STATE_RECONNECTING) {
        ZLOG(engineLog, LOG_ERROR, "EnableDualStreamMode error current conf interrupted!!!");
        return ZENTO_ERR_NOT_ALLOWED;
    }
    ZLOG(engineLog, LOG_DEBUG, "%s dual stream mode", OnOff(enable));
    return WithRoom([&](Room& r) { return r.EnableDualStreamMode(enable); });
}

int ZentoConferenceEngineImpl::SetRemoteVideoStreamType(const char* userId, int streamType) {
    // The user id may be null at this point, so the log substitutes an empty text before printing
    // it.
    if (!initialised) {
        ZLOG(engineLog, LOG_ERROR, "SetRemoteVideoStreamType error param(uid:%s stream:%d(0-low;1-high)) SDK has't init!!!",
             userId ? userId : "", streamType);
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    GATE_ARG(Empty(userId), "SetRemoteVideoStreamType error param uid is null return");
    if (!Online()) {
        ZLOG(engineLog, LOG_ERROR,
             "SetRemoteVideoStreamType error param(uid:%s stream:%d(0-low;1-high)) can't connect network", userId,
             streamType);
        return ZENTO_ERR_NO_NETWORK;
    }
    ZLOG(engineLog, LOG_DEBUG, "SetRemoteVideoStreamType param(uid:%s stream:%d(0-low;1-high))", userId, streamType);
    return WithRoom([&](Room& r) { return r.SetRemoteVideoStreamType(userId, streamType); });
}

int ZentoConferenceEngineImpl::EnableAINSMode(bool enable) {
    if (!initialised) {
        ZLOG(engineLog, LOG_ERROR, "%s ai ns mode error, SDK has't init!!!", OnOff(enable));
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    ZLOG(engineLog, LOG_DEBUG, "%s ai ns mode", OnOff(enable));
    return WithRoom([&](Room& r) { return r.EnableAINSMode(enable); });
}

// The order is initialisation, then a non-empty room id, then the network. This is the only entry
// that passes the room id on to the room.
int ZentoConferenceEngineImpl::JoinRoom(const char* roomId) {
    GATE_INIT("JoinRoom");
    GATE_ARG(Empty(roomId), "JoinRoom error param roomId is null return");
    GATE_NET("JoinRoom");
    ZLOG(engineLog, LOG_DEBUG, "JoinRoom roomId %s", roomId);
    return WithRoom([&](Room& r) { return r.JoinRoom(roomId); });
}

// Needs no network and no argument. After initialisation it returns 0 regardless of what the room
// reports.
int ZentoConferenceEngineImpl::LeaveRoom() {
    GATE_INIT("LeaveRoom");
    ZLOG(engineLog, LOG_DEBUG, "LeaveRoom");
    DataChannel channel;
    {
        // The channel is taken out under the lock and stopped after the lock is released. This way
        // Stop never runs while dataChannelMutex is held, and the other data channel calls do not
        // wait on it.
        std::lock_guard lock(dataChannelMutex);
        channel = std::move(dataChannel);
    }
    channel.Stop();
    // The room is in state 5 when this returns (a JoinRoom may follow at once); the media
    // engine's leave runs on the room's worker.
    WithRoom([](Room& r) {
        r.PostLeaveRoom();
        return 0;
    });
    return ZENTO_OK;
}

// The scene mode is not range-checked here. SetScreenShareSceneMode is documented as 1 fluency and
// 2 quality.
int ZentoConferenceEngineImpl::SetScreenShareSceneMode(int sceneMode) {
    GATE_INIT("SetScreenShareSceneMode");
    ZLOG(engineLog, LOG_DEBUG, "SetScreenShareSceneMode sceneMode: %d", sceneMode);
    return WithRoom([&](Room& r) { return r.SetScreenShareSceneMode(sceneMode); });
}

// No network check, unlike StartScreenShare and StopScreenShare.
int ZentoConferenceEngineImpl::UpdateScreenShareSrcInfo(const VideoOption& option) {
    GATE_INIT("UpdateScreenShareSrcInfo");
    ZLOG(engineLog, LOG_DEBUG, "UpdateScreenShareSrcInfo videoOptions: %s", option.ToString().c_str());
    return WithRoom([&](Room& r) { return r.UpdateScreenShareSrcInfo(option); });
}

int ZentoConferenceEngineImpl::StartScreenShare(const VideoOption& option) {
    GATE_INIT("StartScreenShare");
    GATE_NET("StartScreenShare");
    ZLOG(engineLog, LOG_DEBUG, "StartScreenShare videoOptions %s", option.ToString().c_str());
    return WithRoom([&](Room& r) { return r.StartScreenShare(option); });
}

// Stopping a share also returns 2 while offline.
int ZentoConferenceEngineImpl::StopScreenShare() {
    GATE_INIT("StopScreenShare");
    GATE_NET("StopScreenShare");
    ZLOG(engineLog, LOG_DEBUG, "StopScreenShare");
    return WithRoom([&](Room& r) { return r.StopScreenShare(); });
}

int ZentoConferenceEngineImpl::EnablePublishAudioStream(bool enable) {
    GATE_INIT("EnablePublishAudioStream");
    GATE_NET("EnablePublishAudioStream");
    ZLOG(engineLog, LOG_DEBUG, "%sAudioStream", Publish(enable));
    return WithRoom([&](Room& r) { return r.EnablePublishAudioStream(enable); });
}

int ZentoConferenceEngineImpl::EnablePublishVideoStream(bool enable) {
    GATE_INIT("EnablePublishVideoStream");
    GATE_NET("EnablePublishVideoStream");
    ZLOG(engineLog, LOG_DEBUG, "%sVideoStream", Publish(enable));
    return WithRoom([&](Room& r) { return r.EnablePublishVideoStream(enable); });
}

int ZentoConferenceEngineImpl::EnableSubscribeAudioStream(bool enable, const char* userId) {
    GATE_INIT("EnableSubscribeAudioStream");
    GATE_ARG(Empty(userId), "EnableSubscribeAudioStream error params null return");
    GATE_NET("EnableSubscribeAudioStream");
    ZLOG(engineLog, LOG_DEBUG, "%s %s's AudioStream", Subscribe(enable), userId);
    return WithRoom([&](Room& r) { return r.EnableSubscribeAudioStream(enable, userId); });
}

// The camera flag chooses the stream: true subscribes the camera, false the screen share.
int ZentoConferenceEngineImpl::EnableSubscribeVideoStream(bool enable, const char* userId, bool camera) {
    GATE_INIT("EnableSubscribeVideoStream");
    GATE_ARG(Empty(userId), "EnableSubscribeVideoStream error params null return");
    GATE_NET("EnableSubscribeVideoStream");
    ZLOG(engineLog, LOG_DEBUG, "%s %s's %s Stream", Subscribe(enable), userId, camera ? "camera" : "share");
    return WithRoom([&](Room& r) { return r.EnableSubscribeVideoStream(enable, userId, camera); });
}

int ZentoConferenceEngineImpl::EnableLoopbackRecording(bool enable) {
    GATE_INIT("EnableLoopbackRecording");
    ZLOG(engineLog, LOG_DEBUG, "%s LoopbackRecording", OnOff(enable));
    return WithRoom([&](Room& r) { return r.EnableLoopbackRecording(enable); });
}

// The cycle is validated even when disabling.
int ZentoConferenceEngineImpl::EnableAudioVolumeIndication(bool enable, int cycleMs) {
    GATE_INIT("EnableAudioVolumeIndication");
    if (cycleMs < 0) {
        ZLOG(engineLog, LOG_ERROR, "EnableAudioVolumeIndication params error! cycleTime %d", cycleMs);
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    // A negative cycle returns 3, and 0 to 999 are raised to 1000. For example, 250 becomes 1000,
    // while 1500 is forwarded as 1500.
    if (cycleMs < 1000) {
        ZLOG(engineLog, LOG_WARN, "EnableAudioVolumeIndication params cycletime(%d)less than 1000ms! use 1000ms replaced",
             cycleMs);
        cycleMs = 1000;
    }
    ZLOG(engineLog, LOG_DEBUG, "%s AudioVolumeIndication cycleTime %d", OnOff(enable), cycleMs);
    return WithRoom([&](Room& r) { return r.EnableAudioVolumeIndication(enable, cycleMs); });
}

// The sourceType is not validated. Any value other than 2 is logged as camera and forwarded
// unchanged.
int ZentoConferenceEngineImpl::TakeSnapshot(const char* userId, int sourceType, const char* filePath) {
    GATE_INIT("TakeSnapshot");
    GATE_ARG(Empty(userId), "TakeSnapshot error params pUserId null return");
    GATE_ARG(Empty(filePath), "TakeSnapshot error params pFilePath null return");
    ZLOG(engineLog, LOG_DEBUG, "TakeSnapshot %s's %s frame to file %s", userId,
         sourceType == VIDEO_SOURCE_SCREEN_SHARE ? "share" : "camera", filePath);
    return WithRoom([&](Room& r) { return r.TakeSnapshot(userId, sourceType, filePath); });
}

int ZentoConferenceEngineImpl::MuteAudio(bool mute, const char* userId) {
    GATE_INIT("MuteAudio");
    GATE_ARG(Empty(userId), "MuteAudio error username is null");
    GATE_NET("MuteAudio");
    ZLOG(engineLog, LOG_DEBUG, "%s %s Audio", Mute(mute), userId);
    // The session view is copied out inside WithRoom. The REST call runs after WithRoom returns,
    // and its result code is returned to the host unchanged. MuteVideo, KickOut, MuteRoom and
    // CloseRoom follow the same pattern.
    Room::SessionView session;
    WithRoom([&](Room& r) { session = r.Session(); return 0; });
    return http->AudioMute(session.meetingId, session.session, userId, mute);
}

int ZentoConferenceEngineImpl::MuteVideo(bool mute, const char* userId) {
    GATE_INIT("MuteVideo");
    GATE_ARG(Empty(userId), "MuteVideo error username is null");
    GATE_NET("MuteVideo");
    ZLOG(engineLog, LOG_DEBUG, "%s %s video", Mute(mute), userId);
    Room::SessionView session;
    WithRoom([&](Room& r) { session = r.Session(); return 0; });
    return http->VideoMute(session.meetingId, session.session, userId, mute);
}

int ZentoConferenceEngineImpl::KickOut(const char* userId) {
    GATE_INIT("KickOut");
    GATE_ARG(Empty(userId), "KickOut error username is null");
    GATE_NET("KickOut");
    ZLOG(engineLog, LOG_DEBUG, "KickOut user %s", userId);
    Room::SessionView session;
    WithRoom([&](Room& r) { session = r.Session(); return 0; });
    return http->KickOutUser(session.meetingId, session.session, userId);
}

// Mutes or unmutes the whole room through the REST client, so it takes no user id.
int ZentoConferenceEngineImpl::MuteRoom(bool mute) {
    GATE_INIT("MuteRoom");
    GATE_NET("MuteRoom");
    ZLOG(engineLog, LOG_DEBUG, "%sRoom", Mute(mute));
    Room::SessionView session;
    WithRoom([&](Room& r) { session = r.Session(); return 0; });
    return http->RoomMute(session.meetingId, session.session, mute);
}

int ZentoConferenceEngineImpl::CloseRoom() {
    GATE_INIT("CloseRoom");
    GATE_NET("CloseRoom");
    ZLOG(engineLog, LOG_DEBUG, "CloseRoom");
    Room::SessionView session;
    WithRoom([&](Room& r) { session = r.Session(); return 0; });
    return http->RoomClose(session.meetingId, session.session);
}

// An empty vector is returned both before Init and when there is no current room, so the host
// cannot tell these cases apart from an empty room.
std::vector<ZentoConferenceEngineUser> ZentoConferenceEngineImpl::GetRoomAttendees() {
    if (!initialised) {
        ZLOG(engineLog, LOG_ERROR, "GetRoomAttendees error SDK has't init!!!");
        return {};
    }
    ZLOG(engineLog, LOG_DEBUG, "GetRoomAttendees");
    // The shared pointer keeps the room alive while its attendees are copied, even if it is
    // replaced meanwhile.
    const std::shared_ptr<Room> current = CurrentRoom();
    return current ? current->GetRoomAttendees() : std::vector<ZentoConferenceEngineUser>{};
}

ZentoConferenceEngineInfo ZentoConferenceEngineImpl::GetRoomInfo() {
    if (!initialised) {
        ZLOG(engineLog, LOG_ERROR, "GetRoomInfo error SDK has't init!!!");
        // A default info object is returned here: state 1, audio and video flags 2, share flag 1,
        // no room id and no attendees.
        return ZentoConferenceEngineInfo();
    }
    ZLOG(engineLog, LOG_DEBUG, "GetRoomInfo");
    const std::shared_ptr<Room> current = CurrentRoom();
    return current ? current->GetRoomInfoCopy() : ZentoConferenceEngineInfo();
}

int ZentoConferenceEngineImpl::SendCustomMessage(const char* message, const char* target) {
    GATE_INIT("SendCustomMessage");
    if (Empty(message)) {
        ZLOG(engineLog, LOG_ERROR, "SendCustomMessage error params null error");
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    Room::SessionView session;
    WithRoom([&](Room& r) { session = r.Session(); return 0; });
    // The room state is checked before the network. Outside a room, the call therefore returns 5
    // even when offline.
    if (session.roomState != ROOM_STATE_IN_ROOM) {
        ZLOG(engineLog, LOG_ERROR, "SendCustomMessage error conf not start, must send message when conf started");
        return ZENTO_ERR_CONFERENCE_NOT_STARTED;
    }
    GATE_NET("SendCustomMessage");
    std::string destination;
    // A null target, or a target equal to the room id, leaves the destination empty, which sends
    // to the whole room. A target that differs from the room id becomes the destination. If that
    // target is empty, the call returns 7; for example, target "" with room id "r1" gives 7.
    if (target && session.roomId != target) {
        destination = target;
        if (destination.empty()) {
            ZLOG(engineLog, LOG_ERROR, "SendCustomMessage failed can't send to user(%s) who don't exist in the room",
                 destination.c_str());
            return ZENTO_ERR_NOT_MEMBER;
        }
    }
    ZLOG(engineLog, LOG_DEBUG, "SendCustomMessage msg %s to %s", message,
         destination.empty() ? "room" : destination.c_str());
    // The service's answer is not waited for; the message comes back to everyone as a push.
    WithRoom([&, text = std::string(message)](Room& r) {
        // Every value the task needs is captured by copy, including the REST client handle.
        // Nothing refers back to the stack frame of this call.
        r.PostLookup([api = http, meetingId = session.meetingId, ss = session.session, destination, text] {
            api->SendCustomerMessage(meetingId, ss, destination, text);
        });
        return 0;
    });
    return ZENTO_OK;
}

int ZentoConferenceEngineImpl::CreateDataChannel() {
    GATE_INIT("CreateDataChannel");
    GATE_NET("CreateDataChannel");
    Room::SessionView session;
    WithRoom([&](Room& r) { session = r.Session(); return 0; });
    // Here the network is checked first and the room state second, the reverse of
    // SendCustomMessage.
    if (session.roomState != ROOM_STATE_IN_ROOM) {
        ZLOG(engineLog, LOG_ERROR, "CreateDataChannel error conf not start, must call after conf started");
        return ZENTO_ERR_CONFERENCE_NOT_STARTED;
    }
    // Marked as under way while the look-up runs (no lock is held across it), so that two
    // creations cannot both pass the check.
    {
        std::lock_guard lock(dataChannelMutex);
        // A channel that is already installed, or one still being created, returns 1.
        // DeleteDataChannel or LeaveRoom must run before a new channel is created.
        if (dataChannel.client || creatingDataChannel) {
            ZLOG(engineLog, LOG_ERROR, "CreateDataChannel error, exist working data channel, please destroy first!!");
            return ZENTO_ERR_NOT_ALLOWED;
        }
        creatingDataChannel = true;
    }
    // finish runs on every path after the flag is set, so creatingDataChannel is always cleared.
    // It installs the channel only if it has a client and the engine is still initialised and in
    // room state 3. Otherwise the new channel is dropped. Stop runs after the lock is released, on
    // whatever made still holds.
    const auto finish = [this](DataChannel made) {
        bool installed = false;
        {
            std::lock_guard lock(dataChannelMutex);
            creatingDataChannel = false;
            // UnInit or LeaveRoom meanwhile: the channel is not wanted any more.
            if (made.client && initialised && RoomState() == ROOM_STATE_IN_ROOM) {
                dataChannel = std::move(made);
                installed = true;
            }
        }
        made.Stop();
        return installed;
    };
    std::string address;
    // A failed address look-up clears the under-way flag and returns 1.
    if (http->GetTranslateLpsAddr(session.session, address) != ZENTO_OK) {
        finish({});
        return ZENTO_ERR_NOT_ALLOWED;
    }
    // An empty address returns 0 but installs no channel. A later SubscribeData then returns 1.
    if (address.empty()) {
        ZLOG(engineLog, LOG_DEBUG, "CreateDataChannel error server addr is null");
        finish({});
        return ZENTO_OK;
    }
    std::string host, port;
    if (const size_t colon = address.find(':'); colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    ZLOG(engineLog, LOG_DEBUG,
         "CreateDataChannel, start connect lps server uid %s confId %s lpsServer %s host %s port %s",
         session.userId.c_str(), session.meetingId.c_str(), session.lps.c_str(), host.c_str(), port.c_str());
    DataChannel made;
    // The relay delivers received data to the host's event sink. The client is given only the
    // relay's raw pointer, so both are kept together in the same DataChannel.
    made.relay = std::make_unique<DataRelay>(events, DataDescriptor());
    made.client = std::make_unique<Zento::DataChannelLPSClient>(made.relay.get(), engineLog);
    // What StartLPSClient returns is not examined. The result of this call depends only on whether
    // finish installed the channel.
    made.client->StartLPSClient(session.meetingId, host, port, session.userId, session.session);
    // If UnInit or LeaveRoom happened during the connect, finish drops the channel and the call
    // returns 1.
    return finish(std::move(made)) ? ZENTO_OK : ZENTO_ERR_NOT_ALLOWED;
}

int ZentoConferenceEngineImpl::SubscribeData(const char* topic) {
    GATE_INIT("SubscribeData");
    // Only null is refused here. An empty topic, unlike an empty user id elsewhere, is forwarded.
    if (!topic) {
        ZLOG(engineLog, LOG_ERROR, "SubscribeData error, param topic is null!!!");
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    GATE_NET("SubscribeData");
    Room::SessionView session;
    WithRoom([&](Room& r) { session = r.Session(); return 0; });
    if (session.roomState != ROOM_STATE_IN_ROOM) {
        ZLOG(engineLog, LOG_ERROR, "SubscribeData error conf not start, must call after conf started");
        return ZENTO_ERR_CONFERENCE_NOT_STARTED;
    }
    // The lock is held across SubscribeTopic. LeaveRoom, DeleteDataChannel and CreateDataChannel's
    // install wait until it returns.
    std::lock_guard lock(dataChannelMutex);
    if (!dataChannel.client) {
        ZLOG(engineLog, LOG_ERROR, "SubscribeData error,  please create data channel first!!");
        return ZENTO_ERR_NOT_ALLOWED;
    }
    ZLOG(engineLog, LOG_DEBUG, "Subscribe datachannel topic(%s)", topic);
    return dataChannel.client->SubscribeTopic(topic) ? ZENTO_OK : ZENTO_ERR_NOT_ALLOWED;
}

// Being offline is only a warning here; the channel is still stopped. Having no channel also
// returns 0, so repeated deletes are harmless.
int ZentoConferenceEngineImpl::DeleteDataChannel() {
    GATE_INIT("DeleteDataChannel");
    if (!Online()) ZLOG(engineLog, LOG_WARN, "DeleteDataChannel can't connect network");
    DataChannel channel;
    {
        std::lock_guard lock(dataChannelMutex);
        if (!dataChannel.client) {
            ZLOG(engineLog, LOG_WARN, "DeleteDataChannel, not create or already destroy!!");
            return ZENTO_OK;
        }
        ZLOG(engineLog, LOG_DEBUG, "Delete datachannel");
        channel = std::move(dataChannel);
    }
    // As in LeaveRoom, the taken channel is stopped only after dataChannelMutex is released.
    channel.Stop();
    return ZENTO_OK;
}
