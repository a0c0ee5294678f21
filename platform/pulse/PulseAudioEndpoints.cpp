#include "platform/pulse/PulseAudioEndpoints.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace Zento::Platform {

struct PulseAudioEndpoints::Callbacks {
    static PulseAudioEndpoints& Self(void* self) { return *static_cast<PulseAudioEndpoints*>(self); }

    static void State(pa_context* context, void* self) {
        auto& me = Self(self);
        const pa_context_state_t state = pa_context_get_state(context);
        if (me.reporting && !me.stopping && !PA_CONTEXT_IS_GOOD(state)) {
            me.reporting = false;
            me.listener->OnEndpointsUnavailable(std::string("PulseAudio connection lost: ") +
                                                pa_strerror(pa_context_errno(context)));
        }
        pa_threaded_mainloop_signal(me.loop, 0);
    }

    static void Sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto& me = Self(self);
        if (eol == 0 && info) {
            me.Added(me.sinks, info->index, {info->name ? info->name : "", info->description ? info->description : ""},
                     AudioFlow::Render);
        }
        pa_threaded_mainloop_signal(me.loop, 0);
    }

    static void Source(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto& me = Self(self);
        if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
            me.Added(me.sources, info->index,
                     {info->name ? info->name : "", info->description ? info->description : ""}, AudioFlow::Capture);
        }
        pa_threaded_mainloop_signal(me.loop, 0);
    }

    static void Server(pa_context*, const pa_server_info* info, void* self) {
        auto& me = Self(self);
        if (info) {
            const std::string sink = info->default_sink_name ? info->default_sink_name : "";
            const std::string source = info->default_source_name ? info->default_source_name : "";
            if (sink != me.defaultSink) {
                me.defaultSink = sink;
                if (me.reporting && !sink.empty()) me.listener->OnDefaultEndpointChanged(sink, AudioFlow::Render);
            }
            if (source != me.defaultSource) {
                me.defaultSource = source;
                // A sink's monitor can become the default source; it is not a microphone.
                bool capture = false;
                for (const auto& [index, endpoint] : me.sources) capture = capture || endpoint.id == source;
                if (me.reporting && capture) me.listener->OnDefaultEndpointChanged(source, AudioFlow::Capture);
            }
        }
        pa_threaded_mainloop_signal(me.loop, 0);
    }

    static void Event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self) {
        auto& me = Self(self);
        if (me.stopping) return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Replies come in request order, so a new endpoint is known before a server change that
        // makes it the default.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            if (kind == PA_SUBSCRIPTION_EVENT_NEW) Forget(pa_context_get_sink_info_by_index(context, index, Sink, self));
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) me.Removed(me.sinks, index, AudioFlow::Render);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
                Forget(pa_context_get_source_info_by_index(context, index, Source, self));
            }
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) me.Removed(me.sources, index, AudioFlow::Capture);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            Forget(pa_context_get_server_info(context, Server, self));
        }
    }

    static void Done(pa_context*, int, void* self) { pa_threaded_mainloop_signal(Self(self).loop, 0); }

    static void Forget(pa_operation* operation) {
        if (operation) pa_operation_unref(operation);
    }
};

PulseAudioEndpoints::~PulseAudioEndpoints() { Stop(); }

void PulseAudioEndpoints::Added(std::map<uint32_t, Endpoint>& known, uint32_t index, Endpoint endpoint,
                                AudioFlow flow) {
    if (known.count(index)) return;
    known[index] = endpoint;
    if (reporting) listener->OnEndpointAdded(endpoint.id, endpoint.name, flow);
}

void PulseAudioEndpoints::Removed(std::map<uint32_t, Endpoint>& known, uint32_t index, AudioFlow flow) {
    const auto found = known.find(index);
    if (found == known.end()) return;  // a monitor source, or never seen
    const Endpoint endpoint = found->second;
    known.erase(found);
    if (reporting) listener->OnEndpointRemoved(endpoint.id, endpoint.name, flow);
}

bool PulseAudioEndpoints::Start(Listener* listenerValue, std::string& why) {
    if (loop) return true;
    listener = listenerValue;
    stopping = false;
    reporting = false;
    loop = pa_threaded_mainloop_new();
    if (!loop || pa_threaded_mainloop_start(loop) < 0) {
        why = "cannot start the PulseAudio client loop";
        Release();
        return false;
    }
    pa_threaded_mainloop_lock(loop);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Zento device monitor");
    bool ready = false;
    if (context) {
        pa_context_set_state_callback(context, Callbacks::State, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(context);
                if (state == PA_CONTEXT_READY) ready = true;
                if (!PA_CONTEXT_IS_GOOD(state) || ready) break;
                pa_threaded_mainloop_wait(loop);
            }
        }
    }
    if (!ready) {
        why = std::string("no PulseAudio server: ") +
              (context ? pa_strerror(pa_context_errno(context)) : "cannot create a client context");
        pa_threaded_mainloop_unlock(loop);
        Release();
        return false;
    }
    // Subscribe first, then list what is there: an endpoint added in between is seen twice and
    // kept once.
    pa_context_set_subscribe_callback(context, Callbacks::Event, this);
    pa_operation* const operations[] = {
        pa_context_subscribe(context,
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                                 PA_SUBSCRIPTION_MASK_SERVER),
                             Callbacks::Done, this),
        pa_context_get_sink_info_list(context, Callbacks::Sink, this),
        pa_context_get_source_info_list(context, Callbacks::Source, this),
        pa_context_get_server_info(context, Callbacks::Server, this)};
    for (pa_operation* operation : operations) {
        while (operation && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        if (operation) pa_operation_unref(operation);
    }
    reporting = PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    pa_threaded_mainloop_unlock(loop);
    if (!reporting) {
        why = "PulseAudio connection lost while listing the endpoints";
        Release();
        return false;
    }
    return true;
}

void PulseAudioEndpoints::Stop() {
    if (!loop) return;
    Release();
}

void PulseAudioEndpoints::Release() {
    if (!loop) return;
    if (context) {
        pa_threaded_mainloop_lock(loop);
        stopping = true;
        reporting = false;
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        pa_threaded_mainloop_unlock(loop);
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
    sinks.clear();
    sources.clear();
    defaultSink.clear();
    defaultSource.clear();
}

}  // namespace Zento::Platform
