/*
 * Converts between WAV file bytes and WavAudio in memory, and supports only 16-bit PCM mono.
 * ParseWav walks the RIFF chunks from offset 12, takes the sample rate from the format chunk and
 * copies the first data chunk found after it. FormatWav writes a fixed 44-byte header with one
 * format chunk and one data chunk. Every multi-byte field is little-endian and goes through the
 * local helpers.
 */
#include "WavFile.h"

#include <cstring>

namespace DOROZ::Tools {

namespace {

uint32_t Le32(const std::string& bytes, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    // Bytes are read as unsigned char so values above 127 are not sign-extended. The top byte is
    // widened to uint32_t before its shift by 24. Example: bytes 24 00 00 00 give 36.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const std::string& bytes, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return uint16_t(p[0] | p[1] << 8);
}

void PutLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(char(value >> (8 * i) & 0xff));
    }
}

}  // namespace

std::string ParseWav(const std::string& bytes, WavAudio& audio) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return "not a RIFF/WAVE file";
    }
    bool haveFormat = false;
    // The walk stops once fewer than 8 bytes are left for a chunk header, so trailing bytes after
    // the last full chunk are ignored.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        // Held as 64 bits so that body + size cannot wrap around when a header claims nearly 4
        // GiB.
        const uint64_t size = Le32(bytes, at + 4);
        const size_t body = at + 8;
        if (body + size > bytes.size()) {
            return "chunk '" + id + "' runs past the end of the file";
        }
        if (id == "fmt ") {
            if (size < 16) {
                return "format chunk too short";
            }
            // Offsets 0, 2 and 14 of the format body hold the format tag (1 is PCM), the channel
            // count and the bits per sample.
            const uint16_t format = Le16(bytes, body), channels = Le16(bytes, body + 2), bits = Le16(bytes, body + 14);
            if (format != 1 || bits != 16 || channels != 1) {
                return "need 16-bit PCM mono (format " + std::to_string(format) + ", " + std::to_string(channels) +
                       " channels, " + std::to_string(bits) + " bits)";
            }
            audio.sampleRate = Le32(bytes, body + 4);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                return "data chunk before the format chunk";
            }
            // An odd byte count drops its last byte: a size of 7 gives 3 samples.
            audio.samples.resize(size / 2);
            // An empty data chunk leaves no buffer to copy into.
            if (!audio.samples.empty()) std::memcpy(audio.samples.data(), bytes.data() + body, audio.samples.size() * 2);
            return {};
        }
        // Chunks are padded to an even length, so a 7-byte chunk moves on by 8 bytes after its
        // header.
        at = body + size + (size & 1);
    }
    return "no data chunk";
}

std::string FormatWav(const WavAudio& audio) {
    const uint32_t dataBytes = uint32_t(audio.samples.size() * 2);
    std::string out = "RIFF";
    // The RIFF size counts everything after this field: 4 for WAVE, 24 for the format chunk and
    // its header, and 8 for the data header, which is 36 plus the sample bytes. Three samples give
    // 42.
    PutLe(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);  // PCM
    PutLe(out, 1, 2);  // mono
    PutLe(out, audio.sampleRate, 4);
    // Byte rate and block align for one channel of two-byte samples: the rate times 2, then 2.
    PutLe(out, audio.sampleRate * 2, 4);
    PutLe(out, 2, 2);
    PutLe(out, 16, 2);
    out += "data";
    PutLe(out, dataBytes, 4);
    out.append(reinterpret_cast<const char*>(audio.samples.data()), dataBytes);
    return out;
}

}  // namespace DOROZ::Tools
