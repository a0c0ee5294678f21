// A Logger writing into a private folder, for tests that check the lines a component logs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/logging/Logger.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {

class LogCapture {
public:
    LogCapture();
    const std::shared_ptr<Logger>& Get() const { return logger; }
    // Whole log so far.
    std::string Text() const;
    // Lines whose message part (after the level bracket) contains needle.
    std::vector<std::string> Matching(const std::string& needle) const;
    size_t Count(const std::string& needle) const { return Matching(needle).size(); }

private:
    TempDir dir;
    std::shared_ptr<Logger> logger;
};

}  // namespace Zento::Testing
