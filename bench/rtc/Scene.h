// What the media benchmark's participants film. "scene": a camera-like picture (a textured scene
// panning slowly, with sensor noise that changes every frame), so that the encoder and decoder do
// the work a real camera gives them; "pattern": the stand-in engine's own flat test pattern with its
// moving bar, which costs them almost nothing. The pictures are made up front and handed out in a
// loop, so making them costs the sender no more than a copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_standin/VideoFrames.h"

namespace Zento::Bench {

class Scene {
public:
    enum class Kind { Camera, Pattern };
    // Kind from its name ("scene" or "pattern"); false for any other name.
    static bool Parse(const std::string& name, Kind* kind);

    Scene(Kind kind, const std::string& userId, int width, int height);
    // The next picture (a loop of a few seconds).
    const RTCStandIn::I420Picture& Next();

private:
    std::vector<RTCStandIn::I420Picture> pictures;
    size_t next = 0;
};

}  // namespace Zento::Bench
