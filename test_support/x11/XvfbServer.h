// A virtual X server for one test: Xvfb on a display it picks itself, stopped with the object.
#pragma once

#include <string>
#include <vector>

#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {

class XvfbServer {
public:
    // Starts Xvfb with one screen of width x height at 24 bits and waits until it accepts clients.
    // extraArguments go to Xvfb as they are (e.g. "-extension", "MIT-SHM" to switch one off).
    explicit XvfbServer(int width = 1920, int height = 1080, const std::vector<std::string>& extraArguments = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False when the server did not come up; Log() then says why.
    bool Ready() const { return !display.empty(); }
    // ":<n>", for DISPLAY.
    const std::string& Display() const { return display; }
    std::string Log() const;
    // The server's process, e.g. to read its CPU time.
    pid_t Pid() const { return process.Pid(); }

private:
    TempDir folder;
    ChildProcess process;
    std::string display;
};

}  // namespace Zento::Testing
