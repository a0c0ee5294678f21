// The suppressor on real speech: noise removed in the pauses, speech kept, results reproducible
// across instances and threads, and instances that give their memory back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "NoiseSuppressor.h"
#include "SpeechFixture.h"
#include "test_support/TempDir.h"

namespace {

using DOROZ::NoiseSuppressor;
using DOROZ::Testing::NoisySpeech;

// Process accepts exactly this many samples per call. Denoise steps through audio in blocks of
// this size, and the memory tests feed single frames of it.
constexpr int kFrame = 480;
// RNNoise 0.2 hands each sample out two frames later (analysis window plus look-ahead).
constexpr size_t kDelay = 2 * kFrame;

class DenoiseSpeechTest : public ::testing::Test {
protected:
    // Builds the signal once for all tests of the suite. The TempDir is gone when this returns,
    // but only the vectors held in memory are used later. An empty clean means generation failed,
    // and error then holds the reason.
    static void SetUpTestSuite() {
        Zento::Testing::TempDir dir;
        std::string error;
        speech = new NoisySpeech(DOROZ::Testing::MakeNoisySpeech(dir.Path(), &error));
        ASSERT_FALSE(speech->clean.empty()) << error;
    }
    static void TearDownTestSuite() {
        delete speech;
        speech = nullptr;
    }

    // Takes audio by value and denoises the copy in place, one frame at a time. Output sample i
    // answers input sample i - kDelay. A trailing partial frame would stay as it is, but the
    // fixture always supplies whole frames.
    static std::vector<float> Denoise(NoiseSuppressor& suppressor, std::vector<float> audio) {
        for (size_t at = 0; at + kFrame <= audio.size(); at += kFrame) {
            EXPECT_EQ(suppressor.Process(&audio[at], kFrame), 0);
        }
        return audio;
    }

    static inline NoisySpeech* speech = nullptr;
};

// Sums squares over [begin, end), reading the signal shift samples later. With shift kDelay, the
// output span is measured against the same span of input. Double accumulation avoids float
// precision loss over long ranges.
double Energy(const std::vector<float>& signal, size_t begin, size_t end, size_t shift = 0) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i) {
        sum += double(signal[i + shift]) * signal[i + shift];
    }
    return sum;
}

// Signal-to-noise ratio of signal (read shift samples later) against clean, over the speech.
double SnrDb(const std::vector<float>& clean, const std::vector<float>& signal, size_t shift) {
    // Starts at one second so the network's settling period is not scored. The loop stops where
    // the shifted index leaves the signal, so with shift 960 the last 960 clean samples are
    // skipped.
    double speechEnergy = 0, errorEnergy = 0;
    for (size_t i = NoisySpeech::kSampleRate; i + shift < signal.size(); ++i) {
        const double error = signal[i + shift] - clean[i];
        speechEnergy += double(clean[i]) * clean[i];
        errorEnergy += error * error;
    }
    return 10 * std::log10(speechEnergy / errorEnergy);
}

TEST_F(DenoiseSpeechTest, RemovesNoiseInPausesAndKeepsSpeech) {
    std::unique_ptr<NoiseSuppressor> suppressor(NoiseSuppressor::CreateNoiseSuppressor());
    const std::vector<float> output = Denoise(*suppressor, speech->noisy);

    // Pauses after the first second, minus 50 ms after speech for the network's release.
    for (const auto& [pauseBegin, pauseEnd] : speech->pauses) {
        // Example: a pause at [120000, 168000) is measured over [122400, 168000). The first pause
        // starts at 0, so its begin is raised to 48000. Capping end at size - kDelay keeps the
        // delayed read inside the output.
        const size_t begin = std::max<size_t>(pauseBegin + NoisySpeech::kSampleRate / 20, NoisySpeech::kSampleRate);
        const size_t end = std::min(pauseEnd, output.size() - kDelay);
        if (begin >= end) {
            continue;
        }
        const double before = Energy(speech->noisy, begin, end);
        const double after = Energy(output, begin, end, kDelay);
        // The 1e-9 floor avoids dividing by zero when the output is exactly silent. A 20 dB drop
        // means the energy fell by a factor of 100.
        const double dropDb = 10 * std::log10(before / std::max(after, 1e-9));
        std::cout << "pause " << begin << ".." << end << ": noise down " << dropDb << " dB\n";
        EXPECT_GE(dropDb, 20.0) << "pause " << begin << ".." << end;
    }

    const double snrBefore = SnrDb(speech->clean, speech->noisy, 0);
    const double snrAfter = SnrDb(speech->clean, output, kDelay);
    std::cout << "speech SNR " << snrBefore << " dB -> " << snrAfter << " dB\n";
    // The suppressor must improve the speech SNR by at least 5 dB, measured with the delay taken
    // into account.
    EXPECT_GE(snrAfter - snrBefore, 5.0);
}

TEST_F(DenoiseSpeechTest, TwoSuppressorsOnTwoThreadsGiveIdenticalOutput) {
    std::unique_ptr<NoiseSuppressor> first(NoiseSuppressor::CreateNoiseSuppressor());
    std::unique_ptr<NoiseSuppressor> second(NoiseSuppressor::CreateNoiseSuppressor());
    std::vector<float> outputA, outputB;
    // Each thread owns its suppressor and works on its own copy of the input. The two threads
    // share only the read of speech->noisy.
    std::thread a([&] { outputA = Denoise(*first, speech->noisy); });
    std::thread b([&] { outputB = Denoise(*second, speech->noisy); });
    a.join();
    b.join();
    ASSERT_EQ(outputA.size(), speech->noisy.size());
    // Compares the two outputs bit for bit, not within a tolerance.
    EXPECT_TRUE(outputA == outputB);
    // Rules out a suppressor that passes audio through unchanged, which would make the equality
    // above trivially true.
    EXPECT_FALSE(outputA == speech->noisy);
}

struct MemoryUse {
    long virtualPages = 0, residentPages = 0;
};

MemoryUse ReadMemoryUse() {
    MemoryUse use;
    // The first two fields of statm are total program size and resident set, both counted in
    // pages. If the file can't be read, both values stay 0.
    std::ifstream("/proc/self/statm") >> use.virtualPages >> use.residentPages;
    return use;
}

TEST(NoiseSuppressorMemory, ThousandCreateDestroyCyclesKeepMemoryFlat) {
    // A failing ASSERT_EQ returns only from this lambda call, but it still marks the test as
    // failed.
    auto cycle = [](int count) {
        float frame[kFrame] = {};
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<NoiseSuppressor> suppressor(NoiseSuppressor::CreateNoiseSuppressor());
            ASSERT_EQ(suppressor->Process(frame, kFrame), 0);
        }
    };
    // A warm-up run, so first-time allocations are not counted as growth.
    cycle(50);  // allocator caches settle
    const MemoryUse before = ReadMemoryUse();
    cycle(1000);
    const MemoryUse after = ReadMemoryUse();
    // Converts page counts to KiB. With 4096-byte pages, pageKiB is 4.
    const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
    const long virtualGrowthKiB = (after.virtualPages - before.virtualPages) * pageKiB;
    const long residentGrowthKiB = (after.residentPages - before.residentPages) * pageKiB;
    std::cout << "virtual +" << virtualGrowthKiB << " KiB, resident +" << residentGrowthKiB << " KiB\n";
    // One instance holds 16 MiB of linear memory; 1,000 leaked ones would be 16 GiB.
    EXPECT_LT(virtualGrowthKiB, 64 * 1024);
    // For a leak, these thresholds are crossed by about four leaked instances of virtual memory.
    // The whole 1000 cycles together may add at most 16 MiB of resident memory.
    EXPECT_LT(residentGrowthKiB, 16 * 1024);
}

// The model's weights (1.4 MB) are not copied into each suppressor: instances share them.
TEST(NoiseSuppressorMemory, SuppressorsShareTheModelWeights) {
    // Pss splits shared pages among the processes that map them. The number after "Pss:" is in
    // KiB; atol skips the spaces before it and stops at the unit. The lambda returns 0 when the
    // file or the line is missing.
    auto proportionalKiB = [] {
        std::ifstream in("/proc/self/smaps_rollup");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
        return 0L;
    };
    std::vector<float> frame(kFrame, 1000.0f);
    std::vector<std::unique_ptr<NoiseSuppressor>> suppressors;
    // The baseline is read only after this first instance has processed a frame. That way the
    // measured growth covers only the kMore later instances.
    suppressors.emplace_back(NoiseSuppressor::CreateNoiseSuppressor());  // process-wide parts in place
    ASSERT_EQ(suppressors.back()->Process(frame.data(), kFrame), 0);
    const long before = proportionalKiB();
    constexpr int kMore = 20;
    for (int i = 0; i < kMore; ++i) {
        suppressors.emplace_back(NoiseSuppressor::CreateNoiseSuppressor());
        // Each new instance processes ten frames, so the memory it uses has been touched before
        // the measurement.
        for (int f = 0; f < 10; ++f) ASSERT_EQ(suppressors.back()->Process(frame.data(), kFrame), 0);
    }
    // Average growth per instance, in KiB. Integer division truncates, so 5000 KiB over 20
    // instances gives 250.
    const long each = (proportionalKiB() - before) / kMore;
    std::cout << "resident memory per suppressor: " << each << " KiB\n";
    EXPECT_LT(each, 512);  // about 1,480 KiB when each instance holds its own copy of the weights
}

}  // namespace
