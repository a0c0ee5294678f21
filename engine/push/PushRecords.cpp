/*
 * Turns the "data" JSON of a push message into a Notification or a Message. ParseNotification
 * first copies the common string fields. It then maps the event name through EventCodes to a rule,
 * and derives the kind from that rule, the status and whether operator and target match, with the
 * kind's text from Description. A "networkQuality" event goes on to ParseUsers, which reads every
 * entry of "users" through ReadQualityNumber. ParseStatusText and ReadQualityNumber stand alone so
 * their corner cases can be tested directly.
 */
#include "engine/push/PushRecords.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "common/logging/Log.h"

namespace Zento::LPSClient {
namespace {

using Json = nlohmann::json;

// Event names and the rule each selects.
const std::unordered_map<std::string, int32_t>& EventCodes() {
    // Names match case-sensitively; a name not listed yields rule 0 and falls to the default
    // branch of ParseNotification.
    static const std::unordered_map<std::string, int32_t> codes = {
        {"MuteAudio", kAudioMute}, {"MuteVideo", kVideoMute}, {"KickOut", kKickOut},
        {"MuteRoom", kRoomMute},   {"CloseRoom", kRoomClose}, {"networkQuality", kNetworkQuality},
    };
    return codes;
}

const char* Description(int32_t kind) {
    // Indexed by kind, so the order must follow NotificationKind; index 0 is the empty text, and
    // any kind outside 0 to kNetworkQuality also gives "".
    static const char* const texts[] = {"",           "audioMute",     "audioUnMute", "audioBeMute", "audioBeUnMute",
                                        "videoMute",  "videoUnMute",   "videoBeMute", "videoBeUnMute",
                                        "kickout",    "roomMute",      "roomUnMute",  "roomClose",   "networkQuality"};
    return kind >= 0 && kind <= kNetworkQuality ? texts[kind] : "";
}

// Copies member key of object into out when it is a string.
void CopyString(const Json& object, const char* key, std::string& out) {
    // An absent or non-string member leaves out unchanged, so the earlier value or the empty
    // default remains.
    if (auto it = object.find(key); it != object.end() && it->is_string()) out = it->get<std::string>();
}

// error_handler_t::replace makes dump substitute invalid UTF-8 instead of throwing, so the debug
// line in ParseUsers cannot abort parsing.
std::string Compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

int32_t ParseStatusText(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t value = 0;
    // Clamping at 2^31 rather than INT32_MAX lets the negative side reach INT32_MIN:
    // "-99999999999" stops at 2147483648 and negates to -2147483648, while "+99999999999" is cut
    // to 2147483647 below. Holding value at the limit also keeps value * 10 far from int64
    // overflow however many digits follow.
    constexpr int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = std::min(value * 10 + (text[at] - '0'), limit);
    }
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

bool ReadQualityNumber(const Json& value, uint8_t& out) {
    uint32_t wide = 0;
    if (value.is_boolean()) {
        wide = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
        wide = static_cast<uint32_t>(value.get<uint64_t>());
    } else if (value.is_number_integer()) {
        wide = static_cast<uint32_t>(value.get<int64_t>());
    } else if (value.is_number_float()) {
        // Truncation goes toward zero, so 3.9 reads as 3 and -3.9 as -3.
        const double truncated = std::trunc(value.get<double>());
        // The bound keeps the cast to int64_t in range; NaN, infinities and larger magnitudes read
        // as 0.
        const bool fits = std::isfinite(truncated) && std::fabs(truncated) < 9.2e18;
        wide = fits ? static_cast<uint32_t>(static_cast<int64_t>(truncated)) : 0;
    } else {
        return false;
    }
    // Only the low 8 bits remain: 300 gives 44, and -1 (0xFFFFFFFF as uint32_t) gives 255.
    out = static_cast<uint8_t>(wide);
    return true;
}

Notification::Notification(Json dataValue, std::shared_ptr<Logger> loggerValue)
    : data(std::move(dataValue)), logger(std::move(loggerValue)) {}

bool Notification::ParseNotification() {
    // Non-object data takes the same error path as a missing or non-string "event".
    const auto event = data.is_object() ? data.find("event") : data.end();
    if (event == data.end() || !event->is_string()) {
        ZLOG(logger, LOG_ERROR, "ParseNotification error,msgdata format error dosn't contains data event");
        return false;
    }
    CopyString(data, "roomId", roomId);
    CopyString(data, "opt", operatorUid);
    CopyString(data, "uid", beOptedUid);
    // A numeric "status" is ignored and leaves status at 0, which the rules below read as the
    // un-mute case.
    if (auto it = data.find("status"); it != data.end() && it->is_string()) {
        status = ParseStatusText(it->get_ref<const std::string&>());
    }

    const auto& name = event->get_ref<const std::string&>();
    const auto code = EventCodes().find(name);
    const int32_t rule = code == EventCodes().end() ? 0 : code->second;
    switch (rule) {
        case kAudioMute:
        case kVideoMute:
            // MuteVideo (5) with status "-1", opt "b" and uid "a": status is non-zero, adding 0,
            // and the ids differ, adding 2, giving 7, videoBeMute. Status 0 with equal ids gives
            // 6. Missing "opt" and "uid" are both empty and so count as equal.
            type = rule + (status != 0 ? 0 : 1) + (operatorUid == beOptedUid ? 0 : 2);
            description = Description(type);
            return true;
        case kKickOut:
        case kRoomClose:
            type = rule;
            // KickOut concerns one member, so only CloseRoom sets roomLevel here.
            roomLevel = rule == kRoomClose;
            description = Description(type);
            return true;
        case kRoomMute:
            type = status != 0 ? kRoomMute : kRoomUnMute;
            roomLevel = true;
            description = Description(type);
            return true;
        case kNetworkQuality:
            type = kNetworkQuality;
            // The event name, not Description, supplies the text for this kind.
            description = name;
            return ParseUsers();
        default:
            ZLOG(logger, LOG_WARN, "Unsupport notification type,ignore!!!!");
            return false;
    }
}

bool Notification::ParseUsers() {
    const auto list = data.find("users");
    // A missing or non-array "users" fails without a log line.
    if (list == data.end() || !list->is_array()) return false;
    for (const auto& entry : *list) {
        ZLOG(logger, LOG_DEBUG, "current userQuality str %s", Compact(entry).c_str());
        std::string failure;
        UserQuality quality;
        if (!entry.is_object()) {
            failure = std::string("entry must be an object, but is ") + entry.type_name();
        } else {
            // Keys are checked in this order and the first failure ends the entry, so an entry
            // lacking both tx and uid reports only tx.
            for (const char* key : {"rx", "tx", "uid"}) {
                const auto it = entry.find(key);
                // The first letter selects both the expected type and the target: only "uid"
                // starts with 'u', only "rx" with 'r'.
                const bool isUid = key[0] == 'u';
                if (it == entry.end()) {
                    failure = std::string("key '") + key + "' not found";
                } else if (isUid ? !it->is_string() : !ReadQualityNumber(*it, key[0] == 'r' ? quality.rx : quality.tx)) {
                    failure = std::string("'") + key + "' must be a " + (isUid ? "string" : "number") + ", but is " +
                              it->type_name();
                } else if (isUid) {
                    quality.uid = it->get<std::string>();
                }
                if (!failure.empty()) break;
            }
        }
        if (!failure.empty()) {
            ZLOG(logger, LOG_ERROR, "ParseNotification networkQuality invalid JSON users data :%s", failure.c_str());
            // One bad entry fails the whole notification; entries accepted before it stay in
            // users.
            return false;
        }
        users.push_back(std::move(quality));
    }
    return true;
}

// content is initialised from text, which relies on text being declared before content;
// get<std::string> throws when dataValue is not a string.
Message::Message(const Json& dataValue, std::string source, std::string target)
    : text(dataValue.get<std::string>()), data(dataValue), content(text), src(std::move(source)),
      dst(std::move(target)) {}

}  // namespace Zento::LPSClient
