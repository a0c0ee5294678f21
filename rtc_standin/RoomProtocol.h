// The room server's wire formats as ROOM_PROTOCOL.md describes them: the address, the topics, the
// presence record and the video-frame header. Pure functions, shared by the engine and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Zento::RTCStandIn {

// Where the room server listens: mqtts:// or wss:// (both TLS), mqtt:// (plain, local tests).
struct RoomServerAddress {
    std::string host;
    int port = 0;
    bool tls = true;
};
std::optional<RoomServerAddress> ParseRoomServerUrl(const std::string& url);

enum class VideoKind { Camera, Share };
enum class StreamQuality { High, Low };

const char* KindText(VideoKind kind);
const char* QualityText(StreamQuality quality);

struct Topics {
    std::string meeting;

    std::string Member(const std::string& userId) const { return "zrtc/" + meeting + "/members/" + userId; }
    std::string AllMembers() const { return "zrtc/" + meeting + "/members/+"; }
    std::string Media(const std::string& userId, VideoKind kind, StreamQuality quality) const;
    std::string Audio(const std::string& userId) const { return "zrtc/" + meeting + "/audio/" + userId; }
    std::string AllAudio() const { return "zrtc/" + meeting + "/audio/+"; }
    std::string Control() const { return "zrtc/" + meeting + "/control"; }
    // Where the meeting's media goes: the SFU's address and room, retained, from the meeting service.
    std::string Sfu() const { return "zrtc/" + meeting + "/sfu"; }
    // Private to one client; under the member's media topics, where the member may publish anyway.
    std::string Echo(const std::string& userId, const std::string& clientId) const {
        return "zrtc/" + meeting + "/media/" + userId + "/echo/" + clientId;
    }
};

// The last topic level (the user id of member, media and audio topics) and the level before it.
struct TopicParts {
    std::string section;  // "members", "media", "audio", "control"
    std::string userId;
    std::string kind;     // media topics: "camera", "share" or "echo"
    std::string quality;  // media topics: "high" / "low"; the client id of an echo
};
std::optional<TopicParts> SplitTopic(const std::string& meeting, std::string_view topic);

struct Presence {
    std::string userId;
    std::string userName;
    std::string extInfo;
    std::string clientId;
    bool audio = false;
    bool camera = false;
    bool share = false;
    bool dual = false;  // the member also sends the low stream of its videos
};
std::string EncodePresence(const Presence& presence);
std::optional<Presence> DecodePresence(std::string_view payload);

// Control messages of the meeting service.
struct ControlMessage {
    enum class Op { Kick, Close } op = Op::Close;
    std::string userId;
};
std::optional<ControlMessage> DecodeControl(std::string_view payload);

std::string EncodeAudioLevel(int level);
std::optional<int> DecodeAudioLevel(std::string_view payload);

// Video frames: "ZRV1", u16 width, u16 height, u32 sequence, u32 send time (ms), then I420.
constexpr size_t kFrameHeaderSize = 16;
constexpr uint16_t kMaxFrameSide = 4096;  // larger frames are dropped unread
struct FrameHeader {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t sequence = 0;
    uint32_t sendTimeMs = 0;
};
size_t I420Size(int width, int height);
void WriteFrameHeader(const FrameHeader& header, uint8_t* out);
// The header of a complete frame message; nullopt for anything else (wrong magic, odd sizes, a
// payload whose length does not match).
std::optional<FrameHeader> ReadFrameHeader(const uint8_t* payload, size_t length);

}  // namespace Zento::RTCStandIn
