// A program started by a test fixture and always stopped with it (SIGTERM, then SIGKILL).
// Also the polling wait used instead of fixed sleeps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Zento::Testing {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (looked up in PATH) with the current environment plus extraEnv.
    // Standard output and error go to logFile when given, else to /dev/null. False on failure.
    bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {},
               const std::string& logFile = {});
    // Sends SIGTERM, waits up to grace, then SIGKILL; reaps the child. Returns its wait status.
    int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    bool Running();
    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
    int status = 0;
};

// Polls condition every step until it holds or timeout passes; true when it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace Zento::Testing
