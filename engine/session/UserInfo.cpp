/*
 * Persists the user's session token through the config-file helpers, in a section named after the
 * user id. Loading is given the config folder, while saving is given the full file path.
 */
#include "engine/session/UserInfo.h"

#include <map>

#include "engine/util/ConfigFile.h"

namespace Zento::ConferenceEngine {

UserInfo::UserInfo(const std::string& userId, const std::string& userName, const std::string& password,
                   std::shared_ptr<Logger> logger)
    : m_userName(userName), m_password(password), m_userId(userId), m_logger(std::move(logger)) {
    std::map<std::string, std::string> values;
    Utils::LoadUserInfoFromConfigFile(SectionName().c_str(), Utils::GetConfigFolder().c_str(), &values, m_logger);
    // No values means the section was not found, and m_session stays empty. A section without a
    // "session" key also leaves it empty.
    if (!values.empty()) {
        const auto session = values.find("session");
        m_session = session != values.end() ? session->second : std::string();
    }
}

std::string UserInfo::SectionName() const { return "UserInfo-" + m_userId; }

bool UserInfo::SaveSession() {
    const std::string folder = Utils::GetConfigFolder();
    // Without a data folder the save is refused (and logged) rather than written elsewhere.
    const std::string file = folder.empty() ? std::string() : folder + "/" + Utils::kConfigFileName;
    const std::map<std::string, std::string> values{{"session", m_session}};
    Utils::SaveUserInfoToConfigFile(SectionName().c_str(), file.c_str(), &values, m_logger);
    return true;
}

}  // namespace Zento::ConferenceEngine
