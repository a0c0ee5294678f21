// The add-on's JavaScript functions and the handles they work on. A handle is a plain object
// whose "__engine" external names a live wrapper; a handle whose wrapper was destroyed (or any
// other external) is refused like a bad handle instead of reaching freed memory.
//
// The boundary's rules: every call holds the wrapper it works on until it returns (JavaScript run
// from inside a call may destroy the handle); no C++ exception leaves an export (each becomes a
// JavaScript error); argument lists are capped; and when an environment ends (a worker exits, a
// window reloads) its handles' engines are stopped and destroyed.
//
// Beyond the four polled functions: "setEventListener"(handle, fn) has engine events and frame
// notices pushed to fn(events, frames) in batches, and "execFunAsync"(handle, name, args) runs a
// table entry that may block on the network on the handle's serial call thread and answers a
// promise of its result.
#pragma once

#include <node_api.h>

#include <functional>
#include <memory>

#include "platform/WindowSystem.h"

class ZentoNodeConferenceEngine;

namespace zento {

struct ModuleDependencies {
    // Made once per handle: where screen and window positions come from.
    std::function<std::shared_ptr<Zento::Platform::WindowSystem>()> windowSystem;
};

class ConferenceEngineWrapper {
public:
    // Longest argument list execFun converts; no table entry takes more than five.
    static constexpr uint32_t kMaxArguments = 16;

    // Sets the functions on exports (a function that cannot be made is left out) and arranges for
    // this environment's handles to be destroyed when it ends.
    static napi_value RegisterExports(napi_env env, napi_value exports, ModuleDependencies dependencies);
    // The live wrapper a handle names, or null; the caller shares in keeping it alive.
    static std::shared_ptr<ZentoNodeConferenceEngine> Resolve(napi_env env, napi_value handle);

    static napi_value CreateConfEngine(napi_env env, napi_callback_info info);
    static napi_value DestroyConfEngine(napi_env env, napi_callback_info info);
    static napi_value ExecFun(napi_env env, napi_callback_info info);
    static napi_value LoadNodeEvents(napi_env env, napi_callback_info info);
    static napi_value SetEventListener(napi_env env, napi_callback_info info);
    static napi_value ExecFunAsync(napi_env env, napi_callback_info info);
};

}  // namespace zento
