/*
 * Collects this machine's identity: LoadInfo fills the OS version from the kernel release, a
 * device id and a device name. The id is an HMAC of the machine id or, failing that, the DMI
 * product UUID, shaped as a version 4 GUID, with a random GUID as last resort. The name is the DMI
 * product name, else the host name. File locations come from the Sources given at construction.
 */
#include "engine/util/PCInfoManager.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "common/logging/Log.h"
#include "engine/util/Digest.h"

namespace Zento {
namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A missing or unreadable file yields an empty string, which callers treat as failure.
std::string FirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return Trimmed(line);
}

// 32 hexadecimal digits (a machine id) as 16 bytes.
bool ParseHex128(const std::string& text, std::string& bytes) {
    // Example: "0a1b" followed by 28 more hex digits becomes 0x0a, 0x1b and so on; another length
    // or a non-hex pair fails, leaving bytes with the pairs parsed so far.
    if (text.size() != 32) return false;
    bytes.clear();
    for (size_t i = 0; i < 32; i += 2) {
        if (!isxdigit(static_cast<unsigned char>(text[i])) || !isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            return false;
        }
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return true;
}

// Neither the machine id nor the firmware's UUID leaves the machine as it is: the id we send is a
// keyed hash with a key of our own, so it is stable per machine but tells nothing about its source.
std::string HashedDeviceId(const std::string& sourceBytes) {
    static constexpr uint8_t kApplicationKey[16] = {0x5a, 0x3e, 0x91, 0x0c, 0x7d, 0x42, 0x4b, 0x8f,
                                                    0xa1, 0x66, 0x2b, 0xd4, 0x19, 0xe0, 0x73, 0xc5};
    const auto mac = HmacSha256(sourceBytes, std::string_view(reinterpret_cast<const char*>(kApplicationKey),
                                                                 sizeof kApplicationKey));
    // The first 16 of the 32 HMAC bytes are kept, with version and variant bits set so the id
    // reads as a version 4 GUID.
    std::array<uint8_t, 16> bytes{};
    std::copy_n(mac.begin(), bytes.size(), bytes.begin());
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return GuidText(bytes);
}

std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Keeps up to three leading dot-separated numbers, missing ones as 0, each capped at 999999.
// Example: "5.15.0-91-generic" gives "5.15.0", "6.1" gives "6.1.0", a release not starting with a
// digit gives an empty string.
std::string OSVersionFromRelease(const std::string& release) {
    long parts[3] = {0, 0, 0};
    size_t position = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t start = position;
        long value = 0;
        while (position < release.size() && isdigit(static_cast<unsigned char>(release[position]))) {
            value = std::min(value * 10 + (release[position++] - '0'), 999999L);
        }
        if (position == start) {
            if (i == 0) return {};
            break;
        }
        parts[i] = value;
        if (position >= release.size() || release[position] != '.') break;
        ++position;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string GetOSVersion() {
    utsname name{};
    if (uname(&name) != 0) return {};
    return OSVersionFromRelease(name.release);
}

PCInfoManager::PCInfoManager(std::shared_ptr<Logger> logger) : PCInfoManager(std::move(logger), Sources()) {}

PCInfoManager::PCInfoManager(std::shared_ptr<Logger> logger, Sources sources)
    : logger(std::move(logger)), sources(std::move(sources)) {}

bool PCInfoManager::Init() {
    initialised = true;
    return true;
}

bool PCInfoManager::LoadInfo() {
    ZLOG(logger, LOG_DEBUG, "Load hw info");
    identity.osVersion = GetOSVersion();
    identity.deviceId = GetDeviceId();
    identity.deviceName = GetDeviceName();
    return true;
}

bool PCInfoManager::ReadDmi(const std::string& attribute, std::string& value) const {
    value = FirstLine(sources.dmiFolder + "/" + attribute);
    return !value.empty();
}

std::string PCInfoManager::GetDeviceId() {
    // The machine id comes first: every process may read it, while the firmware's UUID is for root
    // only, and one machine must give one id whoever runs the host.
    std::string machineId;
    if (ParseHex128(FirstLine(sources.machineIdFile), machineId)) return HashedDeviceId(machineId);
    std::string uuid;
    // Upper-cased first so the UUID's letter case in the file does not change the id.
    if (ReadDmi("product_uuid", uuid)) return HashedDeviceId(Upper(uuid));
    ZLOG(logger, LOG_ERROR, "smbuuid get failed, try to use sf uuid");
    // Differs on every call, so such a machine gets no stable id.
    return RandomGuidText();
}

std::string PCInfoManager::GetDeviceName() {
    std::string value;
    if (ReadDmi("product_name", value)) return value;
    ZLOG(logger, LOG_WARN, "Get device name failed!!");
    char host[256] = {};
    // One byte is held back so the zeroed array still ends in a NUL when the name is cut.
    if (gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

}  // namespace Zento
