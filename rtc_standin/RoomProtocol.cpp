#include "rtc_standin/RoomProtocol.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>
#include <vector>

namespace Zento::RTCStandIn {
namespace {

using nlohmann::json;

std::string Text(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Flag(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<json> ParseObject(std::string_view payload) {
    json value = json::parse(payload, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

void PutU16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

uint32_t GetU32(const uint8_t* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

}  // namespace

std::optional<RoomServerAddress> ParseRoomServerUrl(const std::string& url) {
    RoomServerAddress address;
    std::string rest;
    for (const auto& [scheme, tls] : {std::pair{"mqtts://", true}, {"wss://", true}, {"mqtt://", false}}) {
        if (url.rfind(scheme, 0) == 0) {
            rest = url.substr(std::strlen(scheme));
            address.tls = tls;
            break;
        }
    }
    if (rest.empty()) return std::nullopt;
    if (const auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    address.host = rest.substr(0, colon);
    const std::string_view port = std::string_view(rest).substr(colon + 1);
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (error != std::errc() || end != port.data() + port.size() || address.port <= 0 || address.port > 65535) {
        return std::nullopt;
    }
    return address;
}

const char* KindText(VideoKind kind) { return kind == VideoKind::Camera ? "camera" : "share"; }
const char* QualityText(StreamQuality quality) { return quality == StreamQuality::High ? "high" : "low"; }

std::string Topics::Media(const std::string& userId, VideoKind kind, StreamQuality quality) const {
    return "zrtc/" + meeting + "/media/" + userId + "/" + KindText(kind) + "/" + QualityText(quality);
}

std::optional<TopicParts> SplitTopic(const std::string& meeting, std::string_view topic) {
    const std::string prefix = "zrtc/" + meeting + "/";
    if (topic.substr(0, prefix.size()) != prefix) return std::nullopt;
    topic.remove_prefix(prefix.size());
    std::vector<std::string> levels;
    size_t start = 0;
    while (true) {
        const size_t slash = topic.find('/', start);
        levels.emplace_back(topic.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    TopicParts parts;
    parts.section = levels[0];
    if ((parts.section == "control" || parts.section == "sfu") && levels.size() == 1) return parts;
    if ((parts.section == "members" || parts.section == "audio") && levels.size() == 2) {
        parts.userId = levels[1];
        return parts;
    }
    if (parts.section == "media" && levels.size() == 4) {
        parts.userId = levels[1];
        parts.kind = levels[2];
        parts.quality = levels[3];
        return parts;
    }
    return std::nullopt;
}

std::string EncodePresence(const Presence& p) {
    return json{{"userId", p.userId},   {"userName", p.userName}, {"extInfo", p.extInfo}, {"clientId", p.clientId},
                {"audio", p.audio},     {"camera", p.camera},     {"share", p.share},     {"dual", p.dual}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Presence> DecodePresence(std::string_view payload) {
    const auto object = ParseObject(payload);
    if (!object) return std::nullopt;
    Presence p;
    p.userId = Text(*object, "userId");
    p.userName = Text(*object, "userName");
    p.extInfo = Text(*object, "extInfo");
    p.clientId = Text(*object, "clientId");
    p.audio = Flag(*object, "audio");
    p.camera = Flag(*object, "camera");
    p.share = Flag(*object, "share");
    p.dual = Flag(*object, "dual");
    if (p.userId.empty() || p.clientId.empty()) return std::nullopt;
    return p;
}

std::optional<ControlMessage> DecodeControl(std::string_view payload) {
    const auto object = ParseObject(payload);
    if (!object) return std::nullopt;
    const std::string op = Text(*object, "op");
    if (op == "close") return ControlMessage{ControlMessage::Op::Close, {}};
    if (op == "kick") {
        ControlMessage message{ControlMessage::Op::Kick, Text(*object, "userId")};
        if (!message.userId.empty()) return message;
    }
    return std::nullopt;
}

std::string EncodeAudioLevel(int level) { return json{{"level", level}}.dump(); }

std::optional<int> DecodeAudioLevel(std::string_view payload) {
    const auto object = ParseObject(payload);
    if (!object) return std::nullopt;
    const auto it = object->find("level");
    if (it == object->end() || !it->is_number_integer()) return std::nullopt;
    const int level = it->get<int>();
    if (level < 0 || level > 255) return std::nullopt;
    return level;
}

size_t I420Size(int width, int height) { return size_t(width) * size_t(height) * 3 / 2; }

void WriteFrameHeader(const FrameHeader& header, uint8_t* out) {
    std::memcpy(out, "ZRV1", 4);
    PutU16(out + 4, header.width);
    PutU16(out + 6, header.height);
    PutU32(out + 8, header.sequence);
    PutU32(out + 12, header.sendTimeMs);
}

std::optional<FrameHeader> ReadFrameHeader(const uint8_t* payload, size_t length) {
    if (payload == nullptr || length < kFrameHeaderSize || std::memcmp(payload, "ZRV1", 4) != 0) return std::nullopt;
    FrameHeader header{GetU16(payload + 4), GetU16(payload + 6), GetU32(payload + 8), GetU32(payload + 12)};
    if (header.width == 0 || header.height == 0 || header.width % 2 || header.height % 2) return std::nullopt;
    if (header.width > kMaxFrameSide || header.height > kMaxFrameSide) return std::nullopt;
    if (length != kFrameHeaderSize + I420Size(header.width, header.height)) return std::nullopt;
    return header;
}

}  // namespace Zento::RTCStandIn
