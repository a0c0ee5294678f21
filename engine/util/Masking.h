// How secrets (passwords, session tokens, keys) appear in log lines: never in clear.
#pragma once

#include <string>
#include <string_view>

namespace Zento {

// "******" for a secret that is set, empty for an empty one, so a log still shows which it was.
inline std::string MaskedSecret(std::string_view secret) {
    return secret.empty() ? std::string() : std::string("******");
}

}  // namespace Zento
