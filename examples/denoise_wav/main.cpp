// denoise_wav: removes background noise from a 48 kHz mono 16-bit WAV file with libNoiseSuppressor,
// so that the result can be listened to.
//   denoise_wav <input.wav> <output.wav>
// Other files can be converted first, e.g. with: sox in.wav -r 48000 -c 1 -b 16 input.wav
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "NoiseSuppressor.h"
#include "WavFile.h"

// Exits with 2 for wrong usage, 1 for any read, format, denoising or write failure, and 0 on
// success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <input.wav> <output.wav>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // The whole file is read into memory because ParseWav works on a complete byte string.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DOROZ::Tools::WavAudio audio;
    if (const std::string problem = DOROZ::Tools::ParseWav(bytes, audio); !problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], problem.c_str());
        return 1;
    }
    // ParseWav accepts any sample rate, so 48 kHz is enforced here.
    if (audio.sampleRate != 48000) {
        std::fprintf(stderr, "%s: sample rate %u, need 48000 (sox in.wav -r 48000 out.wav)\n", argv[1],
                     audio.sampleRate);
        return 1;
    }

    std::unique_ptr<DOROZ::NoiseSuppressor> suppressor(DOROZ::NoiseSuppressor::CreateNoiseSuppressor());
    // 480 samples is 10 ms at 48 kHz, and every Process call gets a full frame of that size.
    constexpr size_t kFrame = 480;
    float frame[kFrame];
    for (size_t at = 0; at < audio.samples.size(); at += kFrame) {
        const size_t count = std::min(kFrame, audio.samples.size() - at);
        // copy_n returns the end of the copied samples, and the rest of the frame is zero-filled.
        // Example: 1000 samples give frames of 480, 480, and 40 followed by 440 zeros.
        std::fill(std::copy_n(&audio.samples[at], count, frame), frame + kFrame, 0.0f);
        if (const int result = suppressor->Process(frame, kFrame); result != 0) {
            std::fprintf(stderr, "denoising failed (%d)\n", result);
            return 1;
        }
        for (size_t i = 0; i < count; ++i) {
            // The frame holds raw 16-bit values as floats, so results are rounded and clamped to
            // the int16 range. Only the count real samples are stored, so the zero padding never
            // reaches the output.
            audio.samples[at + i] = int16_t(std::clamp(std::lround(frame[i]), -32768L, 32767L));
        }
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    const std::string wav = DOROZ::Tools::FormatWav(audio);
    // Flushing before the check makes a write failure show up here rather than go unnoticed when
    // the stream closes.
    if (!out.write(wav.data(), std::streamsize(wav.size())) || !out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("denoised %zu samples (%.2f s) into %s\n", audio.samples.size(), audio.samples.size() / 48000.0,
                argv[2]);
    return 0;
}
