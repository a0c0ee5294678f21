/*
 * Computes MD5 digests as lower-case hex and enciphers text with AES-128-ECB into one-line base64,
 * both through OpenSSL's EVP interface. ScriptFileKey passes Md5Hex to NameKey as the digest, so
 * its key matches the one the add-on derives with the host's crypto module.
 */
#include "ScriptCipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <vector>

#include "ScriptKey.h"

namespace Zento::ScriptRunner {

std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed digest gives an empty string, which NameKey's Piece turns into empty key pieces.
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

std::optional<std::string> EncipherToBase64(std::string_view plaintext, std::string_view key) {
    // The size goes to OpenSSL as an int, and up to 16 bytes of padding are added, so the total
    // must stay within INT_MAX.
    if (key.size() != kKeyLength || plaintext.size() > static_cast<size_t>(INT_MAX) - 16) return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
    if (!context) return std::nullopt;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    // One extra block holds the PKCS#7 padding: 20 bytes of plaintext become 32 of ciphertext.
    std::vector<unsigned char> ciphertext(plaintext.size() + 16);
    int written = 0;
    int last = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, keyBytes, nullptr) != 1 ||
        EVP_EncryptUpdate(context.get(), ciphertext.data(), &written,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), ciphertext.data() + written, &last) != 1)
        return std::nullopt;
    const int size = written + last;
    // Four characters per three bytes, rounded up, plus the NUL that EVP_EncodeBlock writes: 32
    // bytes give 4*11+1 = 45, and length comes back as 44.
    std::string base64(4 * ((static_cast<size_t>(size) + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), ciphertext.data(), size);
    base64.resize(static_cast<size_t>(length));
    return base64;
}

std::string ScriptFileKey(std::string_view path) {
    return NameKey(path, [](const std::string& text) { return Md5Hex(text); });
}

}  // namespace Zento::ScriptRunner
