#include "engine/http/SecretMask.h"

#include "engine/util/Masking.h"

namespace Zento::ConferenceEngine {
namespace {

bool IsSecretKey(const std::string& key) { return key == "passWord" || key == "ss" || key == "clientKey"; }

// True when something was masked.
bool MaskInPlace(nlohmann::json& value) {
    bool masked = false;
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (IsSecretKey(key) && member.is_string()) {
                member = MaskedSecret(member.get_ref<const std::string&>());
                masked = true;
            } else {
                masked |= MaskInPlace(member);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) masked |= MaskInPlace(element);
    }
    return masked;
}

std::string Compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string MaskSecrets(const nlohmann::json& body) {
    nlohmann::json copy = body;
    MaskInPlace(copy);
    return Compact(copy);
}

std::string MaskSecretsInText(const std::string& text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !MaskInPlace(value)) return text;
    return Compact(value);
}

}  // namespace Zento::ConferenceEngine
