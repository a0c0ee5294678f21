/*
 * Reads and changes the level and mute state of the default sink (Render) or default source
 * (capture). Every public call opens its own PulseCall and returns nullopt or false when the
 * server did not answer or the request failed. Read fills an Endpoint from the info callback, and
 * found stays false when no entry arrived.
 */
#include "platform/pulse/PulseSystemVolume.h"

#include "platform/pulse/PulseCall.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>

namespace Zento::Platform {
namespace {

constexpr const char* kClientName = "kvHelper volume";
// PulseAudio's names for whatever is the default at the moment of the request.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";
constexpr const char* kDefaultSource = "@DEFAULT_SOURCE@";

struct Endpoint {
    bool found = false;
    pa_cvolume volume{};
    bool muted = false;
};

// libpulse calls this once with eol 0 for the entry and again with eol set at the end; only the
// entry is copied.
void OnSink(pa_context*, const pa_sink_info* info, int eol, void* out) {
    if (eol == 0 && info) *static_cast<Endpoint*>(out) = {true, info->volume, info->mute != 0};
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* out) {
    if (eol == 0 && info) *static_cast<Endpoint*>(out) = {true, info->volume, info->mute != 0};
}

// done stays false when the operation never completes, so the setters report false on a timeout.
void OnSuccess(pa_context*, int success, void* out) { *static_cast<bool*>(out) = success != 0; }

Endpoint Read(PulseCall& session, AudioFlow flow) {
    Endpoint endpoint;
    if (!session.Ready()) return endpoint;
    pa_context* c = session.Context();
    // Finish's result is not needed: endpoint.found tells whether an entry came back.
    session.Finish(flow == AudioFlow::Render ? pa_context_get_sink_info_by_name(c, kDefaultSink, OnSink, &endpoint)
                                             : pa_context_get_source_info_by_name(c, kDefaultSource, OnSource, &endpoint));
    return endpoint;
}

}  // namespace

std::optional<float> PulseSystemVolume::Level(AudioFlow flow) {
    PulseCall session(kClientName);
    const Endpoint endpoint = Read(session, flow);
    if (!endpoint.found) return std::nullopt;
    // Boosted above 100 % still reads as full.
    return std::min(1.0f, static_cast<float>(pa_cvolume_max(&endpoint.volume)) / PA_VOLUME_NORM);
}

std::optional<bool> PulseSystemVolume::Muted(AudioFlow flow) {
    PulseCall session(kClientName);
    const Endpoint endpoint = Read(session, flow);
    if (!endpoint.found) return std::nullopt;
    return endpoint.muted;
}

bool PulseSystemVolume::SetLevel(AudioFlow flow, float level) {
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(level >= 0.0f && level <= 1.0f)) return false;
    PulseCall session(kClientName);
    // The current per-channel volume is read first, because scaling needs the existing channels.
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
    PulseCall session(kClientName);
    // Muting is a single flag, so no read is needed before the set.
    if (!session.Ready()) return false;
    bool done = false;
    pa_context* c = session.Context();
    session.Finish(flow == AudioFlow::Render ? pa_context_set_sink_mute_by_name(c, kDefaultSink, muted, OnSuccess, &done)
                                             : pa_context_set_source_mute_by_name(c, kDefaultSource, muted, OnSuccess, &done));
    return done;
}

}  // namespace Zento::Platform
