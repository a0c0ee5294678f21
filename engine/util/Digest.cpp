/*
 * Wraps OpenSSL one-shot calls for MD5 hex text and HMAC-SHA256, and formats 16 bytes as GUID
 * text; RandomGuidText fills bytes from OpenSSL's generator and sets the version and variant bits
 * before formatting.
 */
#include "engine/util/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <random>

namespace Zento {

std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // MD5 gives 16 bytes, so 32 digits; a failing digest gives an empty string.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::array<uint8_t, 32> HmacSha256(std::string_view key, std::string_view message) {
    std::array<uint8_t, 32> out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out.data(), &length);
    return out;
}

std::string GuidText(const std::array<uint8_t, 16>& bytes) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A dash before bytes 4, 6, 8 and 10 yields groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

std::string RandomGuidText() {
    std::array<uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Only when RAND_bytes fails; each 64-bit output is cut to its low byte.
        std::mt19937_64 generator{std::random_device{}()};
        for (auto& byte : bytes) byte = static_cast<uint8_t>(generator());
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return GuidText(bytes);
}

}  // namespace Zento
