// Masks the secrets of meeting-service bodies (password, session token, client key) before a
// body is written to a log line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Zento::ConferenceEngine {

// Compact JSON text of body with the value of every "passWord", "ss" and "clientKey" member, at
// any depth, replaced by "******".
std::string MaskSecrets(const nlohmann::json& body);
// The same for a reply text; text that is not JSON is returned as it is, and text nested too
// deeply to be printed safely is replaced by a note saying so.
std::string MaskSecretsInText(const std::string& text);

}  // namespace Zento::ConferenceEngine
