/*
 * Parses and builds the room server's texts: the server URL, MQTT topic names under
 * zrtc/<meeting>/, and JSON presence and control payloads. Every parser returns nullopt on input
 * it does not accept. JSON is parsed with exceptions off, so malformed payloads do not throw, and
 * missing or wrongly typed fields read as empty or false.
 */
#include "rtc_standin/RoomProtocol.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>
#include <vector>

namespace Zento::RTCStandIn {
namespace {

using nlohmann::json;

// A missing or non-string field reads as empty.
std::string Text(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Anything but a boolean true reads as false.
bool Flag(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// With exceptions off, bad JSON yields a discarded value, so bad payloads and non-objects both
// give nullopt.
std::optional<json> ParseObject(std::string_view payload) {
    json value = json::parse(payload, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<RoomServerAddress> ParseRoomServerUrl(const std::string& url) {
    RoomServerAddress address;
    std::string rest;
    // Only these three schemes are recognised; mqtts and wss mean TLS.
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

std::optional<TopicParts> SplitTopic(const std::string& meeting, std::string_view topic) {
    const std::string prefix = "zrtc/" + meeting + "/";
    if (topic.substr(0, prefix.size()) != prefix) return std::nullopt;
    topic.remove_prefix(prefix.size());
    std::vector<std::string> levels;
    size_t start = 0;
    // Splits at every slash and keeps empty levels, so a trailing slash adds an empty level that
    // the count checks below reject.
    while (true) {
        const size_t slash = topic.find('/', start);
        levels.emplace_back(topic.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    TopicParts parts;
    parts.section = levels[0];
    if ((parts.section == "control" || parts.section == "sfu") && levels.size() == 1) return parts;
    if (parts.section == "members" && levels.size() == 2) {
        parts.userId = levels[1];
        return parts;
    }
    // Example: zrtc/m1/media/u1/echo/c1 → section media, userId u1, clientId c1.
    if (parts.section == "media" && levels.size() == 4 && levels[2] == "echo") {
        parts.userId = levels[1];
        parts.clientId = levels[3];
        return parts;
    }
    return std::nullopt;
}

// Invalid UTF-8 in the strings is replaced instead of making dump throw.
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
    // A presence must name both userId and clientId.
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
        // A kick without a userId is rejected, like any unknown op.
        if (!message.userId.empty()) return message;
    }
    return std::nullopt;
}

}  // namespace Zento::RTCStandIn
