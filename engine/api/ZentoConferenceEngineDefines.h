// Result codes and the enumerations that cross the engine interface as plain integers.
#pragma once

namespace Zento::ConferenceEngine {

// Every int operation of the engine returns one of these; 0 is success.
enum ResultCode : int {
    ZENTO_OK = 0,
    ZENTO_ERR_NOT_ALLOWED = 1,            // not allowed in the current state, or a general service failure
    ZENTO_ERR_NO_NETWORK = 2,
    ZENTO_ERR_INVALID_ARGUMENT = 3,
    ZENTO_ERR_NOT_INITIALIZED = 4,        // Init has not completed
    ZENTO_ERR_CONFERENCE_NOT_STARTED = 5, // room state is not 3
    ZENTO_ERR_CONFERENCE_RUNNING = 6,     // room state is neither 1 nor 5
    ZENTO_ERR_NOT_MEMBER = 7,
    ZENTO_ERR_MEDIA_JOIN_REFUSED = 9,
    ZENTO_ERR_AUDIO_SUBSCRIBE = 16,       // audio (un)subscription refused
    ZENTO_ERR_CAMERA_SUBSCRIBE = 17,
    ZENTO_ERR_SHARE_SUBSCRIBE = 18,
    ZENTO_ERR_CAMERA_UNSUBSCRIBE = 20,
    ZENTO_ERR_SHARE_UNSUBSCRIBE = 21,
    ZENTO_ERR_MEETING_NOT_EXIST = 22,
};

// Device errors of the media engine (101-105, 107, 108) are passed through unchanged.
constexpr bool IsMediaDeviceError(int code) {
    return (code >= 101 && code <= 105) || code == 107 || code == 108;
}

// m_conferenceState and OnRoomStateChange. 5, 6 and 7 are event values only.
enum RoomState : int {
    ROOM_STATE_IDLE = 1,
    ROOM_STATE_JOINING = 2,
    ROOM_STATE_IN_ROOM = 3,
    ROOM_STATE_RECONNECTING = 4,
    ROOM_STATE_CLOSED = 5,
    ROOM_STATE_MUTED = 6,
    ROOM_STATE_UNMUTED = 7,
};

// Room-wide audio, video and share flags of ZentoConferenceEngineInfo.
enum RoomFlag : int { ROOM_FLAG_SET = 1, ROOM_FLAG_CLEAR = 2 };

// A member's m_audioState and m_cameraState.
enum MemberMediaState : int {
    MEDIA_PUBLISHING = 1,
    MEDIA_MUTED_BY_SELF = 2,
    MEDIA_MUTED_BY_OTHER = 3,
    MEDIA_NOT_PUBLISHING = 4,
};

// A member's m_screenShareState.
enum MemberShareState : int { SHARE_SHARING = 1, SHARE_NOT_SHARING = 2 };

// OnRoomMemberStateChange.
enum MemberEvent : int {
    MEMBER_JOINED = 1,
    MEMBER_LEFT = 2,
    PUBLISH_AUDIO = 3,
    PUBLISH_VIDEO_CAMERA = 4,
    PUBLISH_VIDEO_SHARE = 5,
    UNPUBLISH_AUDIO = 6,
    UNPUBLISH_VIDEO_CAMERA = 7,
    UNPUBLISH_VIDEO_SHARE = 8,
    AUDIO_MUTE = 9,          // "audioMute"
    AUDIO_UNMUTE = 10,       // "audioUnMute"
    AUDIO_BE_MUTE = 11,      // "audioBeMute"
    AUDIO_BE_UNMUTE = 12,    // "audioBeUnMute"
    VIDEO_MUTE = 13,         // "videoMute"
    VIDEO_UNMUTE = 14,       // "videoUnMute"
    VIDEO_BE_MUTE = 15,      // "videoBeMute"
    VIDEO_BE_UNMUTE = 16,    // "videoBeUnMute"
    MEMBER_KICKED_OUT = 17,
    MEMBER_LOGGED_IN_ELSEWHERE = 18,
};

// OnAudioDeviceStateChange and OnVideoDeviceStateChange.
enum DeviceState : int { DEVICE_PLUGGED_IN = 1, DEVICE_UNPLUGGED = 2 };

enum AudioDeviceType : int { AUDIO_DEVICE_UNKNOWN = 0, AUDIO_DEVICE_CAPTURE = 1, AUDIO_DEVICE_PLAYBACK = 2 };

// SetRemoteDefaultVideoStreamType and SetRemoteVideoStreamType.
enum RemoteVideoStreamType : int { REMOTE_STREAM_LOW = 0, REMOTE_STREAM_HIGH = 1 };

// SetVideoQuality.
enum VideoQuality : int { VIDEO_QUALITY_FLUENT = 1, VIDEO_QUALITY_SD = 2, VIDEO_QUALITY_HD = 3, VIDEO_QUALITY_FHD = 4 };

// SetScreenShareSceneMode.
enum ScreenShareSceneMode : int { SCENE_MODE_FLUENCY = 1, SCENE_MODE_QUALITY = 2 };

// VideoOption::devType.
enum VideoDeviceType : int { VIDEO_DEVICE_CAMERA = 1, VIDEO_DEVICE_SCREEN = 2, VIDEO_DEVICE_WINDOW = 3 };

// The video kind of OnVideoStateChanged.
enum VideoKind : int { VIDEO_KIND_CAMERA = 1, VIDEO_KIND_SHARE = 2 };

// ScreenShareDeviceInfo::type.
enum ScreenShareSourceType : int { SHARE_SOURCE_SCREEN = 1, SHARE_SOURCE_WINDOW = 2 };

}  // namespace Zento::ConferenceEngine
