// How the broker password (the session token) appears in log lines: never in clear.
#pragma once

#include <string>
#include <string_view>

namespace Zento {

// "******" for a password that is set, empty for an empty one, so a log still shows which it was.
inline std::string MaskedPassword(std::string_view secret) {
    return secret.empty() ? std::string() : std::string("******");
}

}  // namespace Zento
