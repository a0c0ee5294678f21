// A stand-in media engine in its own process (rtc_driver), as the tests drive it: commands go in
// through a FIFO, the driver's lines (callbacks and answers) are read back from its output file.
// Also the parsed form of the driver's frame and volume-indication lines.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/LineProcess.h"

namespace Zento::Testing {

struct FrameLine {
    std::string userId;
    std::string source;
    int width = 0;
    int height = 0;
    int u = -1;
    int v = -1;
    int bar = -1;
};
std::optional<FrameLine> ParseFrameLine(const std::string& line);
// User's level in a volume-indication line, if the line has one.
std::optional<int> LevelIn(const std::string& line, const std::string& user);

class RtcDriverProcess : public LineProcess {
public:
    // Starts the driver with a FIFO and output file named after name in folder.
    RtcDriverProcess(const std::string& name, const std::string& folder,
                     const std::map<std::string, std::string>& environment)
        : LineProcess({ZENTO_RTC_DRIVER}, name, folder, environment) {}

    // Frames of user and source received after from, parsed.
    std::vector<FrameLine> Frames(const std::string& userId, const std::string& source, size_t from = 0) const;
    // The index of a sound device ("capture" or "playback") in the engine's list; -1 when missing.
    int DeviceId(const std::string& direction, const std::string& name);
    // Waits for an indication after mark that gives user a level above threshold. A meter that
    // has just been started or moved to another device reports 0 until its first samples arrive.
    bool IndicatesAbove(const std::string& user, size_t mark, int threshold);
};

}  // namespace Zento::Testing
