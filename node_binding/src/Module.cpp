// Registration of ZentoConferenceNodeExt.node: Node-API version 8, the four exports, screen and
// window positions from the X server.
#include <node_api.h>

#include "node_binding/src/ModuleExports.h"
#include "platform/x11/X11WindowSystem.h"

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    zento::ModuleDependencies dependencies;
    dependencies.windowSystem = [] { return std::make_shared<Zento::Platform::X11WindowSystem>(); };
    return zento::ConferenceEngineWrapper::RegisterExports(env, exports, std::move(dependencies));
}

}
