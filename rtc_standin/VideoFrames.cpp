#include "rtc_standin/VideoFrames.h"

#include <algorithm>
#include <cstring>

namespace Zento::RTCStandIn {
namespace {

// Saturates results of the fixed-point colour formulas, which can fall below 0 or above 255, into
// a byte.
uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

I420Picture::I420Picture(int w, int h) : width(w), height(h), data(I420Size(w, h)) {}

PatternColour PatternColourOf(const std::string& userId) {
    // FNV-1a spreads similar ids ("u1", "u2") far apart; the colours stay clear of grey.
    uint32_t hash = 2166136261u;
    for (const unsigned char c : userId) hash = (hash ^ c) * 16777619u;
    // Both chroma values fall in 40..215. U comes from the low byte of the hash and V from the
    // next byte up, so two ids that differ in one channel still tend to differ in the other.
    return {static_cast<uint8_t>(40 + hash % 176), static_cast<uint8_t>(40 + (hash >> 8) % 176)};
}

void PaintTestPattern(I420Picture& picture, const std::string& userId, uint32_t sequence) {
    const int width = picture.width;
    const int height = picture.height;
    const PatternColour colour = PatternColourOf(userId);
    // With a width of 640 the bar is 80 pixels wide and moves 20 per frame. The floors of 2 keep
    // very narrow pictures with a visible bar that still moves.
    const int barWidth = std::max(2, width / 8);
    const int step = std::max(2, width / 32);
    // The start is computed in 64 bits so a large sequence times step cannot overflow. Example:
    // width 640, step 20, sequence 35 gives 700 % 640 = 60.
    const int barStart = int((uint64_t(sequence) * step) % uint64_t(width));
    std::vector<uint8_t> row(width, kPatternBackgroundLuma);
    // Pixels past the right edge wrap to column 0. With width 64, barStart 60 and barWidth 8,
    // columns 60..63 and 0..3 are lit.
    for (int i = 0; i < barWidth; ++i) row[(barStart + i) % width] = kPatternBarLuma;
    // Every luma row is the same, so the bar is a full-height vertical stripe and any row can be
    // searched.
    for (int y = 0; y < height; ++y) std::memcpy(picture.Y() + size_t(y) * width, row.data(), width);
    const size_t chroma = size_t(width / 2) * (height / 2);
    std::memset(picture.U(), colour.u, chroma);
    std::memset(picture.V(), colour.v, chroma);
}

// The threshold is the midpoint of background and bar luma, (96 + 235) / 2 = 165. It tolerates
// codec blur. In the wrapped example column 0 is skipped because its left neighbour, column 63, is
// bright, so the answer is 60. A picture that is all background, or all bright, returns -1.
int FindPatternBar(const uint8_t* luma, int width) {
    // The bar may wrap around the right edge: its start is a bright pixel whose left neighbour is dark.
    for (int x = 0; x < width; ++x) {
        const bool bright = luma[x] > (kPatternBackgroundLuma + kPatternBarLuma) / 2;
        const bool leftBright = luma[(x + width - 1) % width] > (kPatternBackgroundLuma + kPatternBarLuma) / 2;
        if (bright && !leftBright) return x;
    }
    return -1;
}

I420Picture HalfSize(const I420Picture& source) {
    // The & ~1 keeps output sizes even for I420. Example: 650 wide becomes 325, rounded down to
    // 324.
    I420Picture out((source.width / 2) & ~1, (source.height / 2) & ~1);
    auto shrink = [](const uint8_t* in, int inWidth, uint8_t* dst, int outWidth, int outHeight) {
        for (int y = 0; y < outHeight; ++y) {
            const uint8_t* top = in + size_t(2 * y) * inWidth;
            const uint8_t* bottom = top + inWidth;
            for (int x = 0; x < outWidth; ++x) {
                dst[size_t(y) * outWidth + x] =
                    uint8_t((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) / 4);
            }
        }
    };
    shrink(source.Y(), source.width, out.Y(), out.width, out.height);
    // The chroma planes are half the luma size, so they are shrunk with half widths and heights of
    // both input and output.
    shrink(source.U(), source.width / 2, out.U(), out.width / 2, out.height / 2);
    shrink(source.V(), source.width / 2, out.V(), out.width / 2, out.height / 2);
    return out;
}

I420Picture FromBgra(const uint8_t* bgra, int width, int height, int stride) {
    // The output can be smaller than the input by one column or row. The luma loop reads only the
    // first out.width pixels of each row.
    I420Picture out(width & ~1, height & ~1);
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* row = bgra + size_t(y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const int b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2];
            // The coefficients are scaled by 256. The +128 rounds before the >> 8, and +16 lifts
            // the result into the limited luma range.
            out.Y()[size_t(y) * out.width + x] = Clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    const int chromaWidth = out.width / 2;
    for (int y = 0; y < out.height / 2; ++y) {
        for (int x = 0; x < chromaWidth; ++x) {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy) {
                // Each chroma sample averages the 2 x 2 BGRA block under it. The 8 * x step is two
                // 4-byte pixels, so p[4..6] is the right-hand pixel of the pair.
                const uint8_t* p = bgra + size_t(2 * y + dy) * stride + 8 * x;
                b += p[0] + p[4];
                g += p[1] + p[5];
                r += p[2] + p[6];
            }
            // The averaging uses the same truncating division as the rest, so the block sum is
            // floored before conversion.
            r /= 4, g /= 4, b /= 4;
            out.U()[size_t(y) * chromaWidth + x] = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            out.V()[size_t(y) * chromaWidth + x] = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
    return out;
}

std::vector<uint8_t> ToRgb(const uint8_t* i420, int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    const uint8_t* yPlane = i420;
    const uint8_t* uPlane = i420 + size_t(width) * height;
    const uint8_t* vPlane = uPlane + size_t(width / 2) * (height / 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each chroma sample is shared by a 2 x 2 block of luma pixels, which is why y / 2 and
            // x / 2 index the chroma planes.
            const int c = yPlane[size_t(y) * width + x] - 16;
            const int d = uPlane[size_t(y / 2) * (width / 2) + x / 2] - 128;
            const int e = vPlane[size_t(y / 2) * (width / 2) + x / 2] - 128;
            uint8_t* out = &rgb[(size_t(y) * width + x) * 3];
            // The bytes are written in R, G, B order, and the scaled coefficients are again
            // rounded with +128 and >> 8.
            out[0] = Clamp((298 * c + 409 * e + 128) >> 8);
            out[1] = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
            out[2] = Clamp((298 * c + 516 * d + 128) >> 8);
        }
    }
    return rgb;
}

std::vector<uint8_t> BgraThumbnail(const uint8_t* bgra, int width, int height, int stride, int maxWidth,
                                   int maxHeight, int* outWidth, int* outHeight) {
    *outWidth = *outHeight = 0;
    if (width <= 0 || height <= 0) return {};
    // The scale is capped at 1.0, so thumbnails never grow. Example: 1920 x 1080 into 320 x 240
    // gives scale min(1, 1/6, 0.222) = 1/6, so the output is 320 x 180.
    const double scale = std::min({1.0, double(maxWidth) / width, double(maxHeight) / height});
    const int w = std::max(1, int(width * scale));
    const int h = std::max(1, int(height * scale));
    std::vector<uint8_t> thumbnail(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // This is nearest-neighbour sampling. In the example above, output row y takes source row
        // y * 1080 / 180 = 6y, and columns map the same way.
        const uint8_t* row = bgra + size_t(y * height / h) * stride;
        for (int x = 0; x < w; ++x) std::memcpy(&thumbnail[(size_t(y) * w + x) * 4], row + size_t(x * width / w) * 4, 4);
    }
    *outWidth = w;
    *outHeight = h;
    return thumbnail;
}

}  // namespace Zento::RTCStandIn
