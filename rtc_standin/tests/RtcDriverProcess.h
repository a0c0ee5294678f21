// A stand-in media engine in its own process (rtc_driver), as the tests drive it: commands go in
// through a FIFO, the driver's lines (callbacks and answers) are read back from its output file.
// Also the parsed form of the driver's frame lines.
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

class RtcDriverProcess : public LineProcess {
public:
    // Starts the driver with a FIFO and output file named after name in folder.
    RtcDriverProcess(const std::string& name, const std::string& folder,
                     const std::map<std::string, std::string>& environment)
        : LineProcess({ZENTO_RTC_DRIVER}, name, folder, environment) {}

    // Frames of user and source received after from, parsed.
    std::vector<FrameLine> Frames(const std::string& userId, const std::string& source, size_t from = 0) const;
};

}  // namespace Zento::Testing
