// Denoise benchmark: frames per second and real-time factor of libNoiseSuppressor on one core, next
// to Node running the same pinned RNNoise WebAssembly module on the same frames, with the ratio.
// Both sides warm up untimed first; then rounds alternate between them and the medians are
// reported. Every round's output must match Node's bit for bit: any differing sample makes the
// exit status 1. Also shows what one more suppressor costs in memory.
//   denoise_bench [seconds of audio, default 60] [rounds, default 5]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr int kMemoryInstances = 20;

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

// Samples whose bits differ (so NaN against NaN and -0 against 0 count too), and the largest
// difference; a length mismatch counts every missing sample.
struct Difference {
    size_t samples = 0;
    double largest = 0;
};

Difference Compare(const std::vector<float>& a, const std::vector<float>& b) {
    Difference d;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            ++d.samples;
            d.largest = std::max(d.largest, double(std::fabs(a[i] - b[i])));
        }
    }
    d.samples += std::max(a.size(), b.size()) - n;
    return d;
}

// Seconds for one suppressor, new for the run, over every frame of audio (in place).
double RunOurs(std::vector<float>& audio) {
    std::unique_ptr<DOROZ::NoiseSuppressor> suppressor(DOROZ::NoiseSuppressor::CreateNoiseSuppressor());
    const auto start = std::chrono::steady_clock::now();
    for (size_t f = 0; f + kFrame <= audio.size(); f += kFrame) {
        if (suppressor->Process(&audio[f], kFrame) != 0) {
            std::fprintf(stderr, "Process failed at frame %zu\n", f / kFrame);
            return -1;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds Node took for its timed pass (after its own warm-up), with its output; -1 on failure.
double RunNode(const std::string& folder, std::vector<float>& output) {
    const std::string inputPath = folder + "/input.f32", outputPath = folder + "/node.f32",
                      reportPath = folder + "/node.json";
    const std::string command = std::string(DENOISE_BENCH_NODE) + " " + DENOISE_BENCH_SCRIPT + " " +
                                DENOISE_BENCH_WASM + " " + inputPath + " " + outputPath + " > " + reportPath;
    const int status = std::system(command.c_str());
    std::ifstream report(reportPath);
    const std::string json((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    output = ReadFile(outputPath);
    std::remove(outputPath.c_str());
    std::remove(reportPath.c_str());
    const size_t at = json.find("\"seconds\":");
    if (status != 0 || at == std::string::npos) {
        std::fprintf(stderr, "node baseline failed (%d): %s\n", status, json.c_str());
        return -1;
    }
    return std::atof(json.c_str() + at + 10);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Kibibytes of this process: its proportional share of resident memory (pages mapped several
// times count once in all) and its private dirty pages.
struct MemoryUse {
    long pss = 0, privateDirty = 0;
};

MemoryUse ReadMemoryUse() {
    MemoryUse use;
    std::ifstream in("/proc/self/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Pss:", 0) == 0) use.pss = std::atol(line.c_str() + 4);
        if (line.rfind("Private_Dirty:", 0) == 0) use.privateDirty = std::atol(line.c_str() + 14);
    }
    return use;
}

void ReportMemory() {
    std::vector<std::unique_ptr<DOROZ::NoiseSuppressor>> warm;
    warm.emplace_back(DOROZ::NoiseSuppressor::CreateNoiseSuppressor());  // process-wide parts in place
    std::vector<float> frame(kFrame, 1000.0f);
    warm.back()->Process(frame.data(), kFrame);
    const MemoryUse before = ReadMemoryUse();
    std::vector<std::unique_ptr<DOROZ::NoiseSuppressor>> more;
    for (int i = 0; i < kMemoryInstances; ++i) {
        more.emplace_back(DOROZ::NoiseSuppressor::CreateNoiseSuppressor());
        for (int f = 0; f < 10; ++f) more.back()->Process(frame.data(), kFrame);
    }
    const MemoryUse after = ReadMemoryUse();
    std::printf("  memory per suppressor (%d more, 10 frames each): %ld KiB resident (proportional), %ld KiB "
                "private dirty\n",
                kMemoryInstances, (after.pss - before.pss) / kMemoryInstances,
                (after.privateDirty - before.privateDirty) / kMemoryInstances);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // One core for both contenders, so that the figures compare single-core speed.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    const std::vector<float> input = MakeSignal(seconds);
    const size_t frames = input.size() / kFrame;
    const double audioSeconds = double(frames) * kFrame / kRate;

    char folder[] = "/tmp/denoise_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string inputPath = std::string(folder) + "/input.f32";
    if (!WriteFile(inputPath, input)) {
        std::fprintf(stderr, "cannot write %s\n", inputPath.c_str());
        return 1;
    }

    // Warm-up, untimed: code and the process-wide parts of the library in place (Node warms up
    // inside each of its runs).
    std::vector<float> warmUp = input;
    if (RunOurs(warmUp) < 0) return 1;

    std::vector<double> ours, node, ratios;
    Difference worst;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        std::vector<float> ourOutput = input, nodeOutput;
        const double ourSeconds = RunOurs(ourOutput);
        const double nodeSeconds = RunNode(folder, nodeOutput);
        if (ourSeconds <= 0 || nodeSeconds <= 0) {
            failed = true;
            break;
        }
        ours.push_back(frames / ourSeconds);
        node.push_back(frames / nodeSeconds);
        ratios.push_back(ours.back() / node.back());
        const Difference d = Compare(ourOutput, nodeOutput);
        if (d.samples > worst.samples) worst = d;
    }
    std::remove(inputPath.c_str());
    rmdir(folder);
    if (failed) return 1;

    const double oursFps = Median(ours), nodeFps = Median(node);
    std::printf("denoise: %zu frames (%.0f s of 48 kHz audio), one core, median of %d alternating rounds after an "
                "untimed warm-up of each side\n",
                frames, audioSeconds, rounds);
    std::printf("  libNoiseSuppressor   %9.0f frames/s  %6.1f us/frame  %6.1fx real time\n", oursFps, 1e6 / oursFps,
                oursFps * kFrame / kRate);
    std::printf("  node (same wasm)     %9.0f frames/s  %6.1f us/frame  %6.1fx real time\n", nodeFps, 1e6 / nodeFps,
                nodeFps * kFrame / kRate);
    std::printf("  ratio (ours / node)  %.2fx (median of the rounds' ratios %.2fx)\n", oursFps / nodeFps,
                Median(ratios));
    std::printf("  output vs node: %zu of %zu samples differ in the worst round, largest difference %g\n",
                worst.samples, frames * kFrame, worst.largest);
    ReportMemory();
    return worst.samples == 0 ? 0 : 1;
}
