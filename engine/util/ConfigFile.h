// The per-user configuration file "config.ini": sections of key=value pairs kept in
// $XDG_DATA_HOME/<executable name>/ZentoSDK. The engine keeps the session token of each user's
// last sign-in there, in the section "UserInfo-<user id>" under the key "session".
#pragma once

#include <map>
#include <memory>
#include <string>

namespace Zento {
class Logger;
}

namespace Zento::Utils {

inline constexpr const char* kConfigFileName = "config.ini";

// Adds every key of section in <folder>/config.ini to values; a key already in values keeps its
// value. A missing file or section adds nothing.
void LoadUserInfoFromConfigFile(const char* section, const char* folder, std::map<std::string, std::string>* values,
                                const std::shared_ptr<Logger>& logger);

// Writes every entry of values into section of file; other keys and sections stay as they were.
// The file is replaced atomically and saves are serialised across threads and processes, so a
// reader never sees a torn file and concurrent saves do not lose each other's sections.
void SaveUserInfoToConfigFile(const char* section, const char* file, const std::map<std::string, std::string>* values,
                              const std::shared_ptr<Logger>& logger);

// $XDG_DATA_HOME (default ~/.local/share) / executable name / "ZentoSDK", created (owner only)
// when missing.
std::string GetConfigFolder();

}  // namespace Zento::Utils
