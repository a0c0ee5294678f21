/*
 * Watches the sinks and sources of a PulseAudio server from a libpulse threaded main loop and
 * turns what it sees into listener calls: endpoints added, removed, unplugged, and changes of
 * default. Start creates the loop and connects. It then waits under the loop lock until the first
 * full listing, a connection failure, or kStartWait. Each time the context becomes ready, it
 * subscribes to sink, source and server events and lists everything. The three listing replies are
 * counted in listingsPending and applied together. A lost connection is reported once and retried
 * every kRetryInterval until Stop, which frees the loop.
 */
#include "platform/pulse/PulseAudioEndpoints.h"

#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include "platform/linux/AlternateSignalStack.h"

namespace Zento::Platform {

namespace {

pa_mainloop_api* Api(pa_threaded_mainloop* loop) { return pa_threaded_mainloop_get_api(loop); }

// Time events of the main-loop API take an absolute wall-clock time, so the delay is added to now.
timeval In(std::chrono::milliseconds delay) {
    timeval when{};
    gettimeofday(&when, nullptr);
    pa_timeval_add(&when, static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
    return when;
}

// Only an explicit "not available" counts as unplugged; a missing active port or unknown
// availability counts as plugged.
bool Unplugged(const pa_sink_port_info* port) { return port && port->available == PA_PORT_AVAILABLE_NO; }
bool Unplugged(const pa_source_port_info* port) { return port && port->available == PA_PORT_AVAILABLE_NO; }

// Requests are fire-and-forget, with results arriving through callbacks, so the reference is
// dropped at once; a null operation from a failed request is tolerated.
void Forget(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

}  // namespace

// Static trampolines for libpulse's C callbacks; each one is registered with the
// PulseAudioEndpoints instance as its userdata.
struct PulseAudioEndpoints::Callbacks {
    static PulseAudioEndpoints& Self(void* self) { return *static_cast<PulseAudioEndpoints*>(self); }

    static void State(pa_context* context, void* self) {
        auto& me = Self(self);
        EnsureAlternateSignalStack();  // the main-loop thread runs our code
        // Nothing is done after Stop has begun, or for a context other than the current one.
        if (me.stopping || context != me.context) return;
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            // Events can arrive before the listing completes; Event drops them while
            // listingsPending is above zero.
            pa_context_set_subscribe_callback(context, Event, self);
            Forget(pa_context_subscribe(context,
                                        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                            PA_SUBSCRIPTION_MASK_SOURCE |
                                                                            PA_SUBSCRIPTION_MASK_SERVER),
                                        nullptr, nullptr));
            me.ListEverything();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            me.ConnectionLost(pa_strerror(pa_context_errno(context)));
        }
    }

    // Listing: the endpoints present now, gathered before anything is compared or reported.
    static void ListedSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto& me = Self(self);
        // Entries are keyed by the server's index. The end-of-list call, or an error call with
        // null info, counts as this listing's one completed reply.
        if (eol == 0 && info) {
            me.listedSinks[info->index] = {info->name ? info->name : "", info->description ? info->description : "",
                                           Unplugged(info->active_port)};
        } else {
            me.Listed();
        }
    }

    static void ListedSource(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto& me = Self(self);
        if (eol == 0 && info) {
            if (info->monitor_of_sink == PA_INVALID_INDEX) {
                me.listedSources[info->index] = {info->name ? info->name : "",
                                                 info->description ? info->description : "",
                                                 Unplugged(info->active_port)};
            }
        } else {
            me.Listed();
        }
    }

    static void ListedServer(pa_context*, const pa_server_info* info, void* self) {
        auto& me = Self(self);
        // Listed is counted even when info is null, so a failed server query cannot leave
        // listingsPending stuck; the defaults then stay empty.
        if (info) {
            me.listedDefaultSink = info->default_sink_name ? info->default_sink_name : "";
            me.listedDefaultSource = info->default_source_name ? info->default_source_name : "";
        }
        me.Listed();
    }

    // Changes while connected.
    static void Sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto& me = Self(self);
        if (eol == 0 && info) {
            // Changed reports only new endpoints and jack changes; a known endpoint whose name
            // changed but whose plug state did not keeps its stored entry.
            me.Changed(me.sinks, info->index,
                       {info->name ? info->name : "", info->description ? info->description : "",
                        Unplugged(info->active_port)},
                       AudioFlow::Render);
        }
    }

    static void Source(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto& me = Self(self);
        if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
            me.Changed(me.sources, info->index,
                       {info->name ? info->name : "", info->description ? info->description : "",
                        Unplugged(info->active_port)},
                       AudioFlow::Capture);
        }
    }

    static void Server(pa_context*, const pa_server_info* info, void* self) {
        if (!info) return;
        // Defaults compares with the stored names and reports only what changed.
        Self(self).Defaults(info->default_sink_name ? info->default_sink_name : "",
                            info->default_source_name ? info->default_source_name : "");
    }

    static void Event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self) {
        auto& me = Self(self);
        // While a listing runs, it is what tells the state; events resume once it is in.
        if (me.stopping || me.listingsPending > 0) return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Replies come in request order, so a new endpoint is known before a server change that
        // makes it the default.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            // A removal is answered from the known map because the server no longer has the
            // endpoint; new and change events both re-query it, and Changed decides what to
            // report.
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                me.Removed(me.sinks, index, AudioFlow::Render);
            } else {
                Forget(pa_context_get_sink_info_by_index(context, index, Sink, self));
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                me.Removed(me.sources, index, AudioFlow::Capture);
            } else {
                Forget(pa_context_get_source_info_by_index(context, index, Source, self));
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            Forget(pa_context_get_server_info(context, Server, self));
        }
    }

    // The timer is one-shot: it is freed and the pointer cleared so ConnectionLost can arm a new
    // one, and no reconnect is made once stopping.
    static void Retry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
        auto& me = Self(self);
        api->time_free(event);
        me.retry = nullptr;
        if (!me.stopping) me.Connect();
    }

    // Clearing startDeadline ends Start's wait loop, which tests it; the signal wakes that waiting
    // thread.
    static void StartWaitOver(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
        auto& me = Self(self);
        api->time_free(event);
        me.startDeadline = nullptr;
        pa_threaded_mainloop_signal(me.loop, 0);
    }
};

PulseAudioEndpoints::~PulseAudioEndpoints() { Stop(); }

// The callbacks are removed before disconnecting, so the disconnect's own state change cannot
// reach ConnectionLost and arm another retry.
void PulseAudioEndpoints::DropContext() {
    if (!context) return;
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

void PulseAudioEndpoints::Connect() {
    // The old context is dropped here, in the retry or in Start, never in ConnectionLost, which
    // runs inside that context's callback. listingsPending restarts so a listing of the old
    // context cannot hold back events of the new one.
    DropContext();
    listingsPending = 0;
    context = pa_context_new(Api(loop), "Zento device monitor");
    if (!context) {
        ConnectionLost("cannot create a client context");
        return;
    }
    pa_context_set_state_callback(context, Callbacks::State, this);
    // A null server name uses the client configuration, and NOAUTOSPAWN never starts a server; a
    // connect that fails at once goes straight to ConnectionLost.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        ConnectionLost(pa_strerror(pa_context_errno(context)));
    }
}

// lastError supplies Start's failure reason. The loss is reported only after a listing ever
// succeeded and only once until the next listing, so a server absent from the start produces no
// unavailable call.
void PulseAudioEndpoints::ConnectionLost(const std::string& why) {
    lastError = why;
    listingsPending = 0;
    if (everListed && !lostReported) {
        lostReported = true;
        listener->OnEndpointsUnavailable("PulseAudio connection lost: " + why);
    }
    firstAttemptDone = true;
    // Setting firstAttemptDone and signalling wakes Start when this is the first attempt failing.
    pa_threaded_mainloop_signal(loop, 0);
    // The context goes when the retry makes a new one: not from inside its own callback.
    if (!stopping && !retry) {
        const timeval when = In(kRetryInterval);
        retry = Api(loop)->time_new(Api(loop), &when, Callbacks::Retry, this);
    }
}

void PulseAudioEndpoints::ListEverything() {
    listedSinks.clear();
    listedSources.clear();
    listedDefaultSink.clear();
    listedDefaultSource.clear();
    // One for each request below: sink list, source list and server info, each ending in one
    // Listed call.
    listingsPending = 3;
    Forget(pa_context_get_sink_info_list(context, Callbacks::ListedSink, this));
    Forget(pa_context_get_source_info_list(context, Callbacks::ListedSource, this));
    Forget(pa_context_get_server_info(context, Callbacks::ListedServer, this));
}

void PulseAudioEndpoints::Listed() {
    // Calls arriving once the count is zero are ignored; only the last of the three replies
    // applies the listing.
    if (listingsPending == 0 || --listingsPending > 0) return;
    if (inStart) {
        // What is there at start is not news. (A server that comes later brings news: all of it.)
        sinks = listedSinks;
        sources = listedSources;
        defaultSink = listedDefaultSink;
        defaultSource = listedDefaultSource;
    } else {
        // Back after a loss: what changed meanwhile.
        ReportDifferences(sinks, listedSinks, AudioFlow::Render);
        ReportDifferences(sources, listedSources, AudioFlow::Capture);
        sinks = listedSinks;
        sources = listedSources;
        // Defaults runs after sources is replaced, so a microphone that appeared during the loss
        // can be reported as the default capture endpoint.
        Defaults(listedDefaultSink, listedDefaultSource);
    }
    everListed = true;
    // lostReported is cleared so the next loss is reported again.
    lostReported = false;
    firstAttemptDone = true;
    pa_threaded_mainloop_signal(loop, 0);
}

void PulseAudioEndpoints::Report(const Endpoint& endpoint, AudioFlow flow) {
    if (endpoint.unplugged) {
        listener->OnEndpointUnplugged(endpoint.id, endpoint.name, flow);
    } else {
        listener->OnEndpointAdded(endpoint.id, endpoint.name, flow);
    }
}

// Endpoints are matched by id rather than by server index, so a device that comes back with a
// different index counts as the same one.
void PulseAudioEndpoints::ReportDifferences(const Endpoints& before, const Endpoints& after, AudioFlow flow) {
    const auto find = [](const Endpoints& endpoints, const std::string& id) -> const Endpoint* {
        for (const auto& [index, endpoint] : endpoints) {
            if (endpoint.id == id) return &endpoint;
        }
        return nullptr;
    };
    // With before {a, b} and after {b unplugged, c}: a is reported removed, b is reported
    // unplugged, and c is reported added.
    for (const auto& [index, endpoint] : before) {
        if (!find(after, endpoint.id)) listener->OnEndpointRemoved(endpoint.id, endpoint.name, flow);
    }
    for (const auto& [index, endpoint] : after) {
        const Endpoint* earlier = find(before, endpoint.id);
        if (!earlier || earlier->unplugged != endpoint.unplugged) Report(endpoint, flow);
    }
}

// Used for live events, keyed by the server index carried in the event.
void PulseAudioEndpoints::Changed(Endpoints& known, uint32_t index, Endpoint endpoint, AudioFlow flow) {
    const auto found = known.find(index);
    if (found == known.end()) {
        known[index] = endpoint;
        Report(endpoint, flow);
    } else if (found->second.unplugged != endpoint.unplugged) {
        found->second = endpoint;
        Report(endpoint, flow);  // its jack: unplugged, or plugged in again
    }
}

void PulseAudioEndpoints::Removed(Endpoints& known, uint32_t index, AudioFlow flow) {
    const auto found = known.find(index);
    if (found == known.end()) return;  // a monitor source, or never seen
    const Endpoint endpoint = found->second;
    known.erase(found);
    listener->OnEndpointRemoved(endpoint.id, endpoint.name, flow);
}

// An empty name, meaning no default, is stored but not reported.
void PulseAudioEndpoints::Defaults(const std::string& sink, const std::string& source) {
    if (sink != defaultSink) {
        defaultSink = sink;
        if (!sink.empty()) listener->OnDefaultEndpointChanged(sink, AudioFlow::Render);
    }
    if (source != defaultSource) {
        defaultSource = source;
        // A sink's monitor can become the default source; it is not a microphone.
        bool capture = false;
        // The new default is reported as a capture endpoint only when it is one of the known
        // non-monitor sources, matched by id.
        for (const auto& [index, endpoint] : sources) capture = capture || endpoint.id == source;
        if (capture) listener->OnDefaultEndpointChanged(source, AudioFlow::Capture);
    }
}

bool PulseAudioEndpoints::Start(Listener* listenerValue, std::string& why) {
    // A second Start while running returns true without changing the listener or why.
    if (loop) return true;
    listener = listenerValue;
    stopping = false;
    everListed = false;
    lostReported = false;
    firstAttemptDone = false;
    lastError.clear();
    loop = pa_threaded_mainloop_new();
    if (!loop || pa_threaded_mainloop_start(loop) < 0) {
        why = "cannot start the PulseAudio client loop";
        Release();
        return false;
    }
    // The lock is held from here, so loop-thread callbacks wait until pa_threaded_mainloop_wait
    // releases it; the wait takes the lock back before it returns.
    pa_threaded_mainloop_lock(loop);
    inStart = true;
    Connect();
    // The first attempt ends with the endpoints listed or with a failure; a server that accepts
    // and then says nothing is not waited for longer than kStartWait.
    const timeval deadline = In(kStartWait);
    // The wait below ends when either firstAttemptDone is set or StartWaitOver clears
    // startDeadline.
    startDeadline = Api(loop)->time_new(Api(loop), &deadline, Callbacks::StartWaitOver, this);
    while (!firstAttemptDone && startDeadline) pa_threaded_mainloop_wait(loop);
    // When the attempt finished first, the deadline timer is still armed and is freed here under
    // the lock.
    if (startDeadline) {
        Api(loop)->time_free(startDeadline);
        startDeadline = nullptr;
    }
    inStart = false;
    // Only a completed listing counts. On failure, the loop keeps running and retrying until Stop.
    const bool ready = everListed;
    if (!ready) {
        why = lastError.empty() ? "no answer from the PulseAudio server" : "no PulseAudio server: " + lastError;
    }
    pa_threaded_mainloop_unlock(loop);
    return ready;
}

void PulseAudioEndpoints::Stop() { Release(); }

// stopping is set under the lock so any callback that runs later does nothing; the retry timer and
// context are released before the loop thread is stopped and freed.
void PulseAudioEndpoints::Release() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    stopping = true;
    if (retry) {
        Api(loop)->time_free(retry);
        retry = nullptr;
    }
    DropContext();
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
    // The known state is cleared so a later Start begins from nothing; the listener pointer is
    // kept.
    sinks.clear();
    sources.clear();
    defaultSink.clear();
    defaultSource.clear();
}

}  // namespace Zento::Platform
