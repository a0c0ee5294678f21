/*
 * Carries a Stamp inside a picture's luma plane as 48 bits: sender, 32-bit time and check. They
 * are drawn most significant first as 16 x 16 blocks of video white or black, row by row from the
 * top left. ReadStamp samples the same blocks and rejects a picture whose check does not match.
 * SentAt rebuilds a full monotonic time from the 32 bits kept.
 */
#include "bench/rtc/FrameStamp.h"

#include <time.h>

namespace Zento::Bench {
namespace {

constexpr int kBlock = 16;
constexpr int kBits = 48;  // sender 8, counter 32, check 8
constexpr uint8_t kWhite = 235;
constexpr uint8_t kBlack = 16;

uint8_t Check(uint64_t payload) {
    uint8_t check = 0x5a;
    // Rotates the check left one bit, then mixes in each of the five payload bytes, lowest first.
    for (int i = 0; i < 5; ++i) check = uint8_t((check << 1 | check >> 7) ^ uint8_t(payload >> (8 * i)));
    return check;
}

}  // namespace

void WriteStamp(uint8_t* luma, int width, const Stamp& stamp) {
    const uint64_t payload = uint64_t(stamp.sender) << 32 | stamp.micros;
    const uint64_t bits = payload << 8 | Check(payload);
    // Blocks wrap after width / 16 per row; at width 320 the 48 bits fill rows of 20, 20 and 8, so
    // the stamp is 48 pixels tall. Width must be at least 16.
    const int perRow = width / kBlock;
    for (int bit = 0; bit < kBits; ++bit) {
        const uint8_t value = (bits >> (kBits - 1 - bit)) & 1 ? kWhite : kBlack;
        const int x0 = (bit % perRow) * kBlock;
        const int y0 = (bit / perRow) * kBlock;
        for (int y = y0; y < y0 + kBlock; ++y) {
            // Rows are taken as width bytes apart here, while ReadStamp uses the given stride.
            for (int x = x0; x < x0 + kBlock; ++x) luma[size_t(y) * width + x] = value;
        }
    }
}

std::optional<Stamp> ReadStamp(const uint8_t* luma, int width, int rowBytes) {
    const int perRow = width / kBlock;
    uint64_t bits = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        // The middle 8 x 8 of the block: its edges blur into the neighbours.
        const int x0 = (bit % perRow) * kBlock + kBlock / 4;
        const int y0 = (bit / perRow) * kBlock + kBlock / 4;
        int sum = 0;
        for (int y = y0; y < y0 + kBlock / 2; ++y) {
            for (int x = x0; x < x0 + kBlock / 2; ++x) sum += luma[size_t(y) * rowBytes + x];
        }
        // A bit is 1 when its 64 pixels average above 128, between black and white.
        bits = bits << 1 | (sum > 128 * (kBlock / 2) * (kBlock / 2) ? 1u : 0u);
    }
    const uint64_t payload = bits >> 8;
    if (Check(payload) != uint8_t(bits)) return std::nullopt;
    return Stamp{uint8_t(payload >> 32), uint32_t(payload)};
}

int64_t MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The unsigned difference is the time since sending modulo 2^32 us, so the result holds for
// latencies under about 71 minutes. With now = 2^32 + 100 and micros = 2^32 - 50, the difference
// is 150 and the result is 2^32 - 50.
int64_t SentAt(uint32_t micros, int64_t now) { return now - int64_t(uint32_t(uint32_t(now) - micros)); }

}  // namespace Zento::Bench
