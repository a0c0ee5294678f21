// RoomInfo: what a room lookup returns; the join and reconnect steps copy it into the profile.
#pragma once

#include <string>

namespace Zento::ConferenceEngine {

struct RoomInfo {
    std::string meetingId;   // the service's meeting id of the room
    std::string roomServer;  // "wss://" host ":" port of the room server
    std::string lps;         // push service address, host ":" port
};

}  // namespace Zento::ConferenceEngine
