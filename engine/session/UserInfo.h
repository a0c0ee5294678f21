// UserInfo: the local user's profile. Sign-in fills it, every join reads it. It restores the
// session token of the same user's last sign-in from the user configuration file on
// construction, and SaveSession() stores the current one there.
#pragma once

#include <memory>
#include <string>

namespace Zento {
class Logger;
}

namespace Zento::ConferenceEngine {

class UserInfo {
public:
    UserInfo(const std::string& userId, const std::string& userName, const std::string& password,
             std::shared_ptr<Logger> logger);

    // Stores the session under "UserInfo-<user id>" / "session" in config.ini. Always true.
    bool SaveSession();

    // "UserInfo-" followed by the user id.
    std::string SectionName() const;

    std::string m_userName;
    std::string m_password;
    std::string m_userId;
    std::string m_extendedInfo;  // free text sent with every join
    std::string m_session;       // session token of the meeting service
    bool m_bPublishAudio = true;
    bool m_bPublishVideo = true;
    bool m_bSubscribeAudio = true;
    bool m_bSubscribeVideo = true;
    bool m_bAudioStreamPublished = false;
    bool m_bLoopbackEnabled = false;
    std::string m_meetingId;   // from the room lookup, cleared by leave
    std::string m_roomServer;  // "wss://" host ":" port
    std::string m_lps;         // push service host ":" port
    std::shared_ptr<Logger> m_logger;
};

}  // namespace Zento::ConferenceEngine
