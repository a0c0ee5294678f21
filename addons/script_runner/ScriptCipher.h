// The script runner's cipher done with OpenSSL, for the build and the enciphering tool: MD5 digests
// and AES-128-ECB (PKCS#7 padding) with base64 text, the forms the add-on's helpers decipher.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Zento::ScriptRunner {

// 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view text);

// The base64 text (one line) of plaintext enciphered with a 16-byte key; nullopt when the key has
// another length or OpenSSL fails.
std::optional<std::string> EncipherToBase64(std::string_view plaintext, std::string_view key);

// The key of the script file named path, as RunFile derives it.
std::string ScriptFileKey(std::string_view path);

}  // namespace Zento::ScriptRunner
