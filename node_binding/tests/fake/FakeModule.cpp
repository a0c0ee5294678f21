// The test build of the add-on: the real exports over the scripted engine, a fixed desktop of two
// monitors and one window, and a "fake" object through which tests script and drive the engine.
#include <malloc.h>
#include <node_api.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "node_binding/src/ModuleExports.h"
#include "node_binding/src/ZentoNodeConferenceEngine.h"
#include "node_binding/tests/fake/FakeEngine.h"

namespace {

using nlohmann::json;

// A window system for tests whose answers never change. A display is always available, the only
// window is kWindow, and Monitors lists three entries, two of them named HDMI-1.
class FixedDesktop : public Zento::Platform::WindowSystem {
public:
    bool Available() override { return true; }
    // Built from Window(kWindow), so the listed window and a lookup by its id always agree. Fields
    // Window leaves unset keep their defaults: empty title, not viewable, not top-level.
    std::optional<std::vector<Zento::Platform::TopLevelWindow>> TopLevelWindows() override {
        return std::vector<Zento::Platform::TopLevelWindow>{*Window(kWindow)};
    }
    std::optional<Zento::Platform::TopLevelWindow> Window(uint32_t id) override {
        // Any other id, 0 included, is reported as a window that does not exist.
        if (id != kWindow) {
            return std::nullopt;
        }
        Zento::Platform::TopLevelWindow window;
        window.id = kWindow;
        window.geometry = {10, 20, 640, 480};
        return window;
    }
    std::vector<Zento::Platform::Monitor> Monitors() override {
        // Monitor 2 starts at x 1920, exactly where the 1920-wide primary ends. Monitor 3 is a 5
        // by 5 area inside monitor 1.
        return {{1, "HDMI-1", {0, 0, 1920, 1080}, true}, {2, "DP-2", {1920, 0, 1280, 1024}, false},
                {3, "HDMI-1", {5, 5, 5, 5}, false}};
    }
    static constexpr uint32_t kWindow = 0x400001;
};

// Makes two calls. The first, with a null buffer, only measures the UTF-8 length without the
// terminator. The second fills a string of that size and passes length + 1, so the terminator
// lands in the string's own trailing slot. A value that is not a string gives empty text.
std::string StringArg(napi_env env, napi_value value) {
    size_t length = 0;
    if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) {
        return {};
    }
    std::string text(length, '\0');
    napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
    return text;
}

// A value that is not a number leaves number at 0, so a wrongly typed argument reads as 0.
int IntArg(napi_env env, napi_value value) {
    int32_t number = 0;
    napi_get_value_int32(env, value, &number);
    return number;
}

std::vector<napi_value> Args(napi_env env, napi_callback_info info) {
    // Room for eight arguments. napi_get_cb_info writes back how many were passed, and the resize
    // trims the unfilled slots, so argv.at() throws std::out_of_range for an argument that was not
    // passed. With more than eight, the extra entries stay null.
    size_t argc = 8;
    std::vector<napi_value> argv(argc);
    napi_get_cb_info(env, info, &argc, argv.data(), nullptr, nullptr);
    argv.resize(argc);
    return argv;
}

napi_value Undefined(napi_env env) {
    napi_value value = nullptr;
    napi_get_undefined(env, &value);
    return value;
}

// The fake engine behind a handle; throws when there is none.
fake::FakeEngine* EngineOf(napi_env env, napi_value handle) {
    // Resolve yields nothing for a value that is not an engine handle, and a handle has no
    // Engine() until Init has made one. The error is left pending, and callers must stop when null
    // comes back.
    const auto wrapper = zento::ConferenceEngineWrapper::Resolve(env, handle);
    if (!wrapper || !wrapper->Engine()) {
        napi_throw_error(env, nullptr, "no engine behind this handle (call Init first)");
        return nullptr;
    }
    // The cast rests on this build linking FakeEngine in place of the engine's factory functions,
    // so every engine it sees is a fake.
    return static_cast<fake::FakeEngine*>(wrapper->Engine());
}

napi_value Script(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    // The script text must be valid JSON; otherwise json::parse throws
    // nlohmann::json::parse_error.
    fake::SetScript(json::parse(StringArg(env, argv.at(0))));
    return Undefined(env);
}

napi_value Calls(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    fake::FakeEngine* engine = EngineOf(env, argv.at(0));
    if (!engine) {
        // Returning null after EngineOf has thrown lets the pending JavaScript error reach the
        // caller.
        return nullptr;
    }
    // Draining empties the record, so each call returns only the calls made since the previous
    // drain, as the text of a JSON array.
    const std::string text = engine->DrainCalls().dump();
    napi_value result = nullptr;
    napi_create_string_utf8(env, text.c_str(), text.size(), &result);
    return result;
}

napi_value Raise(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    if (fake::FakeEngine* engine = EngineOf(env, argv.at(0))) {
        engine->Raise(json::parse(StringArg(env, argv.at(1))));
    }
    return Undefined(env);
}

napi_value Pour(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    if (fake::FakeEngine* engine = EngineOf(env, argv.at(0))) {
        engine->Pour(IntArg(env, argv.at(1)));
    }
    return Undefined(env);
}

napi_value BenchStart(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    if (fake::FakeEngine* engine = EngineOf(env, argv.at(0))) {
        // Any mode text other than threadPerEvent selects the run from a single thread.
        engine->BenchStart(StringArg(env, argv.at(1)) == "threadPerEvent", IntArg(env, argv.at(2)));
    }
    return Undefined(env);
}

napi_value DeliverFrame(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    if (fake::FakeEngine* engine = EngineOf(env, argv.at(0))) {
        // DeliverFrame runs on the calling thread, so here the sink receives the frame on the
        // JavaScript thread.
        engine->DeliverFrame(StringArg(env, argv.at(1)), IntArg(env, argv.at(2)), IntArg(env, argv.at(3)),
                             IntArg(env, argv.at(4)));
    }
    return Undefined(env);
}

// A number read from a handle's queue, or -1 without a live handle.
template <size_t (NodeEventQueue::*Reading)() const>
napi_value QueueReading(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    const auto wrapper = zento::ConferenceEngineWrapper::Resolve(env, argv.at(0));
    napi_value result = nullptr;
    // A double, since a size_t count may exceed int32; -1 is a value no real count takes.
    napi_create_double(env, wrapper ? static_cast<double>((wrapper->EventQueue().*Reading)()) : -1, &result);
    return result;
}

// Appends count plain events straight to the queue, as the sink would.
napi_value FillQueue(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    const auto wrapper = zento::ConferenceEngineWrapper::Resolve(env, argv.at(0));
    const int count = IntArg(env, argv.at(1));
    // Testing wrapper in the loop condition means an unknown handle appends nothing, and a count
    // of 0 or less appends nothing too. Each event carries its index, 0 to count - 1.
    for (int i = 0; wrapper && i < count; ++i) {
        wrapper->EventQueue().Append("Fill", {Variant::Int32(i)});
    }
    return Undefined(env);
}

// Appends count OnRtcStats events with a room prefix straight to the queue, as the sink would.
napi_value FillStatistics(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    const auto wrapper = zento::ConferenceEngineWrapper::Resolve(env, argv.at(0));
    const int count = IntArg(env, argv.at(1));
    const std::string roomId = StringArg(env, argv.at(2));
    for (int i = 0; wrapper && i < count; ++i) {
        // Every event carries the same seven values: the given room id, a user name and five fixed
        // 16-bit numbers.
        wrapper->EventQueue().Append(
            "OnRtcStats", {Variant::String(roomId), Variant::String("local-user"), Variant::UInt16(1200),
                           Variant::UInt16(800), Variant::UInt16(3), Variant::UInt16(4), Variant::UInt16(50)});
    }
    return Undefined(env);
}


napi_value MethodCount(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    const auto wrapper = zento::ConferenceEngineWrapper::Resolve(env, argv.at(0));
    napi_value result = nullptr;
    // -1 when the handle resolves to no wrapper.
    napi_create_int32(env, wrapper ? static_cast<int32_t>(wrapper->MethodCount()) : -1, &result);
    return result;
}

napi_value LogPath(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    const auto wrapper = zento::ConferenceEngineWrapper::Resolve(env, argv.at(0));
    if (wrapper) {
        wrapper->Logger().Flush();  // the test reads the file next
    }
    // Empty text when there is no handle.
    const std::string path = wrapper ? wrapper->Logger().Path() : std::string();
    napi_value result = nullptr;
    napi_create_string_utf8(env, path.c_str(), path.size(), &result);
    return result;
}

// Bytes the C++ heap has handed out (small blocks and mapped ones), for leak checks across a worker.
napi_value HeapInUse(napi_env env, napi_callback_info) {
    // uordblks counts bytes in allocated arena blocks and hblkhd the bytes in blocks malloc mapped
    // on their own. mallinfo2 reports both as size_t, so large totals do not wrap. For example, 3
    // MiB in use plus 1 MiB mapped gives 4194304.
    const struct mallinfo2 info = mallinfo2();
    napi_value result = nullptr;
    napi_create_double(env, static_cast<double>(info.uordblks + info.hblkhd), &result);
    return result;
}

napi_value LiveEngines(napi_env env, napi_callback_info) {
    napi_value result = nullptr;
    napi_create_int32(env, fake::LiveEngines(), &result);
    return result;
}

// Nanoseconds per pair of plain copies of bytes, the baseline of the frame benchmark.
napi_value MemcpyPair(napi_env env, napi_callback_info info) {
    auto argv = Args(env, info);
    // bytes and rounds must be positive: the loop takes i modulo bytes, and the mean divides by
    // rounds.
    const size_t bytes = static_cast<size_t>(IntArg(env, argv.at(0)));
    const int rounds = IntArg(env, argv.at(1));
    std::vector<uint8_t> source(bytes, 7), middle(bytes), target(bytes);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        // Changing one source byte each round means no two consecutive copies move identical
        // input.
        source[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(i);
        std::memcpy(middle.data(), source.data(), bytes);
        std::memcpy(target.data(), middle.data(), bytes);
        // An empty asm that takes the target pointer and clobbers memory makes the compiler assume
        // the copied bytes are read, so both memcpy calls are kept.
        asm volatile("" : : "r"(target.data()) : "memory");
    }
    // The total time divided by rounds: 1000 rounds taking 2 ms give 2000 ns per pair.
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
    napi_value result = nullptr;
    napi_create_double(env, ns, &result);
    return result;
}

}  // namespace

extern "C" {

// Tells Node which Node-API version the module targets, before napi_register_module_v1 runs.
NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    zento::ModuleDependencies dependencies;
    // Each call of the factory makes a new FixedDesktop, so the real exports see the fixed desktop
    // in place of the system's.
    dependencies.windowSystem = [] { return std::make_shared<FixedDesktop>(); };
    zento::ConferenceEngineWrapper::RegisterExports(env, exports, std::move(dependencies));
    // Each pair becomes a function of that name on the fake object. queueSize and queueMemory are
    // one template reading different NodeEventQueue members.
    const std::pair<const char*, napi_callback> controls[] = {
        {"script", Script},           {"calls", Calls},         {"raise", Raise},
        {"pour", Pour},               {"benchStart", BenchStart}, {"deliverFrame", DeliverFrame},
        {"queueSize", QueueReading<&NodeEventQueue::Size>},     {"fillQueue", FillQueue}, {"fillStatistics", FillStatistics},
        {"queueMemory", QueueReading<&NodeEventQueue::MemoryInUse>}, {"methodCount", MethodCount},
        {"logPath", LogPath},         {"liveEngines", LiveEngines}, {"heapInUse", HeapInUse}, {"memcpyPair", MemcpyPair},
    };
    napi_value fakeObject = nullptr;
    napi_create_object(env, &fakeObject);
    for (const auto& [name, callback] : controls) {
        napi_value function = nullptr;
        napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function);
        napi_set_named_property(env, fakeObject, name, function);
    }
    // Tests reach the controls as exports.fake, next to the real exports.
    napi_set_named_property(env, exports, "fake", fakeObject);
    return exports;
}

}
