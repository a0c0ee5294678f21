/*
 * Bridges JavaScript calls to one conference engine. runFunction looks a name up in the method
 * table, takes the call lock for every entry except GetVideoFrame, and runs the entry; the
 * lifecycle entries create, start and tear down the engine. Engine callbacks reach onEvent and
 * onFrame through the event sink, which fill the event queue or the frame store and wake the
 * attached push only while pushing is on. Engine-backed entries answer -1 until Init has created
 * an engine. UnInit and the destructor stop and destroy the engine before emptying the queue or
 * the store, and a second Init stops the old engine first.
 */
#include "node_binding/src/ZentoNodeConferenceEngine.h"

#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <set>

#include "node_binding/src/NapiConvert.h"
#include "node_binding/src/RecordConvert.h"

namespace {

// Log tag shared by runFunction's not-found error and its enter and leave lines.
constexpr const char* kRunFunction = "ZentoNodeConferenceEngine::runFunction";

}  // namespace

// The sink keeps a reference to this handle, and the method table is filled here, before any
// runFunction call can look a name up; windows is kept for EnumScreenAndWindow.
ZentoNodeConferenceEngine::ZentoNodeConferenceEngine(std::shared_ptr<Zento::Platform::WindowSystem> windows)
    : eventSink(std::make_unique<ZentoConferenceEngineEventImpl>(*this)), windows(std::move(windows)) {
    FillMethodTable();
}

ZentoNodeConferenceEngine::~ZentoNodeConferenceEngine() {
    // Order matters: stopping the engine first joins the threads that call the sink, so no
    // callback can land in the sink or the store after they are released and cleared below.
    StopEngine();
    eventSink.reset();
    frameStore.Clear();
}

void ZentoNodeConferenceEngine::StopEngine() {
    if (!engine) {
        return;
    }
    // UnInit must run before DestroyConfEngine; nulling engine afterwards makes any later call,
    // such as the destructor's after UnInit, return at the null check.
    engine->UnInit();
    ZentoConferenceEngine::DestroyConfEngine(engine);
    engine = nullptr;
}

// On a mismatch it logs both counts, for example "need args count 0,but real get args count 1" for
// GetLogPath called with one argument; callers turn false into an empty Variant.
bool ZentoNodeConferenceEngine::verifyArgsCount(size_t actual, size_t expected) {
    if (actual == expected) {
        return true;
    }
    NLOG_AS(logger, NODE_LOG_ERROR, "verifyArgsCount", "args count error:need args count %d,but real get args count %d",
            static_cast<int>(expected), static_cast<int>(actual));
    return false;
}

// Without an engine (before Init or after UnInit) the call is skipped and Int32 -1 comes back;
// otherwise the call's int is logged at resultLevel under function and wrapped, so a call
// returning 3 yields Int32 3.
Variant ZentoNodeConferenceEngine::CallEngine(const char* function, int resultLevel,
                                              const std::function<int(ZentoConferenceEngine&)>& call) {
    if (!engine) {
        return Variant::Int32(-1);
    }
    const int result = call(*engine);
    NLOG_AS(logger, resultLevel, function, "method return %d", result);
    return Variant::Int32(result);
}

Variant ZentoNodeConferenceEngine::runFunction(const std::string& name, napi_env env, size_t argc, Variant* argv) {
    const auto found = methods.find(name);
    // A name mapped to an empty function is treated like an unknown one.
    if (found == methods.end() || !found->second) {
        NLOG_AS(logger, NODE_LOG_ERROR, kRunFunction, "node api method not found:%s", name.c_str());
        return Variant::Int32(-1);
    }
    // For GetVideoFrame, both the lock and the enter and leave log lines are skipped.
    const bool quiet = name == "GetVideoFrame";
    // GetVideoFrame touches only the frame store: a long call on the call thread never holds it up.
    std::unique_lock<std::recursive_mutex> lock(callLock, std::defer_lock);
    if (!quiet) {
        lock.lock();
        NLOG_AS(logger, NODE_LOG_DEBUG, kRunFunction, "enter node api method:%s==============================>",
                name.c_str());
    }
    Variant result = found->second(env, argc, argv);
    if (!quiet) {
        NLOG_AS(logger, NODE_LOG_DEBUG, kRunFunction, "<==============================leave node api method:%s",
                name.c_str());
    }
    return result;
}

// Exact, case-sensitive match against a set built once on first use: "JoinRoom" gives true,
// "GetVideoFrame" and "joinroom" give false.
bool ZentoNodeConferenceEngine::RunsOffThread(const std::string& name) {
    static const std::set<std::string> names = {
        "Init", "UnInit", "JoinRoom", "LeaveRoom", "CloseRoom", "KickOut", "MuteRoom", "MuteAudio", "MuteVideo",
        "SendCustomMessage", "EnablePublish", "EnableSubscribe", "EnablePublishAudioStream",
        "EnablePublishVideoStream", "EnableSubscribeAudioStream", "EnableSubscribeVideoStream",
        "StartScreenWindowShare", "StopScreenShare", "StartPreview", "StopPreview", "SetCameraDevice",
        "SetVideoQuality", "CreateDataChannel", "SubscribeData", "DeleteDataChannel", "SetReconnectResumedMediaType",
    };
    return names.count(name) != 0;
}

void ZentoNodeConferenceEngine::AttachPush(std::shared_ptr<EventPush> attached) { push = std::move(attached); }

void ZentoNodeConferenceEngine::onFrame(const std::string& userId, int sourceType, int width, int height,
                                        const uint8_t* data) {
    // A wake is sent only when Store reports a notice is due, pushing is on and a push is
    // attached; otherwise the frame is stored silently.
    if (frameStore.Store(userId, sourceType, width, height, data) && pushing && push) {
        push->Wake();
    }
}

void ZentoNodeConferenceEngine::onEvent(const std::string& name, const std::vector<Variant>& parameters) {
    // As with frames, Append's result decides whether JavaScript needs waking.
    if (eventQueue.Append(name, parameters) && pushing && push) {
        push->Wake();
    }
    // Frame events are left out of the debug log.
    if (name != "OnRoomMemberVideoFrame") {
        NLOG_AS(logger, NODE_LOG_DEBUG, "ZentoNodeConferenceEngine::onEvent", "onEvent end:%s", name.c_str());
    }
}

std::string ZentoNodeConferenceEngine::CurrentUserId() const {
    std::lock_guard lock(userIdMutex);
    return currentUserId;
}

// logTag becomes part of the log folder name that Init builds, so it only affects sessions
// initialised after it is set.
Variant ZentoNodeConferenceEngine::SetLogTag(napi_env&, size_t argc, Variant* argv) {
    if (argc != 1) {
        return Variant::Int32(-1);
    }
    logTag = argv[0].toString();
    return Variant::Int32(0);
}

// Arguments in order: root host, log base folder, user id, password, user name. Int32 0 means the
// request was accepted; the sign-in outcome arrives later as an "Init" event.
Variant ZentoNodeConferenceEngine::Init(napi_env&, size_t argc, Variant* argv) {
    initialised = true;
    if (argc != 5) {
        return Variant();
    }
    // The old engine's UnInit joins its work, so its callbacks are over before we go on.
    StopEngine();
    rootHost = argv[0].toString();
    logBaseFolder = argv[1].toString();
    const std::string userId = argv[2].toString();
    const std::string password = argv[3].toString();
    const std::string userName = argv[4].toString();

    // With base "/var/log/app", tag "desk" and user "u1", the folder is "/var/log/app/desk_u1";
    // the mkdir result is not checked, so an existing folder is simply reused.
    const std::string logFolder = logBaseFolder + "/" + logTag + "_" + userId;
    ::mkdir(logFolder.c_str(), 0700);
    logger.Open(logFolder + "/ZentoConferenceNodeExt");

    // An exception from engine creation is logged and turned into the -1 result below instead of
    // escaping into JavaScript.
    try {
        engine = ZentoConferenceEngine::CreateConfEngine(eventSink.get());
    } catch (const std::exception& error) {
        NLOG(logger, NODE_LOG_ERROR, "CreateConfEngine failed: %s", error.what());
        engine = nullptr;
    }
    if (!engine) {
        return Variant::Int32(-1);
    }
    NLOG(logger, NODE_LOG_INFO, "SetLogFilePath:%s", logFolder.c_str());
    engine->SetLogFilePath(logFolder.c_str());
    NLOG(logger, NODE_LOG_INFO, "SetRootHost:%s", rootHost.c_str());
    engine->SetRootHost(rootHost.c_str());
    NLOG(logger, NODE_LOG_INFO, "Init name:%s", userName.c_str());
    // The callback captures the engine that started it, so it enables external render on that
    // engine even if engine is later replaced.
    ZentoConferenceEngine* started = engine;
    // The callback runs on an engine thread; the user id is stored under userIdMutex before the
    // "Init" event is queued, so a reader that sees the event also sees the id.
    engine->Init(userId.c_str(), userName.c_str(), password.c_str(), [this, started, userId](int result) {
        if (result == 0) {
            started->EnableExternalRender(true);
        }
        {
            std::lock_guard lock(userIdMutex);
            currentUserId = userId;
        }
        onEvent("Init", {Variant::Int32(result)});
        NLOG_AS(logger, NODE_LOG_INFO, "ZentoNodeConferenceEngine::Init::<lambda_1>::operator ()", "method return %d",
                result);
    });
    return Variant::Int32(0);
}

Variant ZentoNodeConferenceEngine::UnInit(napi_env&, size_t, Variant*) {
    // The engine is torn down only after a successful Init flag; the queue is cleared in every
    // case.
    if (initialised) {
        NLOG(logger, NODE_LOG_INFO, " UnInit args:");
        if (engine) {
            engine->UnInit();
            NLOG(logger, NODE_LOG_INFO, " DestroyConfEngine args:");
            ZentoConferenceEngine::DestroyConfEngine(engine);
            engine = nullptr;
        }
    }
    // Emptied after the engine has stopped, so nothing it raised on the way out is left behind.
    eventQueue.Clear();
    // Without a prior Init the answer is -1, but only after the queue has been emptied.
    if (!initialised) {
        return Variant::Int32(-1);
    }
    frameStore.Clear();
    initialised = false;
    inRoom = false;
    currentRoomId.clear();
    {
        std::lock_guard lock(userIdMutex);
        currentUserId.clear();
    }
    return Variant::Int32(0);
}

// Takes two arguments; the second is only logged. version is zero-filled, so it stays empty if the
// engine writes nothing.
Variant ZentoNodeConferenceEngine::GetSDKVersion(napi_env&, size_t argc, Variant* argv) {
    NLOG(logger, NODE_LOG_DEBUG, "call node api method GetSDKVersion");
    if (argc != 2) {
        return Variant::Int32(-1);
    }
    const std::string installFolder = argv[0].toString();
    const std::string shellVersion = argv[1].toString();
    char version[256] = {};
    ZentoConferenceEngine::GetSDKVersion(version, sizeof version);
    if (version[0] == '\0') {
        // Libraries carry no version resource here: the file versions stay empty.
        NLOG(logger, NODE_LOG_DEBUG,
             "method return electronSdkVersion %s confSDKVersion %s RTCEngineVerion %s roomclientVersion %s",
             shellVersion.c_str(), version, "", "");
    }
    NLOG(logger, NODE_LOG_DEBUG, "method return confSDKVersion %s", version);
    return Variant::String(std::string(version));
}

// Answers NodeLogger's default folder, not the folder Init built from its arguments.
Variant ZentoNodeConferenceEngine::GetLogPath(napi_env&, size_t argc, Variant*) {
    if (!verifyArgsCount(argc, 0)) {
        return Variant();
    }
    NLOG(logger, NODE_LOG_INFO, "args:");
    const std::string folder = NodeLogger::DefaultLogFolder();
    NLOG(logger, NODE_LOG_INFO, "method return: %s", folder.c_str());
    return Variant::String(folder);
}

// Arguments in order: user id, width, height, source type, target Buffer. The answer is a record
// whose ret is 5 when the fifth argument is not a buffer and 6 when its bytes cannot be reached.
// This entry runs without the call lock.
Variant ZentoNodeConferenceEngine::GetVideoFrame(napi_env& env, size_t argc, Variant* argv) {
    if (!initialised || argc != 5) {
        return Variant::Int32(-1);
    }
    const std::string userId = argv[0].toString();
    VideoFrameData request;
    request.width = argv[1].toInt32();
    request.height = argv[2].toInt32();
    request.sourceType = argv[3].toInt32();
    // A non-JavaScript fifth argument becomes null, which napi_is_buffer rejects, so it ends up as
    // ret 5.
    const napi_value buffer = argv[4].Kind() == VariantKind::JsValue ? argv[4].Value() : nullptr;

    bool isBuffer = false;
    void* data = nullptr;
    size_t length = 0;
    if (napi_is_buffer(env, buffer, &isBuffer) != napi_ok) {
        NLOG(logger, NODE_LOG_ERROR, "napi_is_buffer error");
        request.ret = 5;
    } else if (!isBuffer) {
        request.ret = 5;  // an object that is no buffer has no bytes to write into
    } else if (napi_get_buffer_info(env, buffer, &data, &length) != napi_ok) {
        NLOG(logger, NODE_LOG_ERROR, "napi_get_buffer_info error");
        request.ret = 6;
    }
    // Bytes are copied into the caller's buffer only when ret is still 0.
    if (request.ret == 0) {
        frameStore.CopyOut(userId, request, static_cast<uint8_t*>(data), length);
    }
    NLOG(logger, NODE_LOG_DEBUG, "method return %d", request.ret);
    // If the record cannot be built, an empty Variant is returned.
    napi_value result = zt_engine::convertRecord(env, request);
    return result ? Variant::JsValue(env, result) : Variant();
}
