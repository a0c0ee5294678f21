/*
 * Reads the "data" objects of sign-in, room-lookup and translation-address replies through two
 * helpers: Text yields a string member or an empty text, and HasText tells a present string member
 * from a missing or non-string one.
 */
#include "engine/http/EndpointReplies.h"

namespace Zento::ConferenceEngine {
namespace {

// A string member of data, or empty.
std::string Text(const nlohmann::json& data, const char* name) {
    // Arrays, numbers and null are turned away before any lookup, so they read as empty.
    if (!data.is_object()) return {};
    const auto member = data.find(name);
    return member != data.end() && member->is_string() ? member->get<std::string>() : std::string();
}

bool HasText(const nlohmann::json& data, const char* name) {
    if (!data.is_object()) return false;
    const auto member = data.find(name);
    return member != data.end() && member->is_string();
}

}  // namespace

std::string ReadSignInReply(const nlohmann::json& data) { return Text(data, "ss"); }

RoomInfo ReadRoomReply(const nlohmann::json& data) {
    RoomInfo room;
    room.meetingId = Text(data, "meetingId");
    // The meeting id is taken first, so a reply whose "roomServer" is missing or not an object
    // still keeps it.
    if (!data.is_object()) return room;
    const auto server = data.find("roomServer");
    if (server == data.end() || !server->is_object()) return room;
    if (HasText(*server, "host") && HasText(*server, "wssPort")) {
        room.roomServer = "wss://" + Text(*server, "host") + ":" + Text(*server, "wssPort");
    }
    // The push address is read even when the host or the port is missing.
    room.lps = Text(*server, "lps");
    return room;
}

bool ReadTranslateAddressReply(const nlohmann::json& data, std::string& addr) {
    if (!HasText(data, "addr")) return false;
    addr = Text(data, "addr");
    return true;
}

}  // namespace Zento::ConferenceEngine
