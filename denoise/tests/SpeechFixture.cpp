/*
 * Produces the test signal by running two external programs in the given folder. espeak-ng speaks
 * a fixed sentence into a WAV file, and sox converts it to headerless 16-bit mono samples at 48
 * kHz. Those samples are read back, scaled to a fixed peak and laid out between silent pauses.
 * Gaussian noise from a fixed seed is then added to a copy, so noisy is the same on every run for
 * the same speech. A failure at any step leaves clean empty and writes the reason through error.
 */
#include "SpeechFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>

extern char** environ;

namespace DOROZ::Testing {

namespace {

constexpr char kSentence[] =
    "The quick brown fox jumps over the lazy dog, while the meeting starts in five minutes.";
constexpr size_t kFrame = 480;
constexpr float kSpeechPeak = 12000.0f;
constexpr float kNoiseDeviation = 1000.0f;

std::vector<float> ReadRawPcm16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two bytes make one sample, so a trailing odd byte is dropped. A file that cannot be read
    // gives an empty vector, which the caller reports as no sound.
    std::vector<float> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t value;
        std::copy_n(&bytes[2 * i], 2, reinterpret_cast<char*>(&value));
        samples[i] = value;
    }
    return samples;
}

}  // namespace

// The char pointers come from the strings in argv, so argv must stay alive until the spawn
// returns. The const_cast only fits the argument type posix_spawnp takes.
bool RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to /dev/null while its stderr is kept, so the tools' messages still
    // reach the test log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp looks args[0] up in PATH. A nonzero result is an error number, and in that case
    // no child exists to wait for.
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return false;
    }
    int status = 0;
    // The wait is repeated when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit with status 0 counts as success. A child killed by a signal gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

NoisySpeech MakeNoisySpeech(const std::string& folder, std::string* error) {
    NoisySpeech result;
    const std::string spoken = folder + "/spoken.wav";
    const std::string raw = folder + "/spoken48k.raw";
    if (!RunProgram({"espeak-ng", "-s", "150", "-w", spoken, kSentence})) {
        *error = "espeak-ng failed";
        return result;
    }
    if (!RunProgram({"sox", spoken, "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw})) {
        *error = "sox failed";
        return result;
    }
    std::vector<float> speech = ReadRawPcm16(raw);
    float peak = 0;
    for (float s : speech) {
        peak = std::max(peak, std::fabs(s));
    }
    if (speech.empty() || peak == 0) {
        *error = "espeak-ng produced no sound";
        return result;
    }
    // Scales the loudest sample to exactly kSpeechPeak. For example, a peak of 6000 gives a factor
    // of 2.
    for (float& s : speech) {
        s *= kSpeechPeak / peak;
    }

    // pause, speech, pause, speech, pause: the first pause lets the network settle.
    const size_t second = NoisySpeech::kSampleRate;
    auto addPause = [&](size_t length) {
        result.pauses.emplace_back(result.clean.size(), result.clean.size() + length);
        result.clean.insert(result.clean.end(), length, 0.0f);
    };
    // Layout: 72000 samples of silence, the speech, 48000 of silence, the speech again, then 48000
    // of silence. Each pause range is recorded before its zeros are appended, so begin is the
    // sample count at that moment.
    addPause(3 * second / 2);
    result.clean.insert(result.clean.end(), speech.begin(), speech.end());
    addPause(second);
    result.clean.insert(result.clean.end(), speech.begin(), speech.end());
    addPause(second);
    // Pads with zeros up to whole frames of 480 samples: 250001 samples become 250080. The padding
    // lies outside the recorded pause ranges.
    result.clean.resize((result.clean.size() + kFrame - 1) / kFrame * kFrame, 0.0f);

    // Fixed seed and a standard deviation of 1000, so the noise sequence repeats from run to run.
    std::mt19937 random(20240607);
    std::normal_distribution<float> noise(0.0f, kNoiseDeviation);
    result.noisy = result.clean;
    for (float& s : result.noisy) {
        s += noise(random);
    }
    return result;
}

}  // namespace DOROZ::Testing
