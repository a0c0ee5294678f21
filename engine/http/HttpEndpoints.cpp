// The meeting-service endpoints of HttpAPI: parameter checks, request bodies and the reply
// members each one reads.
#include <string>

#include "common/logging/Log.h"
#include "engine/api/ZentoConferenceEngineDefines.h"
#include "engine/http/EndpointReplies.h"
#include "engine/http/HttpAPI.h"
#include "engine/session/RoomInfo.h"
#include "engine/session/UserInfo.h"
#include "engine/util/Digest.h"
#include "engine/util/Masking.h"

namespace Zento::ConferenceEngine {
namespace {

constexpr const char* kSdkVersion = "2.0.6.1";
constexpr const char* kOperatingSystem = "linux";

const char* Flag(bool value) { return value ? "1" : "0"; }

std::string QualifiedName(const char* caller) { return std::string("Zento::ConferenceEngine::HttpAPI::") + caller; }

}  // namespace

// Lines logged on behalf of an endpoint carry the endpoint's own name.
#define ZLOG_AS(caller, level, ...)                                                                      \
    do {                                                                                                 \
        if (logger) logger->Write((level), __LINE__, std::string(), QualifiedName(caller), __VA_ARGS__); \
    } while (0)

std::unique_ptr<HttpResult> HttpAPI::Call(const char* caller, const std::string& path, nlohmann::json body) {
    const std::string url = GetRequestUrl(path);
    if (url.empty()) return nullptr;
    HttpRequest request(url);
    request.body = std::move(body);
    auto result = SendHTTPRequest(&request);
    if (!result) {
        ZLOG_AS(caller, LOG_ERROR, "Http request return nullptr!!!");
        return nullptr;
    }
    if (result->errCode != HTTP_OK) {
        ZLOG_AS(caller, LOG_ERROR, "Return Error code:%d msg:%s", result->errCode, result->errMsg.c_str());
    }
    return result;
}

int HttpAPI::CallForCode(const char* caller, const std::string& path, nlohmann::json body) {
    const auto result = Call(caller, path, std::move(body));
    return result ? ToErrorCode(result->errCode) : ZENTO_ERR_INVALID_ARGUMENT;
}

void HttpAPI::GetProfile(const std::string& userId, const std::string& userName, const std::string& password,
                         const std::string& session, const ProfileCallback& callback) {
    const auto report = [&](UserInfo* profile, int code) {
        if (callback) callback(profile, code);
    };
    if (userId.empty() || password.empty()) {
        ZLOG(logger, LOG_ERROR, "GetProfile params error userId %s userName: %s or pwd: %s empty!!|", userId.c_str(),
             userName.c_str(), MaskedSecret(password).c_str());
        report(nullptr, ZENTO_ERR_INVALID_ARGUMENT);
        return;
    }
    nlohmann::json body = {
        {"userId", userId},
        {"userName", userName},
        {"passWord", password},
        {"info",
         {{"os", kOperatingSystem},
          {"osv", identity.osVersion},
          {"dt", identity.deviceName},
          {"deviceid", identity.deviceId},
          {"sdkv", kSdkVersion}}},
        {"clientKey", Md5Hex(settings.appSecret + settings.appKey)},
    };
    if (!session.empty()) body["ss"] = session;

    const auto result = Call("GetProfile", "/profile/get", std::move(body));
    if (!result) {
        report(nullptr, ZENTO_ERR_INVALID_ARGUMENT);
        return;
    }
    UserInfo profile(userId, userName, password, logger);
    profile.m_session = ReadSignInReply(result->data);
    report(&profile, ToErrorCode(result->errCode));
}

int HttpAPI::GetRoom(const std::string& roomId, bool rcFlag, const std::string& session,
                     const RoomCallback& callback) {
    const auto report = [&](RoomInfo* room, int code) { return callback ? callback(room, code) : code; };
    if (roomId.empty() || session.empty()) {
        ZLOG(logger, LOG_ERROR, "GetRoom params error roomId: %s or session: %s empty!!|", roomId.c_str(),
             MaskedSecret(session).c_str());
        return report(nullptr, ZENTO_ERR_INVALID_ARGUMENT);
    }
    const auto result = Call("GetRoom", "/get", {{"ss", session}, {"room", roomId}, {"rcFlag", Flag(rcFlag)}});
    if (!result) return report(nullptr, ZENTO_ERR_INVALID_ARGUMENT);

    RoomInfo room = ReadRoomReply(result->data);
    return report(&room, ToErrorCode(result->errCode));
}

void HttpAPI::GetRoomInfo(const std::string& meetingId, const std::string& session,
                          const RoomInfoCallback& callback) {
    const auto report = [&](const std::string& data, int code) {
        if (callback) callback(data, code);
    };
    if (meetingId.empty() || session.empty()) {
        ZLOG(logger, LOG_ERROR, "GetRoomInfo params error meetingId: %s or session: %s empty!!|", meetingId.c_str(),
             MaskedSecret(session).c_str());
        report(std::string(), ZENTO_ERR_INVALID_ARGUMENT);
        return;
    }
    const auto result = Call("GetRoomInfo", "/roomInfo/get", {{"ss", session}, {"meetingId", meetingId}});
    if (!result) {
        report(std::string(), ZENTO_ERR_INVALID_ARGUMENT);
        return;
    }
    report(result->data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), ToErrorCode(result->errCode));
}

int HttpAPI::AudioMute(const std::string& meetingId, const std::string& session, const std::string& dst, bool muted) {
    return MemberMute("AudioMute", "/member/audio/mute", meetingId, session, dst, muted);
}

int HttpAPI::VideoMute(const std::string& meetingId, const std::string& session, const std::string& dst, bool muted) {
    return MemberMute("VideoMute", "/member/video/mute", meetingId, session, dst, muted);
}

int HttpAPI::MemberMute(const char* caller, const char* path, const std::string& meetingId, const std::string& session,
                        const std::string& dst, bool muted) {
    if (meetingId.empty() || session.empty() || dst.empty()) {
        ZLOG_AS(caller, LOG_ERROR, "%s params error meetingId: %s or session: %s or dst: %s empty!!|", caller,
                meetingId.c_str(), MaskedSecret(session).c_str(), dst.c_str());
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    return CallForCode(caller, path, {{"ss", session}, {"meetingId", meetingId}, {"dst", dst}, {"muted", Flag(muted)}});
}

int HttpAPI::KickOutUser(const std::string& meetingId, const std::string& session, const std::string& dst) {
    if (meetingId.empty() || session.empty() || dst.empty()) {
        ZLOG(logger, LOG_ERROR, "KickOutUser params error meetingId: %s or session: %s or dst: %s empty!!|",
             meetingId.c_str(), MaskedSecret(session).c_str(), dst.c_str());
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    return CallForCode("KickOutUser", "/member/kickOut", {{"ss", session}, {"meetingId", meetingId}, {"dst", dst}});
}

int HttpAPI::RoomMute(const std::string& meetingId, const std::string& session, bool muted) {
    if (meetingId.empty() || session.empty()) {
        ZLOG(logger, LOG_ERROR, "RoomMute params error meetingId: %s or session: %s empty!!|", meetingId.c_str(),
             MaskedSecret(session).c_str());
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    return CallForCode("RoomMute", "/mute", {{"ss", session}, {"meetingId", meetingId}, {"muted", Flag(muted)}});
}

int HttpAPI::RoomClose(const std::string& meetingId, const std::string& session) {
    if (meetingId.empty() || session.empty()) {
        ZLOG(logger, LOG_ERROR, "RoomClose params error meetingId: %s or session: %s empty!!|", meetingId.c_str(),
             MaskedSecret(session).c_str());
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    return CallForCode("RoomClose", "/close", {{"ss", session}, {"meetingId", meetingId}});
}

int HttpAPI::SendCustomerMessage(const std::string& meetingId, const std::string& session, const std::string& dst,
                                 const std::string& msg) {
    if (meetingId.empty() || msg.empty() || session.empty()) {
        ZLOG(logger, LOG_ERROR, "SendCustomerMessage params error meetingId: %s  msg: %s or session: %s empty!!|",
             meetingId.c_str(), msg.c_str(), MaskedSecret(session).c_str());
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    return CallForCode("SendCustomerMessage", "/message/send",
                       {{"ss", session}, {"dst", dst}, {"msg", msg}, {"meetingId", meetingId}});
}

int HttpAPI::GetTranslateLpsAddr(const std::string& session, std::string& addr) {
    if (session.empty()) {
        ZLOG(logger, LOG_ERROR, "GetTranslateLpsAddr params error session: %s empty!!|", MaskedSecret(session).c_str());
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    const auto result = Call("GetTranslateLpsAddr", "/trans/lps/get", {{"ss", session}});
    if (!result) return ZENTO_ERR_INVALID_ARGUMENT;
    ReadTranslateAddressReply(result->data, addr);
    return ToErrorCode(result->errCode);
}

}  // namespace Zento::ConferenceEngine
