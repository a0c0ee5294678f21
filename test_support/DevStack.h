// The development meeting service with its push, data-channel and room-server brokers, started
// by a test through the devstack launcher (devstack/devstack up) in a private folder on free
// loopback ports, and stopped with the object; nothing stays running. The launcher also stops
// everything by itself when the test process dies.
//
// Typical use: Start(), then point the engine at Get().rootHost, trusting Get().caBundle (the
// engine reads ZENTO_TLS_CA_BUNDLE once, as it is loaded: set it before, e.g. with
// ApplyEnvironment(), or give an HttpAPI its settings directly).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {

class DevStack {
public:
    struct BrokerAdmin {
        std::string user;
        std::string password;
    };
    struct Settings {
        std::string rootHost;  // https://127.0.0.1:<port>, for SetRootHost
        std::string caBundle;  // PEM of the throw-away authority, for ZENTO_TLS_CA_BUNDLE
        std::string host;      // 127.0.0.1
        uint16_t servicePort = 0;
        uint16_t pushPort = 0;
        uint16_t dataChannelPort = 0;
        uint16_t roomServerPort = 0;  // MQTT over TLS
        std::string roomServerUrl;    // mqtts://127.0.0.1:<port>
        std::string appKey;
        std::string appSecret;
        std::string defaultPassword;  // accepted for every user id the users file does not list
        BrokerAdmin pushAdmin, dataChannelAdmin, roomServerAdmin;
        std::vector<std::string> sfuUrls;  // the Janus instances' API, http://127.0.0.1:<port>/janus
        std::string stateDir;
        std::string settingsFile;
        std::string envFile;
        int launcherPid = 0;
    };

    DevStack();
    ~DevStack();
    DevStack(const DevStack&) = delete;
    DevStack& operator=(const DevStack&) = delete;

    // Starts the launcher and waits until it has written its settings. False (see Log()) on
    // failure or after timeout.
    bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Stops the launcher, which stops every part; waits until it has.
    void Stop();
    bool Running();

    const Settings& Get() const { return settings; }
    // Sets ZENTO_TLS_CA_BUNDLE, ZENTO_APP_KEY and ZENTO_APP_SECRET (and clears ZENTO_TLS_INSECURE)
    // for this process and the programs it starts from now on.
    void ApplyEnvironment(ScopedEnv& env) const;

    // A control command for the launcher ("restart room-server", "stop push", "status", …):
    // its one-line answer, or "error …" when it cannot be reached.
    std::string Control(const std::string& command);
    bool RestartRoomServer() { return Control("restart room-server").rfind("ok", 0) == 0; }
    bool StopRoomServer() { return Control("stop room-server").rfind("ok", 0) == 0; }
    bool StartRoomServer() { return Control("start room-server").rfind("ok", 0) == 0; }

    // The launcher's output and the service's log, for failure messages.
    std::string Log() const;

private:
    bool ReadSettings();

    TempDir dir;
    ChildProcess launcher;
    Settings settings;
    std::string controlSocket;
};

// The devstack launcher script in the source tree.
std::string DevStackLauncher();
// One command to the launcher listening on socketPath; its one-line answer, or "error …".
std::string DevStackControl(const std::string& socketPath, const std::string& command);

// For programs whose members carry media to each other (the development stack's SFUs carry it only
// inside a private network namespace with a media link, devstack/media-namespace): runs this
// program again from the start inside one, with the same arguments, unless it runs in one already.
// Returns only inside (empty), or with why the namespace is not to be had (the program then runs
// without media between members).
std::string EnterMediaNamespace(int argc, char** argv);

}  // namespace Zento::Testing
