/*
 * Produces log-safe text from meeting-service JSON. MaskInPlace walks a value with an explicit
 * stack and masks string values under the three secret keys. Compact then prints the value,
 * replacing invalid UTF-8 rather than throwing. MaskSecrets works on a copy, so the body that is
 * sent keeps its secrets. MaskSecretsInText first rejects deep nesting, then parses without
 * exceptions.
 */
#include "engine/http/SecretMask.h"

#include <vector>

#include "engine/util/JsonDepth.h"
#include "engine/util/Masking.h"

namespace Zento::ConferenceEngine {
namespace {

bool IsSecretKey(const std::string& key) { return key == "passWord" || key == "ss" || key == "clientKey"; }

// True when something was masked. Walks with a list of its own rather than recursion, so the
// depth of the value never matters here.
bool MaskInPlace(nlohmann::json& root) {
    bool masked = false;
    std::vector<nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        nlohmann::json& value = *pending.back();
        pending.pop_back();
        if (value.is_object()) {
            for (auto& [key, member] : value.items()) {
                // A secret key whose value is not a string is not masked, but an object or array
                // under it is still walked.
                if (IsSecretKey(key) && member.is_string()) {
                    member = MaskedSecret(member.get_ref<const std::string&>());
                    masked = true;
                } else if (member.is_structured()) {
                    pending.push_back(&member);
                }
            }
        } else if (value.is_array()) {
            for (auto& element : value) {
                if (element.is_structured()) pending.push_back(&element);
            }
        }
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
    // The depth check runs before parsing, so a deeply nested reply is never parsed or printed.
    if (JsonNestsDeeperThan(text)) return "(reply nested too deeply to be shown)";
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    // Text that is not JSON, or that has nothing to mask, is returned byte for byte rather than
    // re-serialised, so its key order and spacing stay as received.
    if (value.is_discarded() || !MaskInPlace(value)) return text;
    return Compact(value);
}

}  // namespace Zento::ConferenceEngine
