// Test audio for the noise suppressor: a sentence spoken by espeak-ng, resampled by sox to 48 kHz,
// laid out with pauses between its repetitions, and the same with white noise added.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace DOROZ::Testing {

struct NoisySpeech {
    static constexpr int kSampleRate = 48000;
    std::vector<float> clean;  // 16-bit PCM range, whole frames
    std::vector<float> noisy;  // clean plus white noise
    // [begin, end) sample ranges where clean is silent.
    std::vector<std::pair<size_t, size_t>> pauses;
};

// Runs argv (looked up in PATH) and waits for it; true when it exited with status 0.
bool RunProgram(const std::vector<std::string>& argv);

// Builds the signal in folder; empty clean on failure (with the reason in *error).
NoisySpeech MakeNoisySpeech(const std::string& folder, std::string* error);

}  // namespace DOROZ::Testing
