// One short connection to the PulseAudio server for one call: libpulse's plain main loop driven on
// the calling thread, so a restarted server or a changed default is always seen. A call waits at
// most two seconds.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

namespace Zento::Platform {

class PulseCall {
public:
    // clientName is what the server shows for the connection.
    explicit PulseCall(const char* clientName);
    ~PulseCall();
    PulseCall(const PulseCall&) = delete;
    PulseCall& operator=(const PulseCall&) = delete;

    bool Ready() const { return ready; }
    pa_context* Context() const { return context; }

    // Runs the operation to its end; false when it could not be sent, failed the connection or
    // ran out of time.
    bool Finish(pa_operation* operation);

private:
    bool RunUntil(const std::function<bool()>& done);

    const std::chrono::steady_clock::time_point deadline;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool ready = false;
};

}  // namespace Zento::Platform
