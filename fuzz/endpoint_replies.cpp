// Each endpoint's reading of a reply: the envelope as the REST client parses it, then the members
// sign-in, room lookup and the translation push lookup take from its "data".
#include <string>

#include <nlohmann/json.hpp>

#include "engine/http/EndpointReplies.h"
#include "engine/http/HttpAPI.h"
#include "fuzz/FuzzTarget.h"

using namespace Zento::ConferenceEngine;

namespace {

bool IsTextMember(const nlohmann::json& object, const char* name) {
    return object.is_object() && object.contains(name) && object.at(name).is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HttpAPI api(nullptr, {}, {});
    HttpResult result;
    api.ParseJsonResult(std::string(reinterpret_cast<const char*>(data), size), &result);
    const nlohmann::json& reply = result.data;

    const std::string session = ReadSignInReply(reply);
    FUZZ_CHECK(session.empty() || IsTextMember(reply, "ss"));

    const RoomInfo room = ReadRoomReply(reply);
    if (!reply.is_object()) FUZZ_CHECK(room.meetingId.empty() && room.roomServer.empty() && room.lps.empty());
    if (!room.roomServer.empty()) {
        const nlohmann::json& server = reply.at("roomServer");
        FUZZ_CHECK(room.roomServer == "wss://" + server.at("host").get<std::string>() + ":" +
                                          server.at("wssPort").get<std::string>());
    }

    std::string addr = "unchanged";
    const bool found = ReadTranslateAddressReply(reply, addr);
    FUZZ_CHECK(found == IsTextMember(reply, "addr"));
    FUZZ_CHECK(found || addr == "unchanged");
    return 0;
}
