// A throw-away certificate authority and a server certificate for 127.0.0.1 / localhost signed
// by it, made with OpenSSL when a test starts and written as PEM files into a folder.
#pragma once

#include <string>

namespace Zento::Testing {

class TestCertificates {
public:
    // Writes ca.pem, server.pem and server.key into folder (created when missing). The server
    // certificate names the hosts in subjectAltNames (OpenSSL's "IP:…,DNS:…" form).
    explicit TestCertificates(const std::string& folder,
                              const std::string& subjectAltNames = "IP:127.0.0.1,DNS:localhost");

    bool Ok() const { return ok; }
    const std::string& CaFile() const { return caFile; }
    const std::string& ServerCertFile() const { return serverCertFile; }
    const std::string& ServerKeyFile() const { return serverKeyFile; }

private:
    bool ok = false;
    std::string caFile;
    std::string serverCertFile;
    std::string serverKeyFile;
};

}  // namespace Zento::Testing
