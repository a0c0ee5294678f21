// Push benchmark: how fast push messages go through the push-notification client (parsing and
// delivery to its listener), and how long one takes from publish to the listener call, through a
// loopback mosquitto broker. mosquitto_sub receives the very same messages in the same run as the
// baseline. Prints figures and ratios; asserts nothing about time.
//
//   push_bench [messages]      (default 20000 for the rate, a tenth of it, paced, for latency)
// Over the broker the rate is bounded by the publisher and the broker as much as by the receivers;
// the direct-feed line shows how much the client alone could take.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/push/LongPushServiceClient.h"
#include "test_support/ChildProcess.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/LogCapture.h"
#include "test_support/MosquittoBroker.h"
#include "test_support/MqttPublisher.h"
#include "test_support/TempDir.h"

namespace {

using namespace Zento;
using namespace std::chrono_literals;

constexpr const char* kTopic = "bench";

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Message text "<phase> <sequence> <publish time in ns>".
std::string Payload(char phase, int sequence) {
    const std::string text = std::string(1, phase) + " " + std::to_string(sequence) + " " + std::to_string(NowNs());
    return nlohmann::json{{"type", "CUSTOM"}, {"src", "publisher"}, {"data", text}}.dump();
}

struct Arrival {
    char phase = 0;
    int64_t published = 0;
    int64_t received = 0;
};

bool ReadArrival(const std::string& text, int64_t received, Arrival& out) {
    std::istringstream in(text);
    int sequence = 0;
    if (!(in >> out.phase >> sequence >> out.published)) return false;
    out.received = received;
    return true;
}

class Listener : public LongPushServiceClient::Event {
public:
    void OnEventLPSNotification(LPSClient::Notification*) override {}
    void OnEventLPSMessage(LPSClient::Message* message) override {
        Arrival arrival;
        if (!ReadArrival(message->content, NowNs(), arrival)) return;
        std::lock_guard lock(mutex);
        arrivals.push_back(arrival);
        count = arrivals.size();
    }
    std::vector<Arrival> Take() {
        std::lock_guard lock(mutex);
        return arrivals;
    }
    std::atomic<size_t> count{0};

private:
    std::mutex mutex;
    std::vector<Arrival> arrivals;
};

// mosquitto_sub's lines: "<seconds.nanoseconds> <payload>".
std::vector<Arrival> ReadBaseline(const std::string& path) {
    std::vector<Arrival> arrivals;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        const auto dot = line.find('.');
        if (space == std::string::npos || dot == std::string::npos || dot > space) continue;
        const int64_t received = std::stoll(line.substr(0, dot)) * 1000000000 + std::stoll(line.substr(dot + 1, space - dot - 1));
        try {
            Arrival arrival;
            const auto message = nlohmann::json::parse(line.substr(space + 1));
            if (ReadArrival(message.at("data").get<std::string>(), received, arrival)) arrivals.push_back(arrival);
        } catch (const nlohmann::json::exception&) {
        }
    }
    return arrivals;
}

struct Figures {
    size_t received = 0;
    double ratePerSecond = 0;
    double medianUs = 0;
    double p99Us = 0;
};

Figures Measure(const std::vector<Arrival>& arrivals, int64_t rateStart) {
    Figures figures;
    std::vector<double> latencies;
    int64_t lastRate = 0;
    size_t rateCount = 0;
    for (const auto& a : arrivals) {
        if (a.phase == 'r') {
            ++rateCount;
            lastRate = std::max(lastRate, a.received);
        } else if (a.phase == 'l') {
            latencies.push_back((a.received - a.published) / 1000.0);
        }
    }
    figures.received = rateCount;
    if (rateCount > 0 && lastRate > rateStart) figures.ratePerSecond = rateCount * 1e9 / double(lastRate - rateStart);
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        figures.medianUs = latencies[latencies.size() / 2];
        figures.p99Us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    return figures;
}

bool WaitFor(const std::function<bool()>& done) { return Testing::WaitUntil(done, 60s, 1ms); }

size_t LineCount(const std::string& path) {
    std::ifstream in(path);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    const int paced = std::max(100, messages / 10);

    Testing::ScopedConnectivity online(true);
    Testing::MosquittoBroker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "broker did not start:\n%s\n", broker.Log().c_str());
        return 1;
    }
    Testing::TempDir dir;
    const std::string baselineOut = dir.Path() + "/mosquitto_sub.out";
    Testing::ChildProcess baseline;
    baseline.Start({"mosquitto_sub", "-h", "127.0.0.1", "-p", broker.PortText(), "-q", "2", "-t", kTopic, "-F",
                    "%U %p"},
                   {}, baselineOut);

    Listener listener;
    // The engine always gives its client a logger; the benchmark does the same.
    Testing::LogCapture log;
    LongPushServiceClient client(&listener, log.Get());
    if (!client.StartLPSClient(kTopic, "127.0.0.1", broker.PortText(), "reader", "token")) return 1;

    Testing::MqttPublisher publisher;
    if (!publisher.Connect(broker.Port())) return 1;
    // Warm up until both subscribers receive.
    if (!WaitFor([&] {
            publisher.Publish(kTopic, Payload('w', 0));
            return listener.count > 0 && LineCount(baselineOut) > 0;
        })) {
        std::fprintf(stderr, "subscribers did not come up\n");
        return 1;
    }
    const size_t warm = listener.count;

    // Rate: a burst published as fast as the publisher can.
    const int64_t rateStart = NowNs();
    for (int i = 0; i < messages; ++i) publisher.Publish(kTopic, Payload('r', i), 0);
    WaitFor([&] { return listener.count >= warm + size_t(messages); });
    // Latency: one message at a time, each after the previous one reached the client.
    for (int i = 0; i < paced; ++i) {
        const size_t before = listener.count;
        publisher.Publish(kTopic, Payload('l', i), 0);
        WaitFor([&] { return listener.count > before; });
    }
    publisher.Publish(kTopic, Payload('e', 0), 1);
    std::this_thread::sleep_for(200ms);  // let mosquitto_sub write its last lines before it is stopped
    baseline.Stop();

    // Capacity of the client alone: the same messages handed straight to its receive callback.
    std::vector<std::string> direct;
    for (int i = 0; i < messages; ++i) direct.push_back(Payload('d', i));
    const size_t beforeDirect = listener.count;
    const auto directStart = std::chrono::steady_clock::now();
    for (const auto& payload : direct) client.OnReceiveMessage(payload, kTopic, false);
    WaitFor([&] { return listener.count >= beforeDirect + direct.size(); });
    const double directSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - directStart).count();

    const Figures ours = Measure(listener.Take(), rateStart);
    const Figures base = Measure(ReadBaseline(baselineOut), rateStart);
    std::printf("push benchmark: %d burst messages, %d paced messages, loopback mosquitto %s\n", messages, paced,
                MosquittoClient::LibraryVersion().c_str());
    std::printf("%-34s %12s %14s %12s %12s\n", "", "received", "messages/s", "median us", "p99 us");
    std::printf("%-34s %12zu %14.0f %12.1f %12.1f\n", "LongPushServiceClient (parse+deliver)", ours.received,
                ours.ratePerSecond, ours.medianUs, ours.p99Us);
    std::printf("%-34s %12zu %14.0f %12.1f %12.1f\n", "baseline: mosquitto_sub", base.received, base.ratePerSecond,
                base.medianUs, base.p99Us);
    std::printf("%-34s %12zu %14.0f   (no network: the client's own capacity)\n", "LongPushServiceClient, direct feed",
                direct.size(), directSeconds > 0 ? direct.size() / directSeconds : 0.0);
    if (base.ratePerSecond > 0 && base.medianUs > 0 && base.p99Us > 0) {
        std::printf("%-34s %12s %14.2f %12.2f %12.2f\n", "ratio (client / baseline)", "",
                    ours.ratePerSecond / base.ratePerSecond, ours.medianUs / base.medianUs, ours.p99Us / base.p99Us);
    }
    return 0;
}
