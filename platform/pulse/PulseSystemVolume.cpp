#include "platform/pulse/PulseSystemVolume.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

namespace Zento::Platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBudget = std::chrono::seconds(2);
// PulseAudio's names for whatever is the default at the moment of the request.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";
constexpr const char* kDefaultSource = "@DEFAULT_SOURCE@";

struct Endpoint {
    bool found = false;
    pa_cvolume volume{};
    bool muted = false;
};

// One connection to the server for one call, driven on the calling thread.
class Session {
public:
    Session() : deadline(Clock::now() + kBudget) {
        loop = pa_mainloop_new();
        if (!loop) return;
        context = pa_context_new(pa_mainloop_get_api(loop), "kvHelper volume");
        if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        ready = RunUntil([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
    }

    ~Session() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Ready() const { return ready; }
    pa_context* Context() const { return context; }

    // Runs the operation to its end; false when it could not be sent, failed the connection or
    // ran out of time.
    bool Finish(pa_operation* operation) {
        if (!operation) return false;
        const bool done = RunUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

private:
    bool RunUntil(const std::function<bool()>& done) {
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    const Clock::time_point deadline;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool ready = false;
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* out) {
    if (eol == 0 && info) *static_cast<Endpoint*>(out) = {true, info->volume, info->mute != 0};
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* out) {
    if (eol == 0 && info) *static_cast<Endpoint*>(out) = {true, info->volume, info->mute != 0};
}

void OnSuccess(pa_context*, int success, void* out) { *static_cast<bool*>(out) = success != 0; }

Endpoint Read(Session& session, AudioFlow flow) {
    Endpoint endpoint;
    if (!session.Ready()) return endpoint;
    pa_context* c = session.Context();
    session.Finish(flow == AudioFlow::Render ? pa_context_get_sink_info_by_name(c, kDefaultSink, OnSink, &endpoint)
                                             : pa_context_get_source_info_by_name(c, kDefaultSource, OnSource, &endpoint));
    return endpoint;
}

}  // namespace

std::optional<float> PulseSystemVolume::Level(AudioFlow flow) {
    Session session;
    const Endpoint endpoint = Read(session, flow);
    if (!endpoint.found) return std::nullopt;
    // Boosted above 100 % still reads as full.
    return std::min(1.0f, static_cast<float>(pa_cvolume_max(&endpoint.volume)) / PA_VOLUME_NORM);
}

std::optional<bool> PulseSystemVolume::Muted(AudioFlow flow) {
    Session session;
    const Endpoint endpoint = Read(session, flow);
    if (!endpoint.found) return std::nullopt;
    return endpoint.muted;
}

bool PulseSystemVolume::SetLevel(AudioFlow flow, float level) {
    if (!(level >= 0.0f && level <= 1.0f)) return false;
    Session session;
    Endpoint endpoint = Read(session, flow);
    if (!endpoint.found) return false;
    // Scaling the loudest channel keeps the balance between channels.
    pa_cvolume_scale(&endpoint.volume, static_cast<pa_volume_t>(std::lround(level * PA_VOLUME_NORM)));
    bool done = false;
    pa_context* c = session.Context();
    session.Finish(flow == AudioFlow::Render
                       ? pa_context_set_sink_volume_by_name(c, kDefaultSink, &endpoint.volume, OnSuccess, &done)
                       : pa_context_set_source_volume_by_name(c, kDefaultSource, &endpoint.volume, OnSuccess, &done));
    return done;
}

bool PulseSystemVolume::SetMuted(AudioFlow flow, bool muted) {
    Session session;
    if (!session.Ready()) return false;
    bool done = false;
    pa_context* c = session.Context();
    session.Finish(flow == AudioFlow::Render ? pa_context_set_sink_mute_by_name(c, kDefaultSink, muted, OnSuccess, &done)
                                             : pa_context_set_source_mute_by_name(c, kDefaultSource, muted, OnSuccess, &done));
    return done;
}

}  // namespace Zento::Platform
