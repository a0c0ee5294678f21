/*
 * Gives tests a Logger that writes into a private temporary folder, and searches the file it
 * writes.
 */
#include "test_support/LogCapture.h"

#include <algorithm>
#include <sstream>

namespace Zento::Testing {

LogCapture::LogCapture() : logger(std::make_shared<Logger>()) {
    logger->SetRootPath(dir.Path());
    logger->Open("", "Test");
}

std::string LogCapture::Text() const { return ReadFile(logger->Path()); }

std::vector<std::string> LogCapture::Matching(const std::string& needle) const {
    std::vector<std::string> found;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) {
        size_t body = std::string::npos;
        // The earliest level bracket marks where the message starts, and needle is searched only
        // from there; lines without any bracket are skipped.
        for (const char* level : {"][DEBUG]", "][INFO]", "][WARN]", "][ERROR]"}) {
            body = std::min(body, line.find(level));
        }
        if (body == std::string::npos) continue;
        if (line.find(needle, body) != std::string::npos) found.push_back(line);
    }
    return found;
}

}  // namespace Zento::Testing
