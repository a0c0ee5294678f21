// Value classes and plain records that travel across the engine interface.
// Field order and widths are part of the interface; hosts are built with the same compiler.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZentoExport.h"

namespace Zento::ConferenceEngine {

// First argument of every room event.
struct ConfRoom {
    std::string m_roomId;    // room id given to JoinRoom; empty before the first join
    std::string m_localUid;  // local user id given to Init
};

// 0 a remote camera, 1 the local camera preview, 2 a screen share.
// Texts: "(0:Camera;1:CameraPreview;2:ScreenShare)".
enum VideoSourceType : int32_t {
    VIDEO_SOURCE_CAMERA = 0,
    VIDEO_SOURCE_CAMERA_PREVIEW = 1,
    VIDEO_SOURCE_SCREEN_SHARE = 2,
};

// Capture and share options. devId and devType are always set by the caller.
class ZENTO_CONF_API VideoOption {
public:
    VideoOption();
    VideoOption(const VideoOption& other);
    VideoOption& operator=(const VideoOption& other);
    ~VideoOption();

    // "devType(camera:1;screen:2;window:3):1 devId: 0 x:0 y:0 width:0 height:0 resolution:480p ..."
    std::string ToString() const;

    uint32_t devId;   // camera index, screen id or window handle
    uint16_t devType; // 1 camera, 2 screen, 3 window
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    alignas(4) uint16_t resolution;  // vertical lines: 480 means 480p
    alignas(4) uint16_t fps;
    alignas(4) uint16_t bitrate;     // kbit/s
    std::vector<uint32_t> excludeWindowList;  // windows left out of a screen share
};

// One decoded I420 frame (width * height * 3 / 2 bytes); lives for the duration of the event.
class ZENTO_CONF_API Frame {
public:
    Frame(uint16_t width, uint16_t height, const VideoSourceType& sourceType);
    ~Frame();
    // The frame owns its pixel buffer, so it is not copied.
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    uint16_t width;
    uint16_t height;
    VideoSourceType sourceType;
    uint8_t* data;  // owned, released with delete[]
};

// Capture and playback devices of the media engine.
struct AudioDeviceInfo {
    int32_t id = 0;            // the media engine's device index
    char guid[256] = {};       // NUL-terminated, at most 255 characters
    char name[256] = {};
    bool isSystemDefault = false;
    int32_t type = 0;          // 1 capture, 2 playback
};

struct CameraDeviceInfo {
    int32_t id = 0;
    char guid[256] = {};       // the device's unique id
    char name[256] = {};
};

struct ScreenShareDeviceInfo {
    uint32_t id = 0;           // screen id or window handle
    int32_t type = 0;          // 1 screen, 2 application window
    char name[256] = {};
    uint16_t thumbnailWidth = 0;
    uint16_t thumbnailHeight = 0;
    uint8_t* thumbnailData = nullptr;  // may be null
    uint32_t thumbnailDataLength = 0;
};

// Where the media engine draws one member's video.
struct VideoDisplay {
    void* view = nullptr;      // opaque window handle
    std::string userId;
    VideoSourceType sourceType = VIDEO_SOURCE_CAMERA;
};

// Media restored after a reconnect; the other bits are ignored.
struct ResumedMediaType {
    uint8_t audio : 1;
    uint8_t video : 1;       // camera
    uint8_t videoShare : 1;
    uint8_t reserved : 5;
};

// One entry of OnAudioVolumeIndication.
struct AudioVolumeInfo {
    std::string userId;
    int32_t volume = 0;
};

}  // namespace Zento::ConferenceEngine

// Transport statistics of the local user.
class ZENTO_CONF_API ZentoConferenceEngineRTCStats {
public:
    ZentoConferenceEngineRTCStats();

    // "m_nTxBitrate: 0kbps m_nRxBitrate: 0kbps m_nTxPacketLossRate: 0% ..."
    std::string ToString() const;

    uint16_t m_nTxBitrate;         // kbit/s
    uint16_t m_nRxBitrate;         // kbit/s
    uint16_t m_nTxPacketLossRate;  // percent
    uint16_t m_nRxPacketLossRate;  // percent
    uint16_t m_nNetDelay;          // ms
};

// One attendee. The three texts are owned copies.
class ZENTO_CONF_API ZentoConferenceEngineUser {
public:
    ZentoConferenceEngineUser();
    ZentoConferenceEngineUser(const std::string& userId, const std::string& userName);
    ZentoConferenceEngineUser(const std::string& userId, const std::string& userName, const std::string& extInfo);
    ZentoConferenceEngineUser(const ZentoConferenceEngineUser& other);
    ZentoConferenceEngineUser& operator=(const ZentoConferenceEngineUser& other);
    ~ZentoConferenceEngineUser();

    char* m_pUserName;
    char* m_pUserId;
    char* m_pExtInfo;
    uint8_t m_micState;          // always 0
    uint8_t m_audioState;        // MemberMediaState, default 4
    uint8_t m_cameraState;       // MemberMediaState, default 4
    uint8_t m_screenShareState;  // MemberShareState, default 2
};

// Room information and the attendee table. Only the attendee table is guarded by the lock;
// the state bytes and the room id are plain fields.
class ZENTO_CONF_API ZentoConferenceEngineInfo {
public:
    using AttendeeMap = std::map<std::string, ZentoConferenceEngineUser*>;

    ZentoConferenceEngineInfo();
    ZentoConferenceEngineInfo(const ZentoConferenceEngineInfo& other);
    ZentoConferenceEngineInfo& operator=(const ZentoConferenceEngineInfo& other);
    ~ZentoConferenceEngineInfo();

    // Restores the state defaults, forgets the room id and deletes every attendee.
    void Clear();
    // False for an empty id.
    bool ContainsUser(const std::string& userId) const;
    // The stored attendee itself (owned by the table), or null.
    ZentoConferenceEngineUser* GetUser(const std::string& userId) const;
    // Takes ownership of user, deleting the attendee it replaces.
    void SetUser(const std::string& userId, ZentoConferenceEngineUser* user);
    // Deletes the attendee if present; true in every case.
    bool RemoveUser(const std::string& userId);
    unsigned UserCount() const;
    // Stores a new deep copy of every attendee in out under the same id; out's owner frees them.
    void CopyAttendeesMap(AttendeeMap& out) const;
    // Copies of all attendees in ascending byte order of user id, taken as one snapshot.
    std::vector<ZentoConferenceEngineUser> GetRoomAttendees() const;

    uint8_t m_conferenceState;  // RoomState, default 1
    uint8_t m_audioState;       // RoomFlag, default 2
    uint8_t m_videoState;       // RoomFlag, default 2
    uint8_t m_shareState;       // RoomFlag, default 1
    uint8_t m_mediaFailure;     // set once a media transport interruption has been reported
    std::string m_roomId;

private:
    AttendeeMap m_attendees;
    std::unique_ptr<std::recursive_mutex> m_lock;
};
