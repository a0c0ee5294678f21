// The denoising tool's WAV reader: any file either reads, and then writes back to the same audio,
// or is refused with a reason.
#include <string>

#include "WavFile.h"
#include "fuzz/FuzzTarget.h"

using DOROZ::Tools::FormatWav;
using DOROZ::Tools::ParseWav;
using DOROZ::Tools::WavAudio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WavAudio audio;
    const std::string problem = ParseWav(std::string(reinterpret_cast<const char*>(data), size), audio);
    if (!problem.empty()) return 0;
    WavAudio again;
    FUZZ_CHECK(ParseWav(FormatWav(audio), again).empty());
    FUZZ_CHECK(again.sampleRate == audio.sampleRate);
    FUZZ_CHECK(again.samples == audio.samples);
    return 0;
}
