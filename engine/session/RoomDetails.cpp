/*
 * Turns the text of a room-details reply into a RoomDetails. The text is parsed without
 * exceptions, then the three room states are read, then the id, name and states of each object
 * member. The two helpers turn a missing or mistyped member into an absent state or empty text, so
 * a partial reply still yields a record.
 */
#include "engine/session/RoomDetails.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace Zento::ConferenceEngine {
namespace {

// A decimal text member; absent when missing, not a string or not a number.
std::optional<int> ReadDecimal(const nlohmann::json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    const std::string& text = member->get_ref<const std::string&>();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must form one int. "12a" stops early, "99999999999" reports out of range, and
    // empty text has no digits, so all three are absent. "-3" reads as -3.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A missing or non-string member gives empty text, so a member entry without "userId" is still
// kept, with an empty id.
std::string TextMember(const nlohmann::json& object, const char* name) {
    const auto member = object.find(name);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace

std::optional<RoomDetails> ReadRoomDetails(const std::string& text) {
    // With exceptions off, malformed text parses to a discarded value. The is_object check rejects
    // that value, so bad input returns null instead of throwing.
    const nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
    if (!data.is_object()) return std::nullopt;
    RoomDetails details;
    details.audioState = ReadDecimal(data, "audioState");
    details.videoState = ReadDecimal(data, "videoState");
    details.shareState = ReadDecimal(data, "shareState");
    const auto members = data.find("members");
    // A reply without a members array still returns the room states, with an empty member list.
    if (members == data.end() || !members->is_array()) return details;
    for (const auto& member : *members) {
        if (!member.is_object()) continue;
        details.members.push_back({TextMember(member, "userId"), TextMember(member, "userName"),
                                   ReadDecimal(member, "audioState"), ReadDecimal(member, "videoState"),
                                   ReadDecimal(member, "shareState")});
    }
    return details;
}

}  // namespace Zento::ConferenceEngine
