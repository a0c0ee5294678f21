/*
 * Wraps one Node-API thread-safe function behind a mutex-guarded pointer. Start creates it, Post
 * and Wake queue items from any thread, and KeepAlive refs or unrefs it. Close or the finaliser
 * ends it.
 */
#include "node_binding/src/EventPush.h"

bool EventPush::Start(napi_env env, void* context, napi_threadsafe_function_call_js callJs) {
    napi_value name = nullptr;
    if (napi_create_string_utf8(env, "ZentoConferenceNodeExt events", NAPI_AUTO_LENGTH, &name) != napi_ok) {
        return false;
    }
    // This heap-held shared_ptr, passed as finalize data, keeps the object alive until Finalize
    // deletes it.
    auto* self = new std::shared_ptr<EventPush>(shared_from_this());
    napi_threadsafe_function created = nullptr;
    // A queue size of 0 means unbounded, so nonblocking posts are not refused for being full.
    if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, self, Finalize, context, callJs,
                                        &created) != napi_ok) {
        delete self;
        return false;
    }
    // The function starts unreferenced, which matches kept = false.
    napi_unref_threadsafe_function(env, created);
    std::lock_guard lock(mutex);
    function = created;
    return true;
}

void EventPush::Finalize(napi_env, void* data, void*) {
    auto* self = static_cast<std::shared_ptr<EventPush>*>(data);
    {
        std::lock_guard lock((*self)->mutex);
        (*self)->function = nullptr;
    }
    delete self;
}

bool EventPush::Post(void* item) {
    std::lock_guard lock(mutex);
    return function && napi_call_threadsafe_function(function, item, napi_tsfn_nonblocking) == napi_ok;
}

void EventPush::KeepAlive(napi_env env, bool keep) {
    std::lock_guard lock(mutex);
    // Skipping a repeated request keeps the ref and unref calls balanced.
    if (!function || keep == kept) {
        return;
    }
    kept = keep;
    if (keep) {
        napi_ref_threadsafe_function(env, function);
    } else {
        napi_unref_threadsafe_function(env, function);
    }
}

void EventPush::Close() {
    std::lock_guard lock(mutex);
    if (function) {
        napi_release_threadsafe_function(function, napi_tsfn_abort);
        function = nullptr;
    }
}
