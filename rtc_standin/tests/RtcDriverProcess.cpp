#include "rtc_standin/tests/RtcDriverProcess.h"

#include <regex>

namespace Zento::Testing {

std::optional<FrameLine> ParseFrameLine(const std::string& line) {
    static const std::regex pattern(R"(frame (\S+) (\S+) (\d+)x(\d+) u=(-?\d+) v=(-?\d+) bar=(-?\d+))");
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) return std::nullopt;
    return FrameLine{m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])};
}

std::vector<FrameLine> RtcDriverProcess::Frames(const std::string& userId, const std::string& source,
                                                size_t from) const {
    std::vector<FrameLine> frames;
    const auto lines = Lines();
    for (size_t i = from; i < lines.size(); ++i) {
        const auto frame = ParseFrameLine(lines[i]);
        if (frame && frame->userId == userId && frame->source == source) frames.push_back(*frame);
    }
    return frames;
}

}  // namespace Zento::Testing
