// The room server's wire formats as ROOM_PROTOCOL.md describes them: the address, the topics, the
// presence record and the control messages. Pure functions, shared by the engine and its tests.
#pragma once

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

struct Topics {
    std::string meeting;

    std::string Member(const std::string& userId) const { return "zrtc/" + meeting + "/members/" + userId; }
    std::string AllMembers() const { return "zrtc/" + meeting + "/members/+"; }
    std::string Control() const { return "zrtc/" + meeting + "/control"; }
    // Where the meeting's media goes: the SFU's address and room, retained, from the meeting service.
    std::string Sfu() const { return "zrtc/" + meeting + "/sfu"; }
    // Private to one client, under the member's own media level.
    std::string Echo(const std::string& userId, const std::string& clientId) const {
        return "zrtc/" + meeting + "/media/" + userId + "/echo/" + clientId;
    }
};

// The levels of a topic of the meeting: "members/U", "control", "sfu" or "media/U/echo/<clientId>".
struct TopicParts {
    std::string section;  // "members", "media", "control", "sfu"
    std::string userId;   // members and echo topics
    std::string clientId;  // echo topics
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

}  // namespace Zento::RTCStandIn
