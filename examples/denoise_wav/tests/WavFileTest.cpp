// The denoising tool's WAV reading: what it writes reads back, and broken files give an error.
#include <gtest/gtest.h>

#include "WavFile.h"

namespace {

using DOROZ::Tools::FormatWav;
using DOROZ::Tools::ParseWav;
using DOROZ::Tools::WavAudio;

TEST(WavFile, WrittenFileReadsBack) {
    // Includes both 16-bit extremes and -1, so a sign or byte-order slip in the round trip shows.
    WavAudio audio{48000, {0, 1, -1, 32767, -32768, 1234}};
    WavAudio read;
    EXPECT_EQ(ParseWav(FormatWav(audio), read), "");
    EXPECT_EQ(read.sampleRate, 48000u);
    EXPECT_EQ(read.samples, audio.samples);
}

TEST(WavFile, BrokenFilesAreRefused) {
    const std::string good = FormatWav(WavAudio{48000, {1, 2, 3}});
    std::string stereo = good;
    // Offset 22 is the low byte of the channel count in FormatWav's fixed layout, which now reads
    // 2 channels.
    stereo[22] = 2;
    std::string longData = good;
    // Offset 40 is the low byte of the data size, now 100 while only 6 sample bytes follow.
    longData[40] = 100;
    std::string noFormat = good;
    // The renamed format chunk is skipped as unknown, so the data chunk is reached first.
    noFormat.replace(12, 4, "junk");
    // Eleven bytes are too short for the WAVE tag. The first 36 bytes end just after the format
    // chunk, so the walk runs out before any data chunk.
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"", "not a RIFF/WAVE file"},
        {good.substr(0, 11), "not a RIFF/WAVE file"},
        {stereo, "need 16-bit PCM mono (format 1, 2 channels, 16 bits)"},
        {longData, "chunk 'data' runs past the end of the file"},
        {noFormat, "data chunk before the format chunk"},
        {good.substr(0, 36), "no data chunk"},
    };
    for (const auto& c : cases) {
        WavAudio audio;
        EXPECT_EQ(ParseWav(c.bytes, audio), c.error);
    }
}

}  // namespace
