// The media benchmark's stamp: a sender's index and a microsecond counter written into the top of a
// picture's luma plane as 16 x 16 black and white blocks, big enough to come through VP8 intact, and
// read back from the decoded picture. A check byte tells a stamp that did not survive from one
// that did.
#pragma once

#include <cstdint>
#include <optional>

namespace Zento::Bench {

struct Stamp {
    uint8_t sender = 0;
    uint32_t micros = 0;  // the low 32 bits of the sender's monotonic clock in microseconds
};

// Width and height are at least 256 x 64 and multiples of 16.
void WriteStamp(uint8_t* luma, int width, const Stamp& stamp);
// rowBytes: the distance between rows of the decoded plane.
std::optional<Stamp> ReadStamp(const uint8_t* luma, int width, int rowBytes);

// CLOCK_MONOTONIC in microseconds: the same clock in every process of this machine.
int64_t MonotonicMicros();
// The full send time of a stamp read at now (stamps wrap every 71 minutes).
int64_t SentAt(uint32_t micros, int64_t now);

}  // namespace Zento::Bench
