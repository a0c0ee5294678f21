/*
 * Reads the driver's output lines back as typed answers: frame lines as FrameLine records,
 * volume-indication lines as one user's level, device listings as an index. Each query scans the
 * lines from a mark, so only lines written after it count.
 */
#include "rtc_standin/tests/RtcDriverProcess.h"

#include <regex>
#include <sstream>

namespace Zento::Testing {

std::optional<FrameLine> ParseFrameLine(const std::string& line) {
    // regex_match must cover the whole line; "frame alice camera 320x240 u=90 v=240 bar=3" gives
    // width 320 and height 240.
    static const std::regex pattern(R"(frame (\S+) (\S+) (\d+)x(\d+) u=(-?\d+) v=(-?\d+) bar=(-?\d+))");
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) return std::nullopt;
    return FrameLine{m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])};
}

std::optional<int> LevelIn(const std::string& line, const std::string& user) {
    const auto at = line.find(" " + user + ":");
    // In "volumes alice:40", at is 7 and the level is read from 7 + 5 + 2 = 14, giving 40.
    if (line.rfind("volumes", 0) != 0 || at == std::string::npos) return std::nullopt;
    return std::stoi(line.substr(at + user.size() + 2));
}

int RtcDriverProcess::DeviceId(const std::string& direction, const std::string& name) {
    // The mark is taken before the command so that only the listing it prints is scanned.
    const size_t mark = Mark();
    if (Do("devices " + direction) != "1") return -1;
    const auto lines = Lines();
    for (size_t i = mark; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string word, dir, guid;
        int id = -1;
        // The first "device <direction> <id> <name>" line whose name matches wins.
        if (in >> word >> dir >> id >> guid && word == "device" && guid == name) return id;
    }
    return -1;
}

bool RtcDriverProcess::IndicatesAbove(const std::string& user, size_t mark, int threshold) {
    // A line without the user's level counts as -1, so it never passes a threshold of -1 or more.
    return WaitFor([&](const std::string& line) { return LevelIn(line, user).value_or(-1) > threshold; }, mark)
        .has_value();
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
