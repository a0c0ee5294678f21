/*
 * Runs one short libpulse session on the calling thread. The constructor creates a plain main loop
 * and context, connects without starting a server and pumps the loop until the context is ready.
 * Finish then pumps it until one operation stops running. Connecting and every later Finish share
 * a single deadline fixed at construction, so two seconds bound the whole session, not each call.
 */
#include "platform/pulse/PulseCall.h"

namespace Zento::Platform {

PulseCall::PulseCall(const char* clientName) : deadline(std::chrono::steady_clock::now() + std::chrono::seconds(2)) {
    loop = pa_mainloop_new();
    if (!loop) return;
    context = pa_context_new(pa_mainloop_get_api(loop), clientName);
    // On either failure ready stays false; the destructor still disconnects and releases whatever
    // was created.
    if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    ready = RunUntil([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
}

PulseCall::~PulseCall() {
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    if (loop) pa_mainloop_free(loop);
}

bool PulseCall::Finish(pa_operation* operation) {
    if (!operation) return false;
    const bool done = RunUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // An operation that has not finished by the deadline is cancelled before its reference is
    // dropped.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

bool PulseCall::RunUntil(const std::function<bool()>& done) {
    while (!done()) {
        // A failed or terminated context ends the wait at once, so a refused connection does not
        // use up the two seconds.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // The poll timeout is the time left in microseconds, for example 1500000 with 1.5 s to go,
        // so no single pass runs past the deadline.
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

}  // namespace Zento::Platform
