// A mosquitto broker started by a test on a free loopback port, with a generated configuration in
// a private folder: anonymous, or with a password file made by mosquitto_passwd; plain or TLS. It can be stopped
// and started again on the same port (broker-restart tests) and is stopped with the object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {

class MosquittoBroker {
public:
    // users: user name -> password. Empty: anonymous clients are allowed; else only these users.
    explicit MosquittoBroker(std::map<std::string, std::string> users = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Makes the listener speak TLS with this server certificate and key (PEM files); call before Start.
    void UseTls(const std::string& certFile, const std::string& keyFile);

    // Starts the broker and waits until it accepts connections. The first start picks a free
    // port; later starts reuse it. False (with the broker's log in Log()) on failure.
    bool Start();
    // Stops the broker and waits until the port is closed.
    void Stop();
    bool Running();

    uint16_t Port() const { return port; }
    std::string PortText() const { return std::to_string(port); }
    static std::string Host() { return "127.0.0.1"; }
    // What the broker wrote so far.
    std::string Log() const;

private:
    bool WriteConfig();
    bool StartOn(uint16_t candidate);

    std::map<std::string, std::string> users;
    std::string tlsCertFile;
    std::string tlsKeyFile;
    TempDir dir;
    uint16_t port = 0;
    ChildProcess process;
};

}  // namespace Zento::Testing
