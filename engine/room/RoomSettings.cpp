// Room: media settings and devices. Each operation asks the media engine and remembers the
// settings that a reconnect re-applies to a new media engine; a setting changes only once the
// engine has accepted it.
#include <algorithm>
#include <cstring>

#include "engine/room/Room.h"
#include "engine/room/RoomLog.h"

namespace Zento::ConferenceEngine {
namespace {

const char* OnOff(bool enable) { return enable ? "Enable" : "Disable"; }

// Copies text into a 256-byte field, cut to 255 bytes and terminated.
void CopyField(char (&field)[256], const std::string& text) {
    // A 300-byte name keeps its first 255 bytes, followed by the terminator at index 255; a
    // 10-byte name gets its terminator at index 10.
    const size_t length = std::min<size_t>(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Gives the source name the engine takes. Any other type gives an empty string, which is still
// passed to the engine and used as the display key suffix.
const char* SourceText(int type) {
    switch (type) {
    case VIDEO_SOURCE_CAMERA: return "camera";
    case VIDEO_SOURCE_CAMERA_PREVIEW: return "camera-preview";
    case VIDEO_SOURCE_SCREEN_SHARE: return "share";
    default: return "";
    }
}

}  // namespace

// Copies the option field by field. The exclude list is copied only when asked for; the camera and
// window-switch callers here pass false.
Zento::RTCEngine::VideoOption ToEngineOption(const VideoOption& option, bool withExcludeList) {
    Zento::RTCEngine::VideoOption out;
    out.devId = option.devId;
    out.devType = option.devType;
    out.x = option.x;
    out.y = option.y;
    out.width = option.width;
    out.height = option.height;
    out.resolution = option.resolution;
    out.fps = option.fps;
    out.bitrate = option.bitrate;
    if (withExcludeList) out.excludeWindowList = option.excludeWindowList;
    return out;
}

// Logs the given text and returns ZENTO_ERR_NOT_INITIALIZED from the enclosing function, so it
// fits only functions that return int.
#define REQUIRE_SIGNED_IN(line)                      \
    do {                                             \
        if (!signedIn) {                             \
            ZLOG(logger, LOG_ERROR, "%s", line);     \
            return ZENTO_ERR_NOT_INITIALIZED;        \
        }                                            \
    } while (0)

// Maps engine code 1 to not initialized and 2 to invalid argument, and passes through codes that
// IsMediaDeviceError accepts. Every other code, 0 included, becomes ZENTO_OK. Callers start with
// 1, so a missing engine reports not initialized.
int Room::DeviceResult(int code) const {
    if (code == 1) return ZENTO_ERR_NOT_INITIALIZED;
    if (code == 2) return ZENTO_ERR_INVALID_ARGUMENT;
    if (IsMediaDeviceError(code)) return code;
    return ZENTO_OK;
}

// Only stored; the flags take effect at the next join, when JoinWithRoom copies them into the join
// parameters.
int Room::EnablePublish(bool audio, bool video) {
    REQUIRE_SIGNED_IN("EnablePublish error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "EnablePublish audio %d video %d", audio, video);
    std::lock_guard lock(stateLock);
    profile->m_bPublishAudio = audio;
    profile->m_bPublishVideo = video;
    return ZENTO_OK;
}

// Also only stored for the next join; the engine is not told now.
int Room::EnableSubscribe(bool audio, bool video) {
    REQUIRE_SIGNED_IN("EnableSubscribe error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "EnableSubscribe audio %d video %d", audio, video);
    std::lock_guard lock(stateLock);
    profile->m_bSubscribeAudio = audio;
    profile->m_bSubscribeVideo = video;
    return ZENTO_OK;
}

// Refused while joining or in the room, but allowed while reconnecting. The choice is remembered
// only after the engine accepts it, and with no engine it returns ZENTO_ERR_NOT_ALLOWED.
int Room::EnableExternalRender(bool enable) {
    REQUIRE_SIGNED_IN("EnableExternalRender error sdk has't init yet!!!!");
    const int state = CurrentState();
    if (state == ROOM_STATE_JOINING || state == ROOM_STATE_IN_ROOM) {
        ZLOG(logger, LOG_ERROR, "EnableExternalRender error current conf already start, Please call before JoinRoom!!!!");
        return ZENTO_ERR_CONFERENCE_RUNNING;
    }
    ZLOG(logger, LOG_DEBUG, "Enable %s Render", enable ? "external" : "build-in");
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.EnableExternalRender(enable, true); });
    if (!accepted) return ZENTO_ERR_NOT_ALLOWED;
    std::lock_guard lock(stateLock);
    externalRender = enable;
    return ZENTO_OK;
}

int Room::EnumAudioCaptureDevice(std::vector<AudioDeviceInfo>* devices) {
    REQUIRE_SIGNED_IN("EnumAudioCaptureDevice error sdk has't init yet!!!!");
    return EnumAudioDevices(devices, AUDIO_DEVICE_CAPTURE);
}

int Room::EnumSpeakerDevice(std::vector<AudioDeviceInfo>* devices) {
    REQUIRE_SIGNED_IN("EnumSpeakerDevice error sdk has't init yet!!!!");
    return EnumAudioDevices(devices, AUDIO_DEVICE_PLAYBACK);
}

// Appends to devices without clearing it. A null list returns ZENTO_ERR_NOT_ALLOWED even after a
// successful enumeration. Each entry records the type it was asked for.
int Room::EnumAudioDevices(std::vector<AudioDeviceInfo>* devices, int type) {
    std::vector<ZentoRTCEngineAudioDevice> found;
    bool ok = false;
    WithEngine([&](ZentoRTCEngine& media) {
        ok = type == AUDIO_DEVICE_CAPTURE ? media.EnumAudioCaptureDevices(&found) : media.EnumAudioPlaybackDevices(&found);
    });
    if (!ok || !devices) return ZENTO_ERR_NOT_ALLOWED;
    for (const auto& device : found) {
        AudioDeviceInfo entry;
        entry.id = device.id;
        CopyField(entry.guid, device.guid);
        CopyField(entry.name, device.name);
        entry.isSystemDefault = device.isSystemDefault;
        entry.type = type;
        const char* isDefault = entry.isSystemDefault ? "true" : "false";
        if (type == AUDIO_DEVICE_CAPTURE) {
            ROOM_LOG("EnumAudioCaptureDevice", LOG_DEBUG, "EnumAudioCaptureDevice id %d guid %s name %s  isSystemDefault %s",
                     entry.id, entry.guid, entry.name, isDefault);
        } else {
            ROOM_LOG("EnumSpeakerDevice", LOG_DEBUG, "EnumSpeakerDevice id %d guid %s name %s isSystemDefault %s",
                     entry.id, entry.guid, entry.name, isDefault);
        }
        devices->push_back(entry);
    }
    return ZENTO_OK;
}

// Like the audio case, this appends, and a null list or missing engine gives
// ZENTO_ERR_NOT_ALLOWED.
int Room::EnumCameraDevice(std::vector<CameraDeviceInfo>* devices) {
    REQUIRE_SIGNED_IN("EnumCameraDevice error sdk has't init yet!!!!");
    std::vector<ZentoRTCEngineCameraDevice> found;
    bool ok = false;
    WithEngine([&](ZentoRTCEngine& media) { ok = media.EnumCameras(&found); });
    if (!ok || !devices) return ZENTO_ERR_NOT_ALLOWED;
    for (const auto& device : found) {
        CameraDeviceInfo entry;
        entry.id = device.id;
        CopyField(entry.guid, device.guid);
        CopyField(entry.name, device.name);
        ZLOG(logger, LOG_DEBUG, "EnumCameraDevice id %d udid %s name %s", entry.id, entry.guid, entry.name);
        devices->push_back(entry);
    }
    return ZENTO_OK;
}

int Room::EnumScreenAndWindow(std::vector<ScreenShareDeviceInfo>* devices) {
    REQUIRE_SIGNED_IN("EnumScreenAndWindow error sdk has't init yet!!!!");
    std::vector<ZentoRTCEngineScreenSource> found;
    bool ok = false;
    WithEngine([&](ZentoRTCEngine& media) { ok = media.EnumScreensAndWindows(&found); });
    if (!ok || !devices) return ZENTO_ERR_NOT_ALLOWED;
    for (const auto& source : found) {
        ScreenShareDeviceInfo entry;
        entry.id = source.id;
        // The engine's type numbering sits one above the host's, so engine type 2 becomes 1, which
        // the log shows as a screen.
        entry.type = source.type - 1;
        CopyField(entry.name, source.name);
        entry.thumbnailWidth = source.thumbnailWidth;
        entry.thumbnailHeight = source.thumbnailHeight;
        // The host owns the copy of the thumbnail (released with delete[]).
        entry.thumbnailDataLength = static_cast<uint32_t>(source.thumbnail.size());
        // An empty thumbnail gets no allocation, and its length stays 0.
        if (!source.thumbnail.empty()) {
            entry.thumbnailData = new uint8_t[source.thumbnail.size()];
            std::memcpy(entry.thumbnailData, source.thumbnail.data(), source.thumbnail.size());
        }
        ZLOG(logger, LOG_DEBUG, "EnumScreenAndWindow id %d type %s name %s", static_cast<int>(entry.id),
             entry.type == 1 ? "screen" : "appwindow", entry.name);
        devices->push_back(entry);
    }
    return ZENTO_OK;
}

// Refused only while reconnecting. Only the low three bits are kept: 0x0F becomes 7 and 0x08
// becomes 0.
int Room::SetReconnectResumedMediaType(uint8_t flags) {
    REQUIRE_SIGNED_IN("SetReconnectResumedMediaType error sdk has't init yet!!!!");
    const int state = CurrentState();
    if (state == ROOM_STATE_RECONNECTING) {
        ZLOG(logger, LOG_ERROR, "SetReconnectResumedMediaType error current conf state(%d) error!!return!!!!", state);
        return ZENTO_ERR_NOT_ALLOWED;
    }
    std::lock_guard lock(stateLock);
    resumeMask = flags & 7;
    return ZENTO_OK;
}

// which: 0 capture device, 1 playback device, 2 camera.
bool Room::Switching(int which) const {
    std::lock_guard lock(stateLock);
    if (!info || info->m_conferenceState != ROOM_STATE_IN_ROOM) return false;
    if (which == 1) return info->UserCount() > 1;
    const ZentoConferenceEngineUser* self = info->GetUser(profile->m_userId);
    if (!self) return false;
    return which == 0 ? self->m_audioState != MEDIA_NOT_PUBLISHING : self->m_cameraState != MEDIA_NOT_PUBLISHING;
}

// The switching flag tells the engine whether to change the device live. The id is remembered only
// once the engine accepts it.
int Room::SetAudioCaptureDevice(int deviceId) {
    REQUIRE_SIGNED_IN("SetAudioCaptureDevice error sdk has't init yet!!!!");
    const bool switching = Switching(0);
    ZLOG(logger, LOG_DEBUG, "%sAudioCaptureDevice devid %d", switching ? "Switch" : "Set", deviceId);
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SelectAudioCaptureDevice(deviceId, switching); });
    if (!accepted) return ZENTO_ERR_NOT_ALLOWED;
    std::lock_guard lock(stateLock);
    captureDeviceId = deviceId;
    return ZENTO_OK;
}

int Room::SetSpeakerDevice(int deviceId) {
    REQUIRE_SIGNED_IN("SetSpeakerDevice error sdk has't init yet!!!!");
    const bool switching = Switching(1);
    ZLOG(logger, LOG_DEBUG, "%sSpeakerDevice devid %d", switching ? "Switch" : "Set", deviceId);
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SelectAudioPlaybackDevice(deviceId, switching); });
    if (!accepted) return ZENTO_ERR_NOT_ALLOWED;
    std::lock_guard lock(stateLock);
    playbackDeviceId = deviceId;
    return ZENTO_OK;
}

int Room::GetAudioCaptureDeviceVolume(uint32_t* volume) {
    REQUIRE_SIGNED_IN("GetAudioCaptureDeviceVolume error sdk has't init yet!!!!");
    // Starts at 1, so with no engine DeviceResult reports not initialized.
    int result = 1;
    WithEngine([&](ZentoRTCEngine& media) { result = media.GetAudioCaptureVolume(volume); });
    // A null volume pointer is logged as 0.
    ZLOG(logger, LOG_DEBUG, "Get audio capture device volume(%d) res(%d)", volume ? static_cast<int>(*volume) : 0, result);
    return DeviceResult(result);
}

int Room::SetAudioCaptureDeviceVolume(uint32_t volume) {
    REQUIRE_SIGNED_IN("SetAudioCaptureDeviceVolume error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "Set audio capture device volume(%d)", static_cast<int>(volume));
    int result = 1;
    WithEngine([&](ZentoRTCEngine& media) { result = media.SetAudioCaptureVolume(volume); });
    return DeviceResult(result);
}

int Room::GetSpeakerDeviceVolume(uint32_t* volume) {
    REQUIRE_SIGNED_IN("GetSpeakerDeviceVolume error sdk has't init yet!!!!");
    int result = 1;
    WithEngine([&](ZentoRTCEngine& media) { result = media.GetAudioPlaybackVolume(volume); });
    ZLOG(logger, LOG_DEBUG, "Get audio speaker device volume(%d) res(%d)", volume ? static_cast<int>(*volume) : 0, result);
    return DeviceResult(result);
}

int Room::SetSpeakerDeviceVolume(uint32_t volume) {
    REQUIRE_SIGNED_IN("SetSpeakerDeviceVolume error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "Set speaker device volume(%d)", static_cast<int>(volume));
    int result = 1;
    WithEngine([&](ZentoRTCEngine& media) { result = media.SetAudioPlaybackVolume(volume); });
    return DeviceResult(result);
}

int Room::StartSpeakerDeviceTest(const std::string& path) {
    REQUIRE_SIGNED_IN("StartSpeakerDeviceTest error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "Start speaker device test with file(%s)", path.c_str());
    int result = 1;
    WithEngine([&](ZentoRTCEngine& media) { result = media.StartSpeakerTest(path.c_str()); });
    return DeviceResult(result);
}

int Room::StopSpeakerDeviceTest() {
    REQUIRE_SIGNED_IN("StopSpeakerDeviceTest error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "Stop speaker device test");
    int result = 1;
    WithEngine([&](ZentoRTCEngine& media) { result = media.StopSpeakerTest(); });
    return DeviceResult(result);
}

int Room::StartAudioDeviceLoopbackTest(uint32_t interval) {
    REQUIRE_SIGNED_IN("StartAudioDeviceLoopbackTest error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "Start audio device loopback test with interval(%dms)", static_cast<int>(interval));
    int result = 1;
    WithEngine([&](ZentoRTCEngine& media) { result = media.StartLoopbackTest(interval); });
    return DeviceResult(result);
}

int Room::StopAudioDeviceLoopbackTest() {
    REQUIRE_SIGNED_IN("StopAudioDeviceLoopbackTest error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "Stop audio device loopback test");
    int result = 1;
    WithEngine([&](ZentoRTCEngine& media) { result = media.StopLoopbackTest(); });
    return DeviceResult(result);
}

// Qualities 1 to 4 pick a preset; any other value, 0 or 5 for example, gets the 640x480 fallback.
// Quality 3 sends "1280x720", "15" and "2500". The result is always ZENTO_OK, and the preset is
// not remembered, so ReapplySettings does not restore it.
int Room::SetVideoQuality(int quality) {
    REQUIRE_SIGNED_IN("SetVideoQuality error sdk has't init yet!!!!");
    struct Preset {
        const char* resolution;
        const char* fps;
        const char* bitrate;
    };
    static constexpr Preset kPresets[] = {{"320x180", "8", "375"},
                                          {"640x360", "10", "725"},
                                          {"1280x720", "15", "2500"},
                                          {"1920x1080", "15", "4000"}};
    static constexpr Preset kOther = {"640x480", "15", "1000"};
    const Preset& preset = quality >= 1 && quality <= 4 ? kPresets[quality - 1] : kOther;
    WithEngine([&](ZentoRTCEngine& media) {
        media.SetParameter(1, preset.resolution);
        media.SetParameter(2, preset.fps);
        media.SetParameter(3, preset.bitrate);
    });
    return ZENTO_OK;
}

// The whole option, exclude list included, is remembered after the engine accepts it, though the
// exclude list is not sent to the engine.
int Room::SetCameraDevice(const VideoOption& option) {
    REQUIRE_SIGNED_IN("SetCameraDevice error sdk has't init yet!!!!");
    const bool switching = Switching(2);
    ZLOG(logger, LOG_DEBUG, "%sCameraDevice devinfo %s", switching ? "Switch" : "Set", option.ToString().c_str());
    const auto engineOption = ToEngineOption(option, false);
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SetVideoSource(engineOption, switching); });
    if (!accepted) return ZENTO_ERR_NOT_ALLOWED;
    std::lock_guard lock(stateLock);
    cameraOptions = option;
    return ZENTO_OK;
}

// The local user is always allowed; any other user must be listed in the meeting. The display is
// stored under user id plus source name, for example user "u1" with the camera gives "u1camera",
// and a later call for the same pair replaces it.
int Room::SetVideoDisPlay(const VideoDisplay& display) {
    REQUIRE_SIGNED_IN("SetVideoDisPlay error sdk has't init yet!!!!");
    {
        std::lock_guard lock(stateLock);
        const bool own = display.userId == profile->m_userId;
        if (!own && (display.userId.empty() || !info->ContainsUser(display.userId))) {
            ZLOG(logger, LOG_ERROR, "SetVideoDisPlay user %s not in conference error", display.userId.c_str());
            return ZENTO_ERR_NOT_ALLOWED;
        }
    }
    ZLOG(logger, LOG_DEBUG, "SetVideoDisPlay user : %s's %d(0:Camera;1:CameraPreview;2:ScreenShare) stream displayView: %p",
         display.userId.c_str(), static_cast<int>(display.sourceType), display.view);
    const char* source = SourceText(display.sourceType);
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SetDisplayView(display.view, display.userId.c_str(), source); });
    if (!accepted) return ZENTO_ERR_NOT_ALLOWED;
    std::lock_guard lock(stateLock);
    displays[display.userId + source] = display;
    return ZENTO_OK;
}

// Preview state is not remembered, so a reconnect does not restart it.
int Room::StartPreview() {
    REQUIRE_SIGNED_IN("StartPreview error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "StartPreview");
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.StartPreview(); });
    return accepted ? ZENTO_OK : ZENTO_ERR_NOT_ALLOWED;
}

int Room::StopPreview() {
    REQUIRE_SIGNED_IN("StopPreview error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "StopPreview");
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.StopPreview(); });
    return accepted ? ZENTO_OK : ZENTO_ERR_NOT_ALLOWED;
}

// Refused only while in the room. The engine gets the host's value plus one (0 becomes 1), and the
// host's own value is stored, so ReapplySettings goes through the same shift.
int Room::SetRemoteDefaultVideoStreamType(int streamType) {
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "SetRemoteDefaultVideoStreamType to %d error sdk has't init yet!!!!", streamType);
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    if (CurrentState() == ROOM_STATE_IN_ROOM) {
        ZLOG(logger, LOG_ERROR, "SetRemoteDefaultVideoStreamType error current conference has already started!!!");
        return ZENTO_ERR_CONFERENCE_RUNNING;
    }
    ZLOG(logger, LOG_DEBUG, "Set remote default video streamType to %d", streamType);
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SetDefaultRemoteStreamType(streamType + 1); });
    if (!accepted) return ZENTO_ERR_NOT_ALLOWED;
    std::lock_guard lock(stateLock);
    defaultStreamType = streamType;
    return ZENTO_OK;
}

int Room::EnableDualStreamMode(bool enable) {
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "%s dual stream mode error sdk has't init yet!!!!", OnOff(enable));
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    ZLOG(logger, LOG_DEBUG, "%s dual stream mode", OnOff(enable));
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.EnableDualStream(enable); });
    if (!accepted) return ZENTO_ERR_NOT_ALLOWED;
    std::lock_guard lock(stateLock);
    dualStream = enable;
    return ZENTO_OK;
}

// The engine's 0 means success and 1 means not initialized; anything else is refused. The initial
// -1 makes a missing engine report ZENTO_ERR_NOT_ALLOWED rather than not initialized.
int Room::EnableAINSMode(bool enable) {
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "EnableAINSMode param(enabled:%d) error sdk has't init yet!!!!", enable);
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    ZLOG(logger, LOG_DEBUG, "%s ai noise suppression", OnOff(enable));
    int result = -1;
    WithEngine([&](ZentoRTCEngine& media) { result = media.EnableAINS(enable); });
    if (result == 1) return ZENTO_ERR_NOT_INITIALIZED;
    if (result != 0) return ZENTO_ERR_NOT_ALLOWED;
    std::lock_guard lock(stateLock);
    noiseSuppression = enable;
    return ZENTO_OK;
}

// The mode is passed to the engine unchecked and remembered once accepted.
int Room::SetScreenShareSceneMode(int mode) {
    REQUIRE_SIGNED_IN("SetScreenShareSceneMode error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "SetScreenShareSceneMode mode(1:flu;2:qua) %d", mode);
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SetShareSceneMode(mode); });
    if (!accepted) return ZENTO_ERR_NOT_ALLOWED;
    std::lock_guard lock(stateLock);
    sceneMode = mode;
    return ZENTO_OK;
}

// Not remembered, so a reconnect does not restore volume indication.
int Room::EnableAudioVolumeIndication(bool enable, int cycleMs) {
    REQUIRE_SIGNED_IN("EnableAudioVolumeIndication error sdk has't init yet!!!!");
    ZLOG(logger, LOG_DEBUG, "EnableAudioVolumeIndication %s  cycleTime %d ms", OnOff(enable), cycleMs);
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.EnableVolumeIndication(enable, cycleMs); });
    return accepted ? ZENTO_OK : ZENTO_ERR_NOT_ALLOWED;
}

// Under one lock, checks that the room is in session, the user is listed (an empty id counts as
// not a member) and the chosen source is being published. Camera preview and unknown source types
// are refused. The engine is then asked for the snapshot with no lock held.
int Room::TakeSnapshot(const std::string& userId, int sourceType, const std::string& path) {
    REQUIRE_SIGNED_IN("TakeSnapshot error sdk has't init yet!!!!");
    {
        std::lock_guard lock(stateLock);
        if (info->m_conferenceState != ROOM_STATE_IN_ROOM) {
            ZLOG(logger, LOG_ERROR, "TakeSnapshot error current conference not started!!!");
            return ZENTO_ERR_CONFERENCE_NOT_STARTED;
        }
        const ZentoConferenceEngineUser* user = userId.empty() ? nullptr : info->GetUser(userId);
        if (!user) {
            ZLOG(logger, LOG_ERROR, "TakeSnapshot error user %s not in conference", userId.c_str());
            return ZENTO_ERR_NOT_MEMBER;
        }
        if (sourceType == VIDEO_SOURCE_CAMERA) {
            if (user->m_cameraState == MEDIA_NOT_PUBLISHING) {
                ZLOG(logger, LOG_ERROR, "TakeSnapshot error, User %s hadn't publish camera stream!!!!!", userId.c_str());
                return ZENTO_ERR_NOT_ALLOWED;
            }
        } else if (sourceType == VIDEO_SOURCE_SCREEN_SHARE) {
            if (user->m_screenShareState == SHARE_NOT_SHARING) {
                ZLOG(logger, LOG_ERROR, "TakeSnapshot error, User %s hadn't publish share stream!!!!!", userId.c_str());
                return ZENTO_ERR_NOT_ALLOWED;
            }
        } else {
            ZLOG(logger, LOG_ERROR, "TakeSnapshot error, unsupported src type camera_preview!!!!!");
            return ZENTO_ERR_NOT_ALLOWED;
        }
    }
    bool accepted = false;
    const char* source = sourceType == VIDEO_SOURCE_SCREEN_SHARE ? "share" : "camera";
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.TakeSnapshot(userId.c_str(), source, path.c_str()); });
    return accepted ? ZENTO_OK : ZENTO_ERR_NOT_ALLOWED;
}

}  // namespace Zento::ConferenceEngine
