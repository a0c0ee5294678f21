#include "common/logging/FunctionName.h"

namespace Zento {
namespace {

// Index of the ')' closing the '(' at open, or npos.
size_t MatchingParen(std::string_view s, size_t open) {
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i;
    }
    return std::string_view::npos;
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string QualifiedFunctionName(std::string_view pretty) {
    if (auto with = pretty.find(" [with "); with != std::string_view::npos) pretty = pretty.substr(0, with);

    // Find the parameter list of the outermost function: the first '(' outside template brackets
    // that does not belong to "operator()".
    int angle = 0;
    size_t open = std::string_view::npos;
    size_t lastSpace = std::string_view::npos;
    for (size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (c == '<') ++angle;
        if (c == '>' && angle > 0) --angle;
        if (angle != 0) continue;
        if (c == ' ') lastSpace = i;
        if (c == '(') {
            if (EndsWith(pretty.substr(0, i), "operator") && pretty.substr(i, 2) == "()") {
                ++i;  // skip the "()" that is part of the name
                continue;
            }
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos) return std::string(pretty);

    const size_t nameStart = lastSpace == std::string_view::npos ? 0 : lastSpace + 1;
    std::string name(pretty.substr(nameStart, open - nameStart));
    if (EndsWith(name, "operator()")) name.replace(name.size() - 2, 2, " ()");

    // Lambdas nested in the function: "f(int)::<lambda()>::<lambda(int)>".
    size_t close = MatchingParen(pretty, open);
    std::string_view rest = close == std::string_view::npos ? std::string_view() : pretty.substr(close + 1);
    for (size_t at = rest.find("::<lambda"); at != std::string_view::npos; at = rest.find("::<lambda", at + 1)) {
        name += "::<lambda>::operator ()";
    }
    return name;
}

}  // namespace Zento
