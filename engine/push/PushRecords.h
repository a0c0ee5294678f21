// The two things the push service sends to a room, read from the "data" of a push message:
// a Notification (a server event about members or the room) and a Message (a participant's text).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logging/Logger.h"

namespace Zento::LPSClient {

// One member's network quality from a "networkQuality" event.
struct UserQuality {
    std::string uid;
    uint8_t tx = 0;
    uint8_t rx = 0;
};

// Kinds of notification, as delivered in Notification::type.
enum NotificationKind : int32_t {
    kAudioMute = 1,
    kAudioUnMute = 2,
    kAudioBeMute = 3,
    kAudioBeUnMute = 4,
    kVideoMute = 5,
    kVideoUnMute = 6,
    kVideoBeMute = 7,
    kVideoBeUnMute = 8,
    kKickOut = 9,
    kRoomMute = 10,
    kRoomUnMute = 11,
    kRoomClose = 12,
    kNetworkQuality = 13,
};

class Notification {
public:
    // data is the "data" object of an "EVENT" message.
    Notification(nlohmann::json data, std::shared_ptr<Logger> logger);

    // Fills the members from data; true when the event is one this client understands and its
    // contents read correctly.
    bool ParseNotification();

    int32_t type = 0;
    std::string roomId;
    std::string operatorUid;  // "opt": who did it
    std::string beOptedUid;   // "uid": to whom
    bool valid = false;
    bool roomLevel = false;   // the whole room is concerned (kinds 10, 11, 12)
    std::vector<UserQuality> users;
    int32_t status = 0;
    nlohmann::json data;
    std::string description;
    std::shared_ptr<Logger> logger;

private:
    bool ParseUsers();
};

// A custom text sent by another participant.
struct Message {
    Message(const nlohmann::json& dataValue, std::string source, std::string target);

    std::string text;
    nlohmann::json data;
    std::string content;  // the copy handed to the application
    std::string src;
    std::string dst;
};

// Helpers for the message fields; exposed for the tests.
// An integer text with optional leading blanks and sign; what follows the digits is ignored. No
// digits reads as 0; values beyond the 32-bit range are clamped to it.
int32_t ParseStatusText(std::string_view text);
// A quality figure: signed, unsigned, floating (truncated toward zero) or boolean, taken modulo
// 2^32 and kept in 8 bits; a float beyond the 64-bit range reads as 0. False for other JSON types.
bool ReadQualityNumber(const nlohmann::json& value, uint8_t& out);

}  // namespace Zento::LPSClient
