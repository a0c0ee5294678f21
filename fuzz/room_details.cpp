// The room-details reply as the room reads it: room flags and the member list, whatever the text.
#include <string>

#include <nlohmann/json.hpp>

#include "engine/session/RoomDetails.h"
#include "fuzz/FuzzTarget.h"

using Zento::ConferenceEngine::ReadRoomDetails;
using Zento::ConferenceEngine::RoomDetails;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<RoomDetails> details = ReadRoomDetails(text);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    FUZZ_CHECK(details.has_value() == parsed.is_object());
    if (!details) return 0;
    const auto members = parsed.find("members");
    const size_t listed = members != parsed.end() && members->is_array() ? members->size() : 0;
    FUZZ_CHECK(details->members.size() <= listed);
    return 0;
}
