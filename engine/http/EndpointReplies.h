// What the meeting-service endpoints read from the "data" object of their replies. Each reader
// takes whatever the service sent (any JSON value) and keeps only members of the expected type.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "engine/session/RoomInfo.h"

namespace Zento::ConferenceEngine {

// Sign-in: the session text "ss"; empty without one.
std::string ReadSignInReply(const nlohmann::json& data);
// Room lookup: "meetingId", the room server "wss://" host ":" port when "roomServer" holds both
// "host" and "wssPort" as texts, and its push address "lps".
RoomInfo ReadRoomReply(const nlohmann::json& data);
// Translation push address: true, with addr set, when the reply holds "addr" as a text.
bool ReadTranslateAddressReply(const nlohmann::json& data, std::string& addr);

}  // namespace Zento::ConferenceEngine
