// EventPush: how engine threads wake JavaScript. One Node-API thread-safe function per handle;
// an engine thread posts a wake when the handle's event queue turns non-empty (or a frame arrives
// that was not yet announced), and the serial call thread posts the completions of asynchronous
// calls. The JavaScript side drains everything that piled up since the last wake in one batch.
//
// The thread-safe function can go away under us when its environment is torn down (a worker
// ends, a window reloads): its finaliser clears the pointer under the same mutex every post
// takes, so a late post is refused instead of reaching a freed function.
#pragma once

#include <node_api.h>

#include <memory>
#include <mutex>

class EventPush : public std::enable_shared_from_this<EventPush> {
public:
    // JavaScript thread. callJs runs on the JavaScript thread for every post, with the item posted
    // (nullptr for a wake), and with a null environment for items left over at teardown.
    bool Start(napi_env env, void* context, napi_threadsafe_function_call_js callJs);
    // Any thread. A wake carries no item. False when the function is gone (the caller keeps item).
    bool Wake() { return Post(nullptr); }
    bool Post(void* item);
    // JavaScript thread: whether a pending wake keeps the event loop alive.
    void KeepAlive(napi_env env, bool keep);
    // JavaScript thread: no more posts; queued items are handed to callJs with a null environment.
    void Close();

private:
    static void Finalize(napi_env env, void* data, void* hint);

    std::mutex mutex;
    napi_threadsafe_function function = nullptr;
    bool kept = false;
};
