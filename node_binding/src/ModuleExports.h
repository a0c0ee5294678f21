// The add-on's four JavaScript functions and the handles they work on. A handle is a plain object
// whose "__engine" external names a live wrapper; a handle whose wrapper was destroyed (or any
// other external) is refused like a bad handle instead of reaching freed memory.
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
    // Sets the four functions on exports; a function that cannot be made is left out.
    static napi_value RegisterExports(napi_env env, napi_value exports, ModuleDependencies dependencies);
    // The live wrapper a handle names, or null.
    static ZentoNodeConferenceEngine* Resolve(napi_env env, napi_value handle);

    static napi_value CreateConfEngine(napi_env env, napi_callback_info info);
    static napi_value DestroyConfEngine(napi_env env, napi_callback_info info);
    static napi_value ExecFun(napi_env env, napi_callback_info info);
    static napi_value LoadNodeEvents(napi_env env, napi_callback_info info);
};

}  // namespace zento
