// Turns the compiler's decorated function signature into the qualified name used in log lines,
// e.g. "int Zento::ConferenceEngine::Room::JoinRoom(const char*)" -> "Zento::ConferenceEngine::Room::JoinRoom".
#pragma once

#include <string>
#include <string_view>

namespace Zento {

// Lambdas come out as "<enclosing>::<lambda>::operator ()"; return types, parameters, qualifiers
// and template-argument notes are dropped.
std::string QualifiedFunctionName(std::string_view prettyFunction);

}  // namespace Zento
