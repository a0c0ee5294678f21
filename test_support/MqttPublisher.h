// A plain libmosquitto publisher for tests and benchmarks: connects to a loopback broker and
// publishes payloads (any bytes), waiting until the broker has taken each QoS 1 message.
#pragma once

#include <cstdint>
#include <string>

struct mosquitto;

namespace Zento::Testing {

class MqttPublisher {
public:
    MqttPublisher();
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Connects (anonymous when userName is empty) and starts the network thread.
    bool Connect(uint16_t port, const std::string& userName = {}, const std::string& password = {});
    // QoS 1: true once the broker acknowledged. QoS 0: true once queued.
    bool Publish(const std::string& topic, const std::string& payload, int qos = 1);
    void Disconnect();

private:
    mosquitto* handle = nullptr;
    bool running = false;
};

}  // namespace Zento::Testing
