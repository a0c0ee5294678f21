// The media benchmark's SFU: one Janus with only the VideoRoom plugin and the HTTP transport, its
// configuration in a private folder, its API on a free loopback port and its media on the given
// link (Janus offers no loopback candidates). Rooms are made through the plugin's own requests.
// Stopped with the object.
#pragma once

#include <string>
#include <sys/types.h>

#include "test_support/ChildProcess.h"

namespace Zento::Bench {

class BenchJanus {
public:
    BenchJanus(std::string folder, std::string mediaInterface);
    ~BenchJanus();
    BenchJanus(const BenchJanus&) = delete;
    BenchJanus& operator=(const BenchJanus&) = delete;

    // Starts Janus and waits until it opens sessions; false (see Error()) when it does not.
    bool Start();
    // Makes a VideoRoom room for up to 64 VP8 publishers; false (see Error()) when refused.
    bool CreateRoom(const std::string& room);
    void Stop();

    std::string Url() const;
    pid_t Pid() const { return process.Pid(); }
    const std::string& Error() const { return error; }

private:
    const std::string folder;
    const std::string mediaInterface;
    uint16_t port = 0;
    Testing::ChildProcess process;
    std::string error;
};

}  // namespace Zento::Bench
