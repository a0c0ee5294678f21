// I420 pictures of the stand-in: the synthetic camera's test pattern, the half-size low stream,
// conversion of captured BGRA screens, and RGB for snapshots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zento::RTCStandIn {

// Bytes of an I420 picture: the luma plane and two quarter-size chroma planes.
inline size_t I420Size(int width, int height) { return size_t(width) * size_t(height) * 3 / 2; }

// One I420 picture of even width and height: the luma plane, then the two quarter-size chroma planes.
struct I420Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> data;

    I420Picture() = default;
    I420Picture(int w, int h);
    uint8_t* Y() { return data.data(); }
    uint8_t* U() { return data.data() + size_t(width) * height; }
    uint8_t* V() { return U() + size_t(width / 2) * (height / 2); }
    const uint8_t* Y() const { return data.data(); }
    const uint8_t* U() const { return data.data() + size_t(width) * height; }
    const uint8_t* V() const { return U() + size_t(width / 2) * (height / 2); }
};

// The colour a user's camera pattern is painted in, from the user id.
struct PatternColour {
    uint8_t u = 128;
    uint8_t v = 128;
};
PatternColour PatternColourOf(const std::string& userId);

// Frame `sequence` of the test pattern: a flat background in the user's colour with a white bar,
// an eighth of the width wide, that moves right by width / 32 every frame and wraps around.
void PaintTestPattern(I420Picture& picture, const std::string& userId, uint32_t sequence);
// Where the bar of a test-pattern picture starts in the top row (the first column of peak luma),
// -1 when there is none.
int FindPatternBar(const uint8_t* luma, int width);
constexpr uint8_t kPatternBackgroundLuma = 96;
constexpr uint8_t kPatternBarLuma = 235;

// Half width and height, each output pixel the mean of a 2 x 2 block; sizes are rounded down to even.
I420Picture HalfSize(const I420Picture& source);
// BGRA rows (stride bytes apart) to I420 with BT.601 limited range; odd sizes lose the last column or row.
I420Picture FromBgra(const uint8_t* bgra, int width, int height, int stride);
// I420 to packed RGB, 3 bytes a pixel.
std::vector<uint8_t> ToRgb(const uint8_t* i420, int width, int height);
// Nearest-neighbour BGRA thumbnail of at most maxWidth x maxHeight, keeping the aspect ratio.
std::vector<uint8_t> BgraThumbnail(const uint8_t* bgra, int width, int height, int stride, int maxWidth,
                                   int maxHeight, int* outWidth, int* outHeight);

}  // namespace Zento::RTCStandIn
