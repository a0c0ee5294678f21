// A log handler for tests: keeps every line it receives, and puts the logger back to its
// initial state (threshold 5, console output) when it goes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "AnsLogger.h"

namespace DOROZ::Testing {

class CapturingLogHandler : public ANS::Logger::LogHandlerInterface {
public:
    struct Line {
        ANS::Logger::LogLevel level;
        std::string text;
        int length;
    };

    CapturingLogHandler() { ANS::Logger::SetHandler(this); }
    ~CapturingLogHandler() override {
        ANS::Logger::SetHandler(nullptr);
        ANS::Logger::SetLogLevel(static_cast<ANS::Logger::LogLevel>(5));
    }

    void OnLog(ANS::Logger::LogLevel level, const char* text, int length) override {
        std::lock_guard lock(mutex);
        lines.push_back({level, text, length});
    }

    std::vector<Line> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }

private:
    std::mutex mutex;
    std::vector<Line> lines;
};

}  // namespace DOROZ::Testing
