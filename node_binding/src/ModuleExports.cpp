#include "node_binding/src/ModuleExports.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "node_binding/src/NapiConvert.h"
#include "node_binding/src/ZentoNodeConferenceEngine.h"

namespace zento {

namespace {

// Live wrappers by a number that is never reused, so a stale handle can never name a newer
// wrapper that happens to sit at the old address.
class HandleRegistry {
public:
    uint64_t Add(std::unique_ptr<ZentoNodeConferenceEngine> wrapper) {
        std::lock_guard lock(mutex);
        const uint64_t id = ++lastId;
        live.emplace(id, std::move(wrapper));
        return id;
    }
    ZentoNodeConferenceEngine* Find(uint64_t id) {
        std::lock_guard lock(mutex);
        const auto found = live.find(id);
        return found == live.end() ? nullptr : found->second.get();
    }
    std::unique_ptr<ZentoNodeConferenceEngine> Take(uint64_t id) {
        std::lock_guard lock(mutex);
        const auto found = live.find(id);
        if (found == live.end()) {
            return nullptr;
        }
        auto wrapper = std::move(found->second);
        live.erase(found);
        return wrapper;
    }

private:
    std::mutex mutex;
    uint64_t lastId = 0;
    std::map<uint64_t, std::unique_ptr<ZentoNodeConferenceEngine>> live;
};

HandleRegistry& Registry() {
    static auto* registry = new HandleRegistry();  // never destroyed: outlives every environment
    return *registry;
}

ModuleDependencies& Dependencies() {
    static ModuleDependencies dependencies;
    return dependencies;
}

constexpr const char* kBadHandle = "Expected an object as the first argument";

// The id a handle carries, or 0.
uint64_t HandleId(napi_env env, napi_value handle) {
    napi_value external = nullptr;
    napi_valuetype type;
    void* data = nullptr;
    if (napi_typeof(env, handle, &type) != napi_ok || type != napi_object ||
        napi_get_named_property(env, handle, "__engine", &external) != napi_ok ||
        napi_typeof(env, external, &type) != napi_ok || type != napi_external ||
        napi_get_value_external(env, external, &data) != napi_ok) {
        return 0;
    }
    return reinterpret_cast<uintptr_t>(data);
}

napi_value Undefined(napi_env env) {
    napi_value undefined = nullptr;
    napi_get_undefined(env, &undefined);
    return undefined;
}

}  // namespace

ZentoNodeConferenceEngine* ConferenceEngineWrapper::Resolve(napi_env env, napi_value handle) {
    const uint64_t id = HandleId(env, handle);
    return id ? Registry().Find(id) : nullptr;
}

napi_value ConferenceEngineWrapper::RegisterExports(napi_env env, napi_value exports, ModuleDependencies dependencies) {
    Dependencies() = std::move(dependencies);
    const std::pair<const char*, napi_callback> functions[] = {
        {"createConfEngine", CreateConfEngine},
        {"destroyConfEngine", DestroyConfEngine},
        {"execFun", ExecFun},
        {"loadNodeEvents", LoadNodeEvents},
    };
    for (const auto& [name, callback] : functions) {
        napi_value function = nullptr;
        if (napi_create_function(env, nullptr, 0, callback, nullptr, &function) != napi_ok ||
            napi_set_named_property(env, exports, name, function) != napi_ok) {
            char context[128];
            std::snprintf(context, sizeof context, "init node method error,funNmae:%s", name);
            (void)node_napi::ErrorText(env, context);  // no log is open before a handle exists
        }
    }
    return exports;
}

napi_value ConferenceEngineWrapper::CreateConfEngine(napi_env env, napi_callback_info) {
    napi_value object = nullptr;
    if (napi_create_object(env, &object) != napi_ok) {
        return nullptr;
    }
    auto windows = Dependencies().windowSystem ? Dependencies().windowSystem() : nullptr;
    auto wrapper = std::make_unique<ZentoNodeConferenceEngine>(std::move(windows));
    const uint64_t id = Registry().Add(std::move(wrapper));
    napi_value external = nullptr;
    if (napi_create_external(env, reinterpret_cast<void*>(static_cast<uintptr_t>(id)), nullptr, nullptr, &external) !=
        napi_ok) {
        Registry().Take(id);
        napi_throw_error(env, nullptr, "Failed to create the external");
        return nullptr;
    }
    if (napi_set_named_property(env, object, "__engine", external) != napi_ok) {
        Registry().Take(id);
        napi_throw_error(env, nullptr, "Failed to set the engine");
        return nullptr;
    }
    return object;
}

napi_value ConferenceEngineWrapper::DestroyConfEngine(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1] = {};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1) {
        napi_throw_type_error(env, nullptr, "Wrong number of arguments");
        return nullptr;
    }
    const uint64_t id = HandleId(env, argv[0]);
    auto wrapper = id ? Registry().Take(id) : nullptr;
    if (!wrapper) {
        napi_throw_type_error(env, nullptr, kBadHandle);
        return nullptr;
    }
    wrapper.reset();  // stops the engine first, then lets go of the sink, the queue and the frames
    return Undefined(env);
}

napi_value ConferenceEngineWrapper::ExecFun(napi_env env, napi_callback_info info) {
    size_t argc = 3;
    napi_value argv[3] = {};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 3) {
        return nullptr;  // "execFun Wrong arguments. argsc:<n>": no log is known yet to write it to
    }
    ZentoNodeConferenceEngine* wrapper = Resolve(env, argv[0]);
    if (!wrapper) {
        napi_throw_type_error(env, nullptr, kBadHandle);
        return nullptr;
    }
    NodeLogger& logger = wrapper->Logger();
    uint32_t count = 0;
    bool isArray = false;
    if (napi_is_array(env, argv[2], &isArray) != napi_ok || !isArray ||
        napi_get_array_length(env, argv[2], &count) != napi_ok) {
        count = 0;
    }
    std::vector<Variant> arguments(count);
    const std::string name = node_napi::convertNValueToVariant(env, argv[1], logger).toString();
    for (uint32_t i = 0; i < count; ++i) {
        napi_value element = nullptr;
        if (napi_get_element(env, argv[2], i, &element) != napi_ok) {
            const std::string context = "execFun Wrong arguments. napi_get_element:" + std::to_string(i);
            NLOG_AS(logger, NODE_LOG_ERROR, "zento::ConferenceEngineWrapper::ExecFun", "%s",
                    node_napi::ErrorText(env, context.c_str()).c_str());
            return nullptr;
        }
        arguments[i] = node_napi::convertNValueToVariant(env, element, logger);
        if (arguments[i].IsNull()) {
            NLOG_AS(logger, NODE_LOG_ERROR, "zento::ConferenceEngineWrapper::ExecFun", "call method args is not valid");
            return nullptr;
        }
    }
    Variant result = wrapper->runFunction(name, env, arguments.size(), arguments.data());
    if (result.IsNull()) {
        return nullptr;
    }
    return node_napi::convertVariantToNValue(env, result, logger);
}

napi_value ConferenceEngineWrapper::LoadNodeEvents(napi_env env, napi_callback_info info) {
    static constexpr const char* fn = "zento::ConferenceEngineWrapper::LoadNodeEvents";
    size_t argc = 1;
    napi_value argv[1] = {};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 1) {
        return nullptr;  // "LoadNodeEvents Wrong arguments. argsc:<n>"
    }
    ZentoNodeConferenceEngine* wrapper = Resolve(env, argv[0]);
    if (!wrapper) {
        napi_throw_type_error(env, nullptr, kBadHandle);
        return nullptr;
    }
    NodeLogger& logger = wrapper->Logger();
    auto logError = [&](const char* context) {
        NLOG_AS(logger, NODE_LOG_ERROR, fn, "%s", node_napi::ErrorText(env, context).c_str());
    };
    napi_value list = nullptr;
    if (napi_create_array(env, &list) != napi_ok) {
        logError("loadNodeEvents dataEventList napi_create_array error..");
        return nullptr;  // the queue is left as it is
    }
    napi_value null = nullptr;
    napi_get_null(env, &null);
    uint32_t next = 0;
    // Every event taken here reaches JavaScript: a parameter that cannot be converted arrives as
    // null, and an event that cannot be built is logged and skipped without costing the others.
    for (const auto& event : wrapper->EventQueue().TakeAll()) {
        napi_value object = nullptr;
        if (napi_create_object(env, &object) != napi_ok) {
            logError("loadNodeEvents dataEvent napi_create_object error..");
            continue;
        }
        node_napi::setNObjectProperty(env, object, "key", node_napi::strToNValue(env, event->name));
        napi_value parameters = nullptr;
        if (napi_create_array(env, &parameters) != napi_ok) {
            logError("loadNodeEvents dataParms napi_create_array error..");
            continue;
        }
        for (uint32_t i = 0; i < event->parameters.size(); ++i) {
            napi_value value = node_napi::convertVariantToNValue(env, *event->parameters[i], logger);
            if (napi_set_element(env, parameters, i, value ? value : null) != napi_ok) {
                logError("loadNodeEvents nParm napi_set_element error..");
            }
        }
        if (napi_set_named_property(env, object, "parms", parameters) != napi_ok) {
            logError("loadNodeEvents dataParms napi_set_named_property error..");
            continue;
        }
        if (napi_set_element(env, list, next, object) != napi_ok) {
            logError("loadNodeEvents dataEvent napi_set_element error..");
            continue;
        }
        ++next;
    }
    return list;
}

}  // namespace zento
