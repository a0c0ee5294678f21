/*
 * Video capture options with their defaults and a one-line debug text, plus a frame that owns its
 * pixel buffer.
 */
#include "engine/api/ZentoConferenceEngineTypes.h"

namespace Zento::ConferenceEngine {

// A default option is 480p at 15 fps and a bitrate of 1000, with a zero source rectangle.
VideoOption::VideoOption() : x(0), y(0), width(0), height(0), resolution(480), fps(15), bitrate(1000) {}

VideoOption::VideoOption(const VideoOption& other) = default;
VideoOption& VideoOption::operator=(const VideoOption& other) = default;
VideoOption::~VideoOption() = default;

std::string VideoOption::ToString() const {
    return "devType(camera:1;screen:2;window:3):" + std::to_string(devType) + " devId: " + std::to_string(devId) +
           " x:" + std::to_string(x) + " y:" + std::to_string(y) + " width:" + std::to_string(width) +
           " height:" + std::to_string(height) + " resolution:" + std::to_string(resolution) + "p" +
           " fps:" + std::to_string(fps) + " bitrate:" + std::to_string(bitrate) +
           " excludeWindowSize:" + std::to_string(excludeWindowList.size());
}

// data starts null; the destructor delete[]s it, so it must either stay null or come from new[].
Frame::Frame(uint16_t width, uint16_t height, const VideoSourceType& sourceType)
    : width(width), height(height), sourceType(sourceType), data(nullptr) {}

Frame::~Frame() { delete[] data; }

}  // namespace Zento::ConferenceEngine
