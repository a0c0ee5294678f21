// ZentoNodeConferenceEngine: what one JavaScript handle owns — one engine, the sink that feeds its
// events into the queue and its frames into the frame store, the add-on's log, and the table of
// methods JavaScript calls by name.
//
// Threads: every method runs on the JavaScript thread. The sink (engine threads) and the Init
// completion callback touch only the queue, the frame store, the current user id and the logger,
// each of which guards itself. The engine is stopped (its UnInit joins its work) and destroyed
// before the sink, the queue and the store go, whether by UnInit, a second Init or destruction.
#pragma once

#include <node_api.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/ZentoConferenceEngine.h"
#include "node_binding/src/EngineEventSink.h"
#include "node_binding/src/NodeEventQueue.h"
#include "node_binding/src/NodeLogger.h"
#include "node_binding/src/Variant.h"
#include "node_binding/src/VideoFrameStore.h"
#include "platform/WindowSystem.h"

class ZentoNodeConferenceEngine {
public:
    using NodeMethod = std::function<Variant(napi_env&, size_t, Variant*)>;

    // windows: where screen and window positions of EnumScreenAndWindow come from.
    explicit ZentoNodeConferenceEngine(std::shared_ptr<Zento::Platform::WindowSystem> windows);
    ~ZentoNodeConferenceEngine();
    ZentoNodeConferenceEngine(const ZentoNodeConferenceEngine&) = delete;
    ZentoNodeConferenceEngine& operator=(const ZentoNodeConferenceEngine&) = delete;

    // Runs the named table entry; Int32 -1 for an unknown name.
    Variant runFunction(const std::string& name, napi_env env, size_t argc, Variant* argv);
    // Queues an event (any thread).
    void onEvent(const std::string& name, const std::vector<Variant>& parameters);

    NodeLogger& Logger() { return logger; }
    NodeEventQueue& EventQueue() { return eventQueue; }
    VideoFrameStore& FrameStore() { return frameStore; }
    ZentoConferenceEngine* Engine() const { return engine; }
    size_t MethodCount() const { return methods.size(); }

private:
    void FillMethodTable();
    void AddDeviceAndRoomMethods();
    void AddMediaMethods();
    bool verifyArgsCount(size_t actual, size_t expected);
    // Stops and destroys the engine, if any; its UnInit joins everything that could still call us.
    void StopEngine();
    // -1 without an engine; otherwise the call's code, logged as "method return %d".
    Variant CallEngine(const char* function, int resultLevel, const std::function<int(ZentoConferenceEngine&)>& call);

    // Lifecycle entries.
    Variant SetLogTag(napi_env& env, size_t argc, Variant* argv);
    Variant Init(napi_env& env, size_t argc, Variant* argv);
    Variant UnInit(napi_env& env, size_t argc, Variant* argv);
    Variant GetSDKVersion(napi_env& env, size_t argc, Variant* argv);
    Variant GetLogPath(napi_env& env, size_t argc, Variant* argv);
    Variant GetVideoFrame(napi_env& env, size_t argc, Variant* argv);
    Variant JoinRoom(napi_env& env, size_t argc, Variant* argv);
    Variant StartScreenShare(napi_env& env, size_t argc, Variant* argv);
    Variant StartScreenWindowShare(napi_env& env, size_t argc, Variant* argv);
    Variant UpdateScreenShareSrcInfo(napi_env& env, size_t argc, Variant* argv);
    Variant EnumScreenAndWindow(napi_env& env, size_t argc, Variant* argv);

    std::string CurrentUserId() const;

    VideoFrameStore frameStore;
    NodeEventQueue eventQueue;
    NodeLogger logger;
    std::map<std::string, NodeMethod> methods;
    std::vector<Zento::ConferenceEngine::CameraDeviceInfo> cameraList;
    std::vector<Zento::ConferenceEngine::AudioDeviceInfo> audioCaptureList;
    std::vector<Zento::ConferenceEngine::AudioDeviceInfo> speakerList;
    ZentoConferenceEngine* engine = nullptr;  // created by Init, released through DestroyConfEngine
    Zento::ConferenceEngine::VideoOption cameraOptions;
    Zento::ConferenceEngine::VideoOption shareOptions;
    std::vector<ZentoConferenceEngineUser> attendeeCache;
    bool inRoom = false;
    std::string currentRoomId;
    mutable std::mutex userIdMutex;  // the Init callback sets the user id on an engine thread
    std::string currentUserId;
    std::string logTag;
    std::string rootHost;
    std::string logBaseFolder;
    bool initialised = false;
    std::unique_ptr<ZentoConferenceEngineEventImpl> eventSink;
    std::shared_ptr<Zento::Platform::WindowSystem> windows;
};
