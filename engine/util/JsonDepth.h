// How deeply JSON from outside (service replies, push messages) may nest. The JSON library parses
// and frees without recursion, but printing and walking a value recurse once per level, so a text
// nested a million levels deep would overflow the stack; such texts are refused before parsing.
#pragma once

#include <cstddef>
#include <string_view>

namespace Zento {

// Far beyond anything the meeting service or the push service sends.
inline constexpr size_t kMaxJsonNesting = 100;

// True when arrays and objects in text nest deeper than limit. Brackets inside strings do not
// count; the text need not be valid JSON.
bool JsonNestsDeeperThan(std::string_view text, size_t limit = kMaxJsonNesting);

}  // namespace Zento
