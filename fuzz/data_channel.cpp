// The data channel's delivery path: whatever arrives on a subscribed topic reaches the application
// as the same text, in arrival order, and nothing from a topic it did not subscribe. The client is
// connected to a real mosquitto broker started for the run; each input is handed over as the MQTT
// client hands over a message (the first byte chooses the subscribed topic or a stranger's), and a
// marker on the subscribed topic must follow it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "engine/push/DataChannelLPSClient.h"
#include "fuzz/FuzzTarget.h"

extern char** environ;

namespace {

constexpr const char* kPrefix = "meeting1/";
constexpr const char* kTopic = "board";
constexpr const char* kMarker = "\x01marker";

// A loopback TCP socket on port (0: any free one); its port, or 0 when connect is true and
// nothing accepts there.
uint16_t Loopback(uint16_t port, bool connect) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = connect ? ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0
                            : bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                                  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    return ok ? ntohs(address.sin_port) : 0;
}

// mosquitto on a free loopback port, for the life of the process.
class Broker {
public:
    Broker() : port(Loopback(0, false)) {
        char folder[] = "/tmp/zento-fuzz-broker-XXXXXX";
        FUZZ_CHECK(mkdtemp(folder) != nullptr);
        config = std::string(folder) + "/mosquitto.conf";
        std::ofstream(config) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n";
        folderPath = folder;
        const char* argv[] = {"mosquitto", "-c", config.c_str(), nullptr};
        FUZZ_CHECK(posix_spawnp(&pid, "mosquitto", nullptr, nullptr, const_cast<char**>(argv), environ) == 0);
        for (int attempt = 0; attempt < 200 && Loopback(port, true) == 0; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~Broker() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(folderPath);
    }
    const uint16_t port;

private:
    std::string folderPath;
    std::string config;
    pid_t pid = -1;
};

class Listener : public Zento::DataChannelLPSClient::Event {
public:
    void OnEventDataMessage(std::string message) override {
        std::lock_guard lock(mutex);
        received.push_back(std::move(message));
        arrived.notify_all();
    }
    // The next text delivered; false after five seconds without one.
    bool Next(std::string& text) {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::seconds(5), [this] { return !received.empty(); })) return false;
        text = std::move(received.front());
        received.pop_front();
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> received;
};

struct Channel {
    Broker broker;
    Listener listener;
    Zento::DataChannelLPSClient client{&listener, nullptr};

    Channel() {
        FUZZ_CHECK(client.StartLPSClient(kPrefix, "127.0.0.1", std::to_string(broker.port), "alice", "pw"));
        for (int attempt = 0; attempt < 200 && !client.IsConnected(); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FUZZ_CHECK(client.SubscribeTopic(kTopic));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Channel channel;
    const std::string subscribed = std::string(kPrefix) + kTopic;
    const bool mine = size == 0 || data[0] % 2 == 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Zento::MosquittoClient::Event& network = channel.client;
    network.OnReceiveMessage(text, mine ? subscribed : std::string(kPrefix) + "other", false);
    network.OnReceiveMessage(kMarker, subscribed, false);
    std::string first;
    FUZZ_CHECK(channel.listener.Next(first));
    if (mine && text != kMarker) {
        FUZZ_CHECK(first == text);
        FUZZ_CHECK(channel.listener.Next(first));
    }
    FUZZ_CHECK(first == kMarker);
    return 0;
}
