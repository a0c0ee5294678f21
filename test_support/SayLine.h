// The output side of a program a test drives with LineProcess: one whole line at a time on
// standard output, flushed at once, from any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace Zento::Testing {

inline void Say(const std::string& line) {
    static std::mutex outputMutex;
    std::lock_guard lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace Zento::Testing
