#include "node_binding/src/ModuleExports.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/util/SerialTaskQueue.h"
#include "node_binding/src/NapiConvert.h"
#include "node_binding/src/ZentoNodeConferenceEngine.h"

namespace zento {

namespace {

// What the module keeps per handle besides the wrapper: the environment that made it, the pushed
// events' listener, the serial call thread of execFunAsync and the promises it still owes.
// Everything but the wrapper is touched on that environment's JavaScript thread only.
struct Handle {
    std::shared_ptr<ZentoNodeConferenceEngine> wrapper;
    napi_env env = nullptr;
    napi_ref listener = nullptr;
    std::unique_ptr<Zento::SerialTaskQueue> calls;
    std::map<uint64_t, napi_deferred> owed;
    uint64_t lastCall = 0;
};

// A finished asynchronous call on its way to the JavaScript thread.
struct CallDone {
    uint64_t call = 0;
    Variant result;
};

// Live handles by a number that is never reused, so a stale handle can never name a newer wrapper
// that happens to sit at the old address.
class HandleRegistry {
public:
    uint64_t Add(std::shared_ptr<Handle> handle) {
        std::lock_guard lock(mutex);
        const uint64_t id = ++lastId;
        live.emplace(id, std::move(handle));
        return id;
    }
    std::shared_ptr<Handle> Find(uint64_t id) {
        std::lock_guard lock(mutex);
        const auto found = live.find(id);
        return found == live.end() ? nullptr : found->second;
    }
    std::shared_ptr<Handle> Take(uint64_t id) {
        std::lock_guard lock(mutex);
        const auto found = live.find(id);
        if (found == live.end()) {
            return nullptr;
        }
        auto handle = std::move(found->second);
        live.erase(found);
        return handle;
    }
    std::vector<std::shared_ptr<Handle>> TakeEnvironment(napi_env env) {
        std::vector<std::shared_ptr<Handle>> taken;
        std::lock_guard lock(mutex);
        for (auto it = live.begin(); it != live.end();) {
            if (it->second->env == env) {
                taken.push_back(std::move(it->second));
                it = live.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

private:
    std::mutex mutex;
    uint64_t lastId = 0;
    std::map<uint64_t, std::shared_ptr<Handle>> live;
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
constexpr const char* kExecFun = "zento::ConferenceEngineWrapper::ExecFun";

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

std::shared_ptr<Handle> FindHandle(napi_env env, napi_value value) {
    const uint64_t id = HandleId(env, value);
    return id ? Registry().Find(id) : nullptr;
}

napi_value Undefined(napi_env env) {
    napi_value undefined = nullptr;
    napi_get_undefined(env, &undefined);
    return undefined;
}

void ThrowUnlessPending(napi_env env, const char* message) {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && !pending) {
        napi_throw_error(env, nullptr, message);
    }
}

// Every export runs inside this: a C++ exception becomes a JavaScript error.
template <napi_value (*Body)(napi_env, napi_callback_info)>
napi_value Guarded(napi_env env, napi_callback_info info) {
    try {
        return Body(env, info);
    } catch (const std::bad_alloc&) {
        ThrowUnlessPending(env, "ZentoConferenceNodeExt: out of memory");
    } catch (const std::exception& error) {
        ThrowUnlessPending(env, error.what());
    } catch (...) {
        ThrowUnlessPending(env, "ZentoConferenceNodeExt: unexpected failure");
    }
    return nullptr;
}

// The handle's thread-safe function keeps the event loop alive only while it can still bring
// something: an engine whose events are pushed, or a promise not yet settled.
void UpdateKeepAlive(napi_env env, Handle& handle) {
    const bool keep = (handle.listener && handle.wrapper->Initialised()) || !handle.owed.empty();
    if (EventPush* push = handle.wrapper->Push()) {
        push->KeepAlive(env, keep);
    }
}

// Stops a handle taken out of the registry: its call thread (the running call finishes, queued
// ones are dropped), its pushes, its listener, then the wrapper, which stops the engine unless a
// call still on the stack holds it (the last holder then does). Promises still owed are rejected
// unless the environment itself is going.
void DestroyHandle(napi_env env, Handle& handle, bool environmentEnding) {
    if (handle.calls) {
        handle.calls->Stop(Zento::SerialTaskQueue::Pending::Drop);
    }
    handle.wrapper->SetPushing(false);
    if (EventPush* push = handle.wrapper->Push()) {
        push->Close();
    }
    if (!environmentEnding) {
        for (auto& [call, deferred] : handle.owed) {
            napi_value message = nullptr;
            napi_value error = nullptr;
            if (napi_create_string_utf8(env, "the conference engine was destroyed", NAPI_AUTO_LENGTH, &message) ==
                    napi_ok &&
                napi_create_error(env, nullptr, message, &error) == napi_ok) {
                napi_reject_deferred(env, deferred, error);
            }
        }
    }
    handle.owed.clear();
    if (handle.listener) {
        napi_delete_reference(env, handle.listener);
        handle.listener = nullptr;
    }
    handle.wrapper.reset();
}

struct EnvironmentTag {
    napi_env env;
};

void EnvironmentEnds(void* data) {
    auto* tag = static_cast<EnvironmentTag*>(data);
    try {
        for (auto& handle : Registry().TakeEnvironment(tag->env)) {
            DestroyHandle(tag->env, *handle, true);
        }
    } catch (...) {
        // Nothing may escape into Node's teardown; whatever could not be stopped is left to the process.
    }
    delete tag;
}

// The queued events as loadNodeEvents answers them: every event taken reaches JavaScript (a
// parameter that cannot be converted arrives as null, an event that cannot be built is logged and
// skipped without costing the others). No value when the list itself cannot be made.
napi_value BuildEventList(napi_env env, ZentoNodeConferenceEngine& wrapper, uint32_t& count) {
    static constexpr const char* fn = "zento::ConferenceEngineWrapper::LoadNodeEvents";
    NodeLogger& logger = wrapper.Logger();
    auto logError = [&](const char* context) {
        NLOG_AS(logger, NODE_LOG_ERROR, fn, "%s", node_napi::ErrorText(env, context).c_str());
    };
    count = 0;
    napi_value list = nullptr;
    if (napi_create_array(env, &list) != napi_ok) {
        logError("loadNodeEvents dataEventList napi_create_array error..");
        return nullptr;  // the queue is left as it is
    }
    napi_value null = nullptr;
    napi_get_null(env, &null);
    NodeEventBatch batch = wrapper.EventQueue().TakeAll();
    NodeEvent event;
    // A pending exception means JavaScript cannot run any more (the environment is being torn
    // down): the rest of the batch is dropped instead of failing call after call.
    bool stopped = false;
    auto failed = [&](napi_status status, const char* context) {
        if (status == napi_ok) {
            return false;
        }
        stopped = stopped || status == napi_pending_exception;
        if (!stopped) {
            logError(context);
        }
        return true;
    };
    std::unordered_map<std::string, napi_value> names;
    napi_value keyName = nullptr;
    napi_value parmsName = nullptr;
    while (!stopped && batch.Next(event)) {
        napi_value object = nullptr;
        if (failed(napi_create_object(env, &object), "loadNodeEvents dataEvent napi_create_object error..")) {
            continue;
        }
        // The property names and each event name are made once per batch.
        napi_value& name = names[event.name];
        if (!name) {
            name = node_napi::strToNValue(env, event.name);
        }
        if (!keyName) {
            keyName = node_napi::strToNValue(env, std::string("key"));
            parmsName = node_napi::strToNValue(env, std::string("parms"));
        }
        if (name && keyName && napi_set_property(env, object, keyName, name) != napi_ok) {
            napi_throw_error(env, nullptr, "setNObjectProperty:napi_set_property error!");
        }
        napi_value parameters = nullptr;
        if (failed(napi_create_array_with_length(env, event.parameters.size(), &parameters),
                   "loadNodeEvents dataParms napi_create_array error..")) {
            continue;
        }
        for (uint32_t i = 0; i < event.parameters.size() && !stopped; ++i) {
            napi_value value = node_napi::convertVariantToNValue(env, event.parameters[i], logger);
            failed(napi_set_element(env, parameters, i, value ? value : null), "loadNodeEvents nParm napi_set_element error..");
        }
        if (failed(parmsName ? napi_set_property(env, object, parmsName, parameters) : napi_generic_failure,
                   "loadNodeEvents dataParms napi_set_named_property error..") ||
            failed(napi_set_element(env, list, count, object), "loadNodeEvents dataEvent napi_set_element error..")) {
            continue;
        }
        ++count;
    }
    return stopped ? nullptr : list;
}

// Frames that arrived since the last notice: [{userId, sourceType, width, height, timestamp}].
napi_value BuildFrameList(napi_env env, ZentoNodeConferenceEngine& wrapper, uint32_t& count) {
    const std::vector<FrameNotice> notices = wrapper.FrameStore().TakeNotices();
    count = static_cast<uint32_t>(notices.size());
    napi_value list = nullptr;
    if (napi_create_array_with_length(env, notices.size(), &list) != napi_ok) {
        return nullptr;
    }
    for (uint32_t i = 0; i < notices.size(); ++i) {
        const FrameNotice& notice = notices[i];
        napi_value object = nullptr;
        napi_value user = nullptr;
        napi_value timestamp = nullptr;
        if (napi_create_object(env, &object) != napi_ok ||
            napi_create_string_utf8(env, notice.userId.data(), notice.userId.size(), &user) != napi_ok ||
            napi_create_double(env, notice.timestamp, &timestamp) != napi_ok) {
            continue;
        }
        napi_set_named_property(env, object, "userId", user);
        node_napi::setNObjectProperty(env, object, "sourceType", notice.sourceType);
        node_napi::setNObjectProperty(env, object, "width", notice.width);
        node_napi::setNObjectProperty(env, object, "height", notice.height);
        napi_set_named_property(env, object, "timestamp", timestamp);
        napi_set_element(env, list, i, object);
    }
    return list;
}

// Runs on the JavaScript thread for every post of a handle's push; with a null environment for
// posts left over when the push closed, which only need freeing.
void DeliverPushed(napi_env env, napi_value, void* context, void* data) {
    std::unique_ptr<CallDone> done(static_cast<CallDone*>(data));
    if (!env) {
        return;
    }
    try {
        const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
        const std::shared_ptr<Handle> handle = Registry().Find(id);
        if (!handle) {
            return;
        }
        const std::shared_ptr<ZentoNodeConferenceEngine> wrapper = handle->wrapper;  // held while JavaScript runs
        if (done) {
            const auto found = handle->owed.find(done->call);
            if (found == handle->owed.end()) {
                return;
            }
            const napi_deferred deferred = found->second;
            handle->owed.erase(found);
            napi_value result = done->result.IsNull()
                                    ? nullptr
                                    : node_napi::convertVariantToNValue(env, done->result, wrapper->Logger());
            napi_resolve_deferred(env, deferred, result ? result : Undefined(env));
            UpdateKeepAlive(env, *handle);
            return;
        }
        if (!handle->listener) {
            return;
        }
        napi_value listener = nullptr;
        if (napi_get_reference_value(env, handle->listener, &listener) != napi_ok || !listener) {
            return;
        }
        uint32_t eventCount = 0;
        uint32_t frameCount = 0;
        napi_value arguments[2] = {BuildEventList(env, *wrapper, eventCount),
                                   BuildFrameList(env, *wrapper, frameCount)};
        wrapper->Logger().Flush();
        if ((eventCount == 0 && frameCount == 0) || !arguments[0] || !arguments[1]) {
            return;
        }
        if (napi_call_function(env, Undefined(env), listener, 2, arguments, nullptr) == napi_pending_exception) {
            // A listener's throw is the listener's own: it surfaces as any uncaught error would.
            napi_value error = nullptr;
            if (napi_get_and_clear_last_exception(env, &error) == napi_ok) {
                napi_fatal_exception(env, error);
            }
        }
    } catch (const std::exception& error) {
        ThrowUnlessPending(env, error.what());
    } catch (...) {
        ThrowUnlessPending(env, "ZentoConferenceNodeExt: unexpected failure");
    }
}

// Converts execFun's argument array; false (nothing thrown) when execFun is to answer undefined.
bool ReadArguments(napi_env env, napi_value array, NodeLogger& logger, std::vector<Variant>& arguments) {
    uint32_t count = 0;
    bool isArray = false;
    if (napi_is_array(env, array, &isArray) != napi_ok || !isArray ||
        napi_get_array_length(env, array, &count) != napi_ok) {
        count = 0;
    }
    if (count > ConferenceEngineWrapper::kMaxArguments) {
        NLOG_AS(logger, NODE_LOG_ERROR, kExecFun, "execFun Wrong arguments. argsc:%u", count);
        return false;
    }
    arguments.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        napi_value element = nullptr;
        if (napi_get_element(env, array, i, &element) != napi_ok) {
            const std::string context = "execFun Wrong arguments. napi_get_element:" + std::to_string(i);
            NLOG_AS(logger, NODE_LOG_ERROR, kExecFun, "%s", node_napi::ErrorText(env, context.c_str()).c_str());
            return false;
        }
        arguments[i] = node_napi::convertNValueToVariant(env, element, logger);
        if (arguments[i].IsNull()) {
            NLOG_AS(logger, NODE_LOG_ERROR, kExecFun, "call method args is not valid");
            return false;
        }
    }
    return true;
}

napi_value CreateBody(napi_env env, napi_callback_info) {
    napi_value object = nullptr;
    if (napi_create_object(env, &object) != napi_ok) {
        return nullptr;
    }
    auto windows = Dependencies().windowSystem ? Dependencies().windowSystem() : nullptr;
    auto handle = std::make_shared<Handle>();
    handle->env = env;
    handle->wrapper = std::make_shared<ZentoNodeConferenceEngine>(std::move(windows));
    const uint64_t id = Registry().Add(handle);
    auto push = std::make_shared<EventPush>();
    if (push->Start(env, reinterpret_cast<void*>(static_cast<uintptr_t>(id)), DeliverPushed)) {
        handle->wrapper->AttachPush(std::move(push));
    }
    napi_value external = nullptr;
    if (napi_create_external(env, reinterpret_cast<void*>(static_cast<uintptr_t>(id)), nullptr, nullptr, &external) !=
        napi_ok) {
        if (auto taken = Registry().Take(id)) {
            DestroyHandle(env, *taken, false);
        }
        napi_throw_error(env, nullptr, "Failed to create the external");
        return nullptr;
    }
    if (napi_set_named_property(env, object, "__engine", external) != napi_ok) {
        if (auto taken = Registry().Take(id)) {
            DestroyHandle(env, *taken, false);
        }
        napi_throw_error(env, nullptr, "Failed to set the engine");
        return nullptr;
    }
    return object;
}

napi_value DestroyBody(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1] = {};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1) {
        napi_throw_type_error(env, nullptr, "Wrong number of arguments");
        return nullptr;
    }
    const uint64_t id = HandleId(env, argv[0]);
    auto handle = id ? Registry().Take(id) : nullptr;
    if (!handle) {
        napi_throw_type_error(env, nullptr, kBadHandle);
        return nullptr;
    }
    DestroyHandle(env, *handle, false);
    return Undefined(env);
}

// What execFun and execFunAsync start from: the handle, its wrapper (held to the end: a getter on
// the arguments may destroy the handle while they are converted) and the method name.
struct Call {
    std::shared_ptr<Handle> handle;
    std::shared_ptr<ZentoNodeConferenceEngine> wrapper;
    std::string name;
};

// False after throwing for a bad handle.
bool OpenCall(napi_env env, const napi_value (&argv)[3], Call& call) {
    call.handle = FindHandle(env, argv[0]);
    if (!call.handle) {
        napi_throw_type_error(env, nullptr, kBadHandle);
        return false;
    }
    call.wrapper = call.handle->wrapper;
    call.name = node_napi::convertNValueToVariant(env, argv[1], call.wrapper->Logger()).toString();
    return true;
}

napi_value ExecBody(napi_env env, napi_callback_info info) {
    size_t argc = 3;
    napi_value argv[3] = {};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 3) {
        return nullptr;  // "execFun Wrong arguments. argsc:<n>": no log is known yet to write it to
    }
    Call opened;
    if (!OpenCall(env, argv, opened)) {
        return nullptr;
    }
    const auto& [handle, wrapper, name] = opened;
    NodeLogger& logger = wrapper->Logger();
    std::vector<Variant> arguments;
    if (!ReadArguments(env, argv[2], logger, arguments)) {
        return nullptr;
    }
    Variant result = wrapper->runFunction(name, env, arguments.size(), arguments.data());
    logger.Flush();  // what the call logged is in the file when it returns
    if (handle->wrapper) {
        UpdateKeepAlive(env, *handle);
    }
    if (result.IsNull()) {
        return nullptr;
    }
    return node_napi::convertVariantToNValue(env, result, logger);
}

napi_value ExecAsyncBody(napi_env env, napi_callback_info info) {
    size_t argc = 3;
    napi_value argv[3] = {};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 3) {
        napi_throw_type_error(env, nullptr, "execFunAsync takes a handle, a method name and an argument array");
        return nullptr;
    }
    Call opened;
    if (!OpenCall(env, argv, opened)) {
        return nullptr;
    }
    const auto& [handle, wrapper, name] = opened;
    NodeLogger& logger = wrapper->Logger();
    if (!ZentoNodeConferenceEngine::RunsOffThread(name)) {
        const std::string message = "execFunAsync cannot run " + name + "; use execFun";
        napi_throw_type_error(env, nullptr, message.c_str());
        return nullptr;
    }
    auto arguments = std::make_shared<std::vector<Variant>>();
    if (!ReadArguments(env, argv[2], logger, *arguments)) {
        napi_throw_type_error(env, nullptr, "execFunAsync: wrong arguments");
        return nullptr;
    }
    for (Variant& argument : *arguments) {
        if (argument.Kind() == VariantKind::JsValue) {
            napi_throw_type_error(env, nullptr, "execFunAsync takes only strings, numbers and booleans");
            return nullptr;
        }
        argument.Settle();
    }
    if (!handle->wrapper) {
        napi_throw_type_error(env, nullptr, kBadHandle);  // destroyed by a getter meanwhile
        return nullptr;
    }
    napi_deferred deferred = nullptr;
    napi_value promise = nullptr;
    if (napi_create_promise(env, &deferred, &promise) != napi_ok) {
        return nullptr;
    }
    if (!handle->calls) {
        handle->calls = std::make_unique<Zento::SerialTaskQueue>("zento-node-call");
    }
    const uint64_t call = ++handle->lastCall;
    handle->owed.emplace(call, deferred);
    const std::shared_ptr<EventPush> push = wrapper->Push() ? wrapper->Push()->shared_from_this() : nullptr;
    handle->calls->Post([wrapper, push, name, arguments, call] {
        auto done = std::make_unique<CallDone>();
        done->call = call;
        try {
            done->result = wrapper->runFunction(name, nullptr, arguments->size(), arguments->data());
        } catch (...) {
            done->result = Variant::Int32(-1);
        }
        wrapper->Logger().Flush();
        if (push && push->Post(done.get())) {
            done.release();  // DeliverPushed owns it now
        }
    });
    UpdateKeepAlive(env, *handle);
    return promise;
}

napi_value LoadBody(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1] = {};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 1) {
        return nullptr;  // "LoadNodeEvents Wrong arguments. argsc:<n>"
    }
    const std::shared_ptr<ZentoNodeConferenceEngine> wrapper = ConferenceEngineWrapper::Resolve(env, argv[0]);
    if (!wrapper) {
        napi_throw_type_error(env, nullptr, kBadHandle);
        return nullptr;
    }
    uint32_t count = 0;
    napi_value list = BuildEventList(env, *wrapper, count);
    wrapper->Logger().Flush();
    return list;
}

napi_value ListenBody(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value argv[2] = {};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc != 2) {
        napi_throw_type_error(env, nullptr, "setEventListener takes a handle and a function or null");
        return nullptr;
    }
    const std::shared_ptr<Handle> handle = FindHandle(env, argv[0]);
    if (!handle) {
        napi_throw_type_error(env, nullptr, kBadHandle);
        return nullptr;
    }
    napi_valuetype type;
    if (napi_typeof(env, argv[1], &type) != napi_ok ||
        (type != napi_function && type != napi_null && type != napi_undefined)) {
        napi_throw_type_error(env, nullptr, "setEventListener takes a handle and a function or null");
        return nullptr;
    }
    if (handle->listener) {
        napi_delete_reference(env, handle->listener);
        handle->listener = nullptr;
    }
    if (type == napi_function && napi_create_reference(env, argv[1], 1, &handle->listener) != napi_ok) {
        handle->listener = nullptr;
    }
    ZentoNodeConferenceEngine& wrapper = *handle->wrapper;
    wrapper.SetPushing(handle->listener != nullptr);
    if (handle->listener && wrapper.Push()) {
        wrapper.Push()->Wake();  // whatever is queued already goes out in the first batch
    }
    UpdateKeepAlive(env, *handle);
    return Undefined(env);
}

}  // namespace

std::shared_ptr<ZentoNodeConferenceEngine> ConferenceEngineWrapper::Resolve(napi_env env, napi_value value) {
    const std::shared_ptr<Handle> handle = FindHandle(env, value);
    return handle ? handle->wrapper : nullptr;
}

napi_value ConferenceEngineWrapper::RegisterExports(napi_env env, napi_value exports, ModuleDependencies dependencies) {
    Dependencies() = std::move(dependencies);
    const std::pair<const char*, napi_callback> functions[] = {
        {"createConfEngine", CreateConfEngine},
        {"destroyConfEngine", DestroyConfEngine},
        {"execFun", ExecFun},
        {"loadNodeEvents", LoadNodeEvents},
        {"setEventListener", SetEventListener},
        {"execFunAsync", ExecFunAsync},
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
    // One tag per registration: the same environment may load the module under two names.
    auto* tag = new EnvironmentTag{env};
    if (napi_add_env_cleanup_hook(env, EnvironmentEnds, tag) != napi_ok) {
        delete tag;
    }
    return exports;
}

napi_value ConferenceEngineWrapper::CreateConfEngine(napi_env env, napi_callback_info info) {
    return Guarded<CreateBody>(env, info);
}
napi_value ConferenceEngineWrapper::DestroyConfEngine(napi_env env, napi_callback_info info) {
    return Guarded<DestroyBody>(env, info);
}
napi_value ConferenceEngineWrapper::ExecFun(napi_env env, napi_callback_info info) {
    return Guarded<ExecBody>(env, info);
}
napi_value ConferenceEngineWrapper::LoadNodeEvents(napi_env env, napi_callback_info info) {
    return Guarded<LoadBody>(env, info);
}
napi_value ConferenceEngineWrapper::SetEventListener(napi_env env, napi_callback_info info) {
    return Guarded<ListenBody>(env, info);
}
napi_value ConferenceEngineWrapper::ExecFunAsync(napi_env env, napi_callback_info info) {
    return Guarded<ExecAsyncBody>(env, info);
}

}  // namespace zento
