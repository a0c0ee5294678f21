// A private PulseAudio daemon for tests: user mode, its own runtime and state folders, no sound
// card (null sinks only), anonymous access on a socket in that folder. While it lives the process
// environment points libpulse clients (and pactl) at it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {

class PulseAudioServer {
public:
    PulseAudioServer() = default;
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // Starts the daemon with the given startup commands (test.pa lines) after the protocol module
    // and waits until it answers. False, with the reason in Error(), when it does not.
    bool Start(const std::vector<std::string>& script);
    // Runs pactl with args against this server; true when it exits with 0.
    bool Pactl(const std::vector<std::string>& args, std::string* output = nullptr);
    // Stops the daemon (also done by the destructor). restoreEnvironment false keeps clients
    // looking for it where it was, for a restart with Start.
    void Stop(bool restoreEnvironment = true);

    const std::string& Error() const { return error; }
    std::string ServerAddress() const { return "unix:" + dir.Path() + "/run/pulse/native"; }

private:
    TempDir dir;
    ChildProcess daemon;
    std::unique_ptr<ScopedEnv> env;
    std::string error;
};

}  // namespace Zento::Testing
