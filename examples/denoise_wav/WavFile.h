// Reading and writing the WAV files the denoising tool works on: 16-bit PCM, mono, 48 kHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DOROZ::Tools {

struct WavAudio {
    uint32_t sampleRate = 0;
    std::vector<int16_t> samples;
};

// Parses a whole WAV file held in memory. Returns an empty string on success, else what is wrong
// with the file.
std::string ParseWav(const std::string& bytes, WavAudio& audio);
// The bytes of a 16-bit PCM mono WAV file.
std::string FormatWav(const WavAudio& audio);

}  // namespace DOROZ::Tools
