// RoomDetails: what the room-details reply of the meeting service says about the room and its
// members, read from the reply's "data" text. States are the service's decimal texts; a missing or
// unreadable one is absent.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Zento::ConferenceEngine {

struct RoomDetails {
    struct Member {
        std::string userId;
        std::string userName;
        std::optional<int> audioState;
        std::optional<int> videoState;
        std::optional<int> shareState;
    };
    std::optional<int> audioState;
    std::optional<int> videoState;
    std::optional<int> shareState;
    std::vector<Member> members;  // in reply order; entries that are not objects are skipped
};

// Null when text is not a JSON object.
std::optional<RoomDetails> ReadRoomDetails(const std::string& text);

}  // namespace Zento::ConferenceEngine
