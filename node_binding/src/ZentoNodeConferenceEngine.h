// ZentoNodeConferenceEngine: what one JavaScript handle owns — one engine, the sink that feeds its
// events into the queue and its frames into the frame store, the add-on's log, and the table of
// methods JavaScript calls by name.
//
// Threads: table entries run on the JavaScript thread, or, for the entries that make no JavaScript
// values (RunsOffThread), on the handle's serial call thread; the call lock keeps one entry at a
// time (GetVideoFrame, which touches only the frame store, runs beside them). The sink (engine
// threads) and the Init completion callback touch only the queue, the frame store, the push, the
// in-room flag, the current user id and the logger, each of which guards itself. The engine is
// stopped (its UnInit joins its work) and destroyed before the sink, the queue and the store go,
// whether by UnInit, a second Init or destruction.
#pragma once

#include <node_api.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/ZentoConferenceEngine.h"
#include "node_binding/src/EngineEventSink.h"
#include "node_binding/src/EventPush.h"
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

    // Runs the named table entry; Int32 -1 for an unknown name. env is null on the call thread.
    Variant runFunction(const std::string& name, napi_env env, size_t argc, Variant* argv);
    // Entries that read only strings, numbers and booleans and answer a plain value, so they may
    // run away from the JavaScript thread.
    static bool RunsOffThread(const std::string& name);
    // Queues an event (any thread) and wakes JavaScript when the queue was empty.
    void onEvent(const std::string& name, const std::vector<Variant>& parameters);
    // Stores a remote frame (any thread) and wakes JavaScript for the first one since the last notice.
    void onFrame(const std::string& userId, int sourceType, int width, int height, const uint8_t* data);
    // A join accepted earlier failed (any thread): JoinRoom may be tried again.
    void onJoinFailed() { inRoom = false; }

    // Where wakes go; they are sent only while pushing is on.
    void AttachPush(std::shared_ptr<EventPush> push);
    void SetPushing(bool on) { pushing = on; }
    EventPush* Push() const { return push.get(); }
    bool Initialised() const { return initialised; }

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
    std::atomic<bool> inRoom{false};
    std::string currentRoomId;
    mutable std::mutex userIdMutex;  // the Init callback sets the user id on an engine thread
    std::string currentUserId;
    std::string logTag;
    std::string rootHost;
    std::string logBaseFolder;
    std::atomic<bool> initialised{false};
    std::recursive_mutex callLock;  // one table entry at a time, JavaScript thread or call thread
    std::shared_ptr<EventPush> push;
    std::atomic<bool> pushing{false};
    std::unique_ptr<ZentoConferenceEngineEventImpl> eventSink;
    std::shared_ptr<Zento::Platform::WindowSystem> windows;
};
