// Audio endpoint notifications from a PulseAudio server (libpulse threaded main loop and its
// subscription API). Sinks are render endpoints, sources capture endpoints; the monitor source
// of a sink is not a capture device. Endpoint ids are the PulseAudio names. An endpoint whose
// active port becomes unavailable (headphones pulled out of the jack) is reported unplugged, and
// plugged again when the port comes back.
//
// The server may be absent at start or go away later (a restart): the backend connects again by
// itself every kRetryInterval, and once it is back reports what changed meanwhile.
//
// Threads: Start and Stop run on the owner's thread; everything else on the main-loop thread,
// which also makes every listener call. Start and Stop take the main loop's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "platform/AudioEndpoints.h"

struct pa_context;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace Zento::Platform {

class PulseAudioEndpoints : public AudioEndpoints {
public:
    static constexpr std::chrono::milliseconds kStartWait{5000};
    static constexpr std::chrono::milliseconds kRetryInterval{1000};

    PulseAudioEndpoints() = default;
    ~PulseAudioEndpoints() override;
    PulseAudioEndpoints(const PulseAudioEndpoints&) = delete;
    PulseAudioEndpoints& operator=(const PulseAudioEndpoints&) = delete;

    // Connects to the server named by the usual client configuration ($PULSE_SERVER, the user's
    // runtime folder…) without starting one, and lists the endpoints present, waiting at most
    // kStartWait. False with why when no server answered in that time; it keeps trying.
    bool Start(Listener* listener, std::string& why) override;
    void Stop() override;

private:
    struct Endpoint {
        std::string id;
        std::string name;
        bool unplugged = false;  // its active port is unavailable
    };
    using Endpoints = std::map<uint32_t, Endpoint>;  // by server index

    struct Callbacks;  // libpulse's C callbacks, defined with the code
    friend struct Callbacks;

    // All on the main-loop thread, or with its lock held.
    void Connect();
    void DropContext();
    // The attempt failed or the connection went: report it once, try again after kRetryInterval.
    void ConnectionLost(const std::string& why);
    void ListEverything();
    // One reply of a listing is in; the last one settles the state.
    void Listed();
    void Report(const Endpoint& endpoint, AudioFlow flow);
    void ReportDifferences(const Endpoints& before, const Endpoints& after, AudioFlow flow);
    void Changed(Endpoints& known, uint32_t index, Endpoint endpoint, AudioFlow flow);
    void Removed(Endpoints& known, uint32_t index, AudioFlow flow);
    void Defaults(const std::string& sink, const std::string& source);
    void Release();

    pa_threaded_mainloop* loop = nullptr;
    Listener* listener = nullptr;
    // Everything below is used on the main-loop thread, or by Start/Stop holding the loop's lock.
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    pa_time_event* startDeadline = nullptr;
    bool stopping = false;
    bool inStart = false;           // a listing now reports nothing; later ones report the differences
    bool everListed = false;
    bool lostReported = false;      // the loss of the server was reported once
    bool firstAttemptDone = false;  // the first connection attempt has succeeded or failed
    std::string lastError;
    int listingsPending = 0;        // replies still due for the current listing
    Endpoints sinks, sources;       // monitor sources left out
    std::string defaultSink, defaultSource;
    Endpoints listedSinks, listedSources;  // being filled by a listing
    std::string listedDefaultSink, listedDefaultSource;
};

}  // namespace Zento::Platform
