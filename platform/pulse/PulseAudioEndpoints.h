// Audio endpoint notifications from a PulseAudio server (libpulse threaded main loop and its
// subscription API). Sinks are render endpoints, sources capture endpoints; the monitor source
// of a sink is not a capture device. Endpoint ids are the PulseAudio names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/AudioEndpoints.h"

struct pa_context;
struct pa_threaded_mainloop;

namespace Zento::Platform {

class PulseAudioEndpoints : public AudioEndpoints {
public:
    PulseAudioEndpoints() = default;
    ~PulseAudioEndpoints() override;
    PulseAudioEndpoints(const PulseAudioEndpoints&) = delete;
    PulseAudioEndpoints& operator=(const PulseAudioEndpoints&) = delete;

    // Connects to the server named by the usual client configuration ($PULSE_SERVER, the user's
    // runtime folder…) without starting one.
    bool Start(Listener* listener, std::string& why) override;
    void Stop() override;

private:
    struct Endpoint {
        std::string id;
        std::string name;
    };

    struct Callbacks;  // libpulse's C callbacks, defined with the code
    friend struct Callbacks;

    void Added(std::map<uint32_t, Endpoint>& known, uint32_t index, Endpoint endpoint, AudioFlow flow);
    void Removed(std::map<uint32_t, Endpoint>& known, uint32_t index, AudioFlow flow);
    void Release();

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    Listener* listener = nullptr;
    // Everything below is used on the main-loop thread, or by Start/Stop holding the loop's lock.
    bool reporting = false;  // false while the present endpoints are being listed
    bool stopping = false;
    std::map<uint32_t, Endpoint> sinks;
    std::map<uint32_t, Endpoint> sources;  // monitor sources left out
    std::string defaultSink;
    std::string defaultSource;
};

}  // namespace Zento::Platform
