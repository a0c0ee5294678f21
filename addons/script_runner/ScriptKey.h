// How the script runner's keys are made from texts: the key of a script file from its name, the
// database key, and the key of the embedded function header. The digest is passed in, so the
// add-on can use the host's crypto module and the enciphering tool OpenSSL, with the same result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ScriptKeyMaterial.h"

namespace Zento::ScriptRunner {

inline constexpr std::size_t kKeyLength = 16;

// The part of a path after its last '\', else after its last '/', else the whole path.
inline std::string_view BaseName(std::string_view path) {
    std::size_t cut = path.rfind('\\');
    if (cut == std::string_view::npos) cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

namespace Detail {
// A piece of a digest; shorter or empty when the digest is (a digest that failed is empty).
inline std::string Piece(const std::string& digest, std::size_t position, std::size_t length) {
    return position < digest.size() ? digest.substr(position, length) : std::string();
}
}  // namespace Detail

// digest(text) -> the MD5 of the text as 32 lower-case hexadecimal digits.
template <typename Digest>
std::string NameKey(std::string_view text, Digest&& digest) {
    using namespace KeyMaterial;
    const std::string first = digest(std::string(BaseName(text)) + "_" + kNameWord);
    const std::string second = digest(std::string(kSaltWord) + "_" + first);
    return Detail::Piece(second, kHeadPosition, 4) + kFirstSeparator + Detail::Piece(first, kMiddlePosition, 3) +
           kSecondSeparator + Detail::Piece(second, kTailPosition, 7);
}

// The text whose name key is the database key of text.
inline std::string DbKeyText(std::string_view text) {
    return KeyMaterial::kDbKeyPrefix + std::string(text) + KeyMaterial::kDbKeySuffix;
}

inline std::string EmbeddedHeaderKey() {
    using namespace KeyMaterial;
    static_assert(kHeaderKeyStart + (kKeyLength - 1) * kHeaderKeyStride < sizeof kHeaderKeyText - 1);
    std::string key;
    for (std::size_t i = 0; i < kKeyLength; ++i) key += kHeaderKeyText[kHeaderKeyStart + i * kHeaderKeyStride];
    return key;
}

}  // namespace Zento::ScriptRunner
