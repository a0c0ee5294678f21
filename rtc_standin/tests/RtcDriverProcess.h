// A stand-in media engine in its own process (rtc_driver), as the tests drive it: commands go in
// through a FIFO, the driver's lines (callbacks and answers) are read back from its output file.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/ChildProcess.h"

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

class RtcDriverProcess {
public:
    // Starts the driver with a FIFO and output file named after name in folder.
    RtcDriverProcess(const std::string& name, const std::string& folder,
                     const std::map<std::string, std::string>& environment);
    ~RtcDriverProcess();
    RtcDriverProcess(const RtcDriverProcess&) = delete;
    RtcDriverProcess& operator=(const RtcDriverProcess&) = delete;

    bool Ready() const { return ready; }
    // Runs a command and returns the driver's answer (the text after "ok <verb> "), or "timeout".
    std::string Do(const std::string& command);
    // All lines so far.
    std::vector<std::string> Lines() const;
    size_t Mark() const { return Lines().size(); }
    // Waits for a line at index from or later that satisfies match; the line, or nullopt (at once
    // when the driver has ended).
    std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match, size_t from = 0,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::optional<std::string> WaitForLine(const std::string& exact, size_t from = 0,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Frames of user and source received after from, parsed.
    std::vector<FrameLine> Frames(const std::string& userId, const std::string& source, size_t from = 0) const;
    // Ends the process at once (no leave, no clean disconnect).
    void Kill();
    // Quits the driver (the engine is destroyed) and waits for it; true when it said "bye".
    bool Quit();
    std::string Output() const;

private:
    // The driver process has exited (it may not have been reaped yet).
    bool Ended() const;

    std::string fifoPath;
    std::string outputPath;
    int fifo = -1;
    ChildProcess process;
    bool ready = false;
};

}  // namespace Zento::Testing
