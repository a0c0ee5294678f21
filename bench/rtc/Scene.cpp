#include "bench/rtc/Scene.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace Zento::Bench {
namespace {

constexpr int kLoop = 45;          // pictures: 3 s at 15 frames a second
constexpr int kPanPerPicture = 2;  // pixels
constexpr int kGrid = 24;          // pixels between the control points of the scene's shapes

// A smooth random field of width x height (bilinear between random control points), plus fixed fine
// detail, as values 0..255.
std::vector<uint8_t> Texture(int width, int height, int low, int high, int detail, std::mt19937& random) {
    // The control grid has two points beyond the picture, so the gx + 1 and gy + 1 lookups stay
    // inside it. For example, width 730 gives 32 columns, and the largest gx + 1 is 31.
    const int columns = width / kGrid + 2, rows = height / kGrid + 2;
    std::uniform_int_distribution<int> level(low, high), fine(-detail, detail);
    std::vector<int> points(size_t(columns) * rows);
    for (int& p : points) p = level(random);
    std::vector<uint8_t> out(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const int gy = y / kGrid;
        const double fy = double(y % kGrid) / kGrid;
        for (int x = 0; x < width; ++x) {
            const int gx = x / kGrid;
            const double fx = double(x % kGrid) / kGrid;
            const auto at = [&](int cx, int cy) { return double(points[size_t(cy) * columns + cx]); };
            const double value = (at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx) * (1 - fy) +
                                 (at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx) * fy;
            // The fine detail is drawn per pixel from the same generator, then clamped to the
            // video luma range 16..235.
            out[size_t(y) * width + x] = uint8_t(std::clamp(int(std::lround(value)) + fine(random), 16, 235));
        }
    }
    return out;
}

}  // namespace

bool Scene::Parse(const std::string& name, Kind* kind) {
    // For any other name, *kind is left as it was.
    if (name == "scene") *kind = Kind::Camera;
    if (name == "pattern") *kind = Kind::Pattern;
    return name == "scene" || name == "pattern";
}

Scene::Scene(Kind kind, const std::string& userId, int width, int height) {
    pictures.reserve(kLoop);
    if (kind == Kind::Pattern) {
        for (uint32_t i = 0; i < kLoop; ++i) {
            pictures.emplace_back(width, height);
            RTCStandIn::PaintTestPattern(pictures.back(), userId, i);
        }
        return;
    }
    std::mt19937 random(uint32_t(std::hash<std::string>()(userId)));
    // The scene is wider than the picture by the whole pan, so the loop never shows an edge.
    const int sceneWidth = width + kLoop * kPanPerPicture;
    const auto luma = Texture(sceneWidth, height, 40, 220, 10, random);
    const auto u = Texture(sceneWidth / 2, height / 2, 100, 156, 2, random);
    const auto v = Texture(sceneWidth / 2, height / 2, 100, 156, 2, random);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int i = 0; i < kLoop; ++i) {
        pictures.emplace_back(width, height);
        auto& picture = pictures.back();
        const int pan = i * kPanPerPicture;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = picture.Y() + size_t(y) * width;
            const uint8_t* from = luma.data() + size_t(y) * sceneWidth + pan;
            for (int x = 0; x < width; ++x) row[x] = uint8_t(std::clamp(from[x] + noise(random), 0, 255));
        }
        for (int y = 0; y < height / 2; ++y) {
            // The pan is always even, so the chroma window moves exactly one pixel per picture.
            std::copy_n(u.data() + size_t(y) * (sceneWidth / 2) + pan / 2, width / 2, picture.U() + size_t(y) * (width / 2));
            std::copy_n(v.data() + size_t(y) * (sceneWidth / 2) + pan / 2, width / 2, picture.V() + size_t(y) * (width / 2));
        }
    }
}

const RTCStandIn::I420Picture& Scene::Next() {
    const auto& picture = pictures[next];
    // Both constructor branches fill 45 pictures, so the modulo never divides by zero.
    next = (next + 1) % pictures.size();
    return picture;
}

}  // namespace Zento::Bench
