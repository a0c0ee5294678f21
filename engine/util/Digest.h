// Digests and random identifiers made with OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Zento {

// MD5 of text as 32 lowercase hexadecimal digits.
std::string Md5Hex(std::string_view text);

// HMAC-SHA256 of message under key.
std::array<uint8_t, 32> HmacSha256(std::string_view key, std::string_view message);

// 16 bytes as a GUID text: upper-case hexadecimal grouped 8-4-4-4-12, no braces.
std::string GuidText(const std::array<uint8_t, 16>& bytes);

// A fresh random (version 4) GUID text.
std::string RandomGuidText();

}  // namespace Zento
