// A stand-in for a device-event backend (AudioEndpoints, DeviceEvents): the test plays the
// backend's thread by calling the listener it was started with.
#pragma once

#include <atomic>
#include <string>

template <class Port>
struct FakeBackend : Port {
    std::atomic<typename Port::Listener*> listener{nullptr};
    bool startOk = true;
    bool Start(typename Port::Listener* l, std::string& why) override {
        if (!startOk) {
            why = "not on this machine";
            return false;
        }
        listener = l;
        return true;
    }
    void Stop() override { listener = nullptr; }
};
