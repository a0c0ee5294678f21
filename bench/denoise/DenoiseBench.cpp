// Denoise benchmark: frames per second and real-time factor of libNoiseSuppressor on one thread,
// next to Node running the same pinned RNNoise WebAssembly module on the same frames in the same
// run, with the ratio. Also checks that both produced the same samples.
//   denoise_bench [seconds of audio, default 60]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NoiseSuppressor.h"

namespace {

constexpr int kFrame = 480;
constexpr int kRate = 48000;

// Voiced-like harmonics switched on and off, in white noise: work for both the network and the
// pitch analysis of RNNoise.
std::vector<float> MakeSignal(int seconds) {
    std::vector<float> signal(size_t(seconds) * kRate);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 800.0f);
    for (size_t i = 0; i < signal.size(); ++i) {
        const double t = double(i) / kRate;
        const bool voiced = std::fmod(t, 1.3) < 0.8;
        const double pitch = 120 + 40 * std::sin(2 * M_PI * 0.5 * t);
        double voice = 0;
        for (int h = 1; voiced && h <= 8; ++h) {
            voice += std::sin(2 * M_PI * pitch * h * t) * 3000.0 / h;
        }
        signal[i] = float(voice) + noise(random);
    }
    return signal;
}

bool WriteFile(const std::string& path, const std::vector<float>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return bool(out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * sizeof(float))));
}

std::vector<float> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> data(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), data.size() * sizeof(float), reinterpret_cast<char*>(data.data()));
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    // One core for both contenders, so that the figures compare single-core speed.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    const std::vector<float> input = MakeSignal(seconds);
    const size_t frames = input.size() / kFrame;

    std::unique_ptr<DOROZ::NoiseSuppressor> suppressor(DOROZ::NoiseSuppressor::CreateNoiseSuppressor());
    std::vector<float> ours = input;
    const auto start = std::chrono::steady_clock::now();
    for (size_t f = 0; f < frames; ++f) {
        if (suppressor->Process(&ours[f * kFrame], kFrame) != 0) {
            std::fprintf(stderr, "Process failed at frame %zu\n", f);
            return 1;
        }
    }
    const double oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    char folder[] = "/tmp/denoise_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string inputPath = std::string(folder) + "/input.f32", outputPath = std::string(folder) + "/node.f32",
                      reportPath = std::string(folder) + "/node.json";
    WriteFile(inputPath, input);
    const std::string command = std::string(DENOISE_BENCH_NODE) + " " + DENOISE_BENCH_SCRIPT + " " +
                                DENOISE_BENCH_WASM + " " + inputPath + " " + outputPath + " > " + reportPath;
    const int status = std::system(command.c_str());
    std::ifstream report(reportPath);
    const std::string json((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    const std::vector<float> node = ReadFile(outputPath);
    std::remove(inputPath.c_str());
    std::remove(outputPath.c_str());
    std::remove(reportPath.c_str());
    rmdir(folder);
    const size_t at = json.find("\"seconds\":");
    if (status != 0 || at == std::string::npos) {
        std::fprintf(stderr, "node baseline failed (%d): %s\n", status, json.c_str());
        return 1;
    }
    const double nodeSeconds = std::atof(json.c_str() + at + 10);

    size_t differing = 0;
    double maxDifference = 0;
    for (size_t i = 0; i < std::min(node.size(), ours.size()); ++i) {
        differing += node[i] != ours[i];
        maxDifference = std::max(maxDifference, double(std::fabs(node[i] - ours[i])));
    }
    const double audioSeconds = double(frames) * kFrame / kRate;
    const double oursFps = frames / oursSeconds, nodeFps = frames / nodeSeconds;
    std::printf("denoise: %zu frames (%.0f s of 48 kHz audio), one core\n", frames, audioSeconds);
    std::printf("  libNoiseSuppressor   %9.0f frames/s  %6.1f us/frame  real-time factor %.4f\n", oursFps,
                1e6 / oursFps, oursSeconds / audioSeconds);
    std::printf("  node (same wasm)     %9.0f frames/s  %6.1f us/frame  real-time factor %.4f\n", nodeFps,
                1e6 / nodeFps, nodeSeconds / audioSeconds);
    std::printf("  ratio (ours / node)  %.2fx\n", oursFps / nodeFps);
    std::printf("  output vs node: %zu of %zu samples differ, largest difference %g\n", differing, ours.size(),
                maxDifference);
    return node.size() == ours.size() ? 0 : 1;
}
