// The table of methods JavaScript calls by name through execFun, and the entries that do no more
// than read their arguments, log them and call the engine.
#include <cstdlib>

#include "node_binding/src/NapiConvert.h"
#include "node_binding/src/RecordConvert.h"
#include "node_binding/src/ZentoNodeConferenceEngine.h"

using Zento::ConferenceEngine::VideoOption;

namespace {

// Short aliases so the entry bodies can pass log levels as INFO or DEBUG.
constexpr int INFO = NODE_LOG_INFO;
constexpr int DEBUG = NODE_LOG_DEBUG;

// Returns a pointer into text that is valid only while that string lives; the entries use it for
// log arguments taken from their local strings.
const char* Or(const std::string& text) { return text.c_str(); }

}  // namespace

// An entry with the common pattern: count check (undefined on a mismatch), argument line, engine
// call with its result line. Inside, `argv`, `env` and `fn` (the entry's log name) are in scope.
#define ENTRY(Name, Count)                                                                         \
    methods[#Name] = [this](napi_env & env, size_t argc, Variant * argv) -> Variant {              \
        [[maybe_unused]] static constexpr const char* fn = "ZentoNodeConferenceEngine::" #Name;    \
        (void)env;                                                                                 \
        (void)argv;                                                                                \
        if (!verifyArgsCount(argc, Count)) {                                                       \
            return Variant();                                                                      \
        }
// Closes the lambda and the map assignment that ENTRY opened. Everything between the two is the
// lambda body, which must return a Variant on each path.
#define END_ENTRY };
// Logs through the wrapper's logger under the entry's fn name, at the given level.
#define ARGS(level, ...) NLOG_AS(logger, level, fn, __VA_ARGS__)
// Returns CallEngine's result from the entry lambda. CallEngine receives fn, the log level, and a
// lambda that applies expression to the engine reference it is handed, with the entry's locals
// captured by reference.
#define CALL(level, expression) return CallEngine(fn, level, [&](ZentoConferenceEngine & e) { return e.expression; })

// Fills methods, the name-to-handler map that execFun looks up. The hand-written members go in
// first, then the macro entries of the two Add functions; assigning a name that already exists
// replaces its handler.
void ZentoNodeConferenceEngine::FillMethodTable() {
    using namespace std::placeholders;
    // Wraps a member function pointer in a callable with the same signature as the macro entries,
    // so both kinds fit in one map.
    auto bind = [this](Variant (ZentoNodeConferenceEngine::*member)(napi_env&, size_t, Variant*)) {
        return [this, member](napi_env& env, size_t argc, Variant* argv) { return (this->*member)(env, argc, argv); };
    };
    methods["SetLogTag"] = bind(&ZentoNodeConferenceEngine::SetLogTag);
    methods["GetSDKVersion"] = bind(&ZentoNodeConferenceEngine::GetSDKVersion);
    methods["Init"] = bind(&ZentoNodeConferenceEngine::Init);
    methods["UnInit"] = bind(&ZentoNodeConferenceEngine::UnInit);
    methods["GetLogPath"] = bind(&ZentoNodeConferenceEngine::GetLogPath);
    methods["GetVideoFrame"] = bind(&ZentoNodeConferenceEngine::GetVideoFrame);
    methods["JoinRoom"] = bind(&ZentoNodeConferenceEngine::JoinRoom);
    methods["StartScreenShare"] = bind(&ZentoNodeConferenceEngine::StartScreenShare);
    methods["StartScreenWindowShare"] = bind(&ZentoNodeConferenceEngine::StartScreenWindowShare);
    methods["UpdateScreenShareSrcInfo"] = bind(&ZentoNodeConferenceEngine::UpdateScreenShareSrcInfo);
    methods["EnumScreenAndWindow"] = bind(&ZentoNodeConferenceEngine::EnumScreenAndWindow);
    AddDeviceAndRoomMethods();
    AddMediaMethods();
}

// Registers the device, room and data-channel entries. Each ENTRY checks the argument count before
// reading argv and returns undefined on a mismatch.
void ZentoNodeConferenceEngine::AddDeviceAndRoomMethods() {
    // Device lists: kept in the wrapper until the next call of the same entry; undefined on an
    // engine error or without an engine.
#define DEVICE_LIST(Name, list, ReturnFormat)                                                     \
    ENTRY(Name, 0)                                                                                \
        list.clear();                                                                             \
        ARGS(INFO, "args: ");                                                                     \
        if (!engine) {                                                                            \
            return Variant();                                                                     \
        }                                                                                         \
        const int result = engine->Name(&list);                                                   \
        ReturnFormat;                                                                             \
        if (result != 0) {                                                                        \
            return Variant();                                                                     \
        }                                                                                         \
        napi_value array = zt_engine::convertRecordList(env, list);                               \
        return array ? Variant::JsValue(env, array) : Variant();                                  \
    END_ENTRY
    // The list member is cleared before the engine call, so it is empty after an error or when
    // there is no engine. ReturnFormat is a statement run after the call; here it is the result
    // log line.
    DEVICE_LIST(EnumAudioCaptureDevice, audioCaptureList,
                ARGS(INFO, "method return %d, list size:%d", result, static_cast<int>(audioCaptureList.size())))
    DEVICE_LIST(EnumSpeakerDevice, speakerList,
                ARGS(INFO, "method return %d, list size:%d", result, static_cast<int>(speakerList.size())))
    DEVICE_LIST(EnumCameraDevice, cameraList, ARGS(INFO, "method return list size:%d", static_cast<int>(cameraList.size())))
#undef DEVICE_LIST

    ENTRY(SetAudioCaptureDevice, 1)
        const int id = argv[0].toInt32();
        ARGS(INFO, "args:%d", id);
        CALL(INFO, SetAudioCaptureDevice(id));
    END_ENTRY
    ENTRY(SetSpeakerDevice, 1)
        const int id = argv[0].toInt32();
        ARGS(INFO, "args:%d", id);
        CALL(INFO, SetSpeakerDevice(id));
    END_ENTRY
    ENTRY(SetVideoQuality, 1)
        const int quality = argv[0].toInt32();
        ARGS(INFO, "args:%d", quality);
        // Quality 1 to 4 picks a line count from kLines; for example, 3 gives kLines[2] = 720. Any
        // other value leaves the resolution unchanged, yet the camera is still set with the
        // current options.
        static constexpr uint16_t kLines[] = {240, 360, 720, 1080};
        if (quality >= 1 && quality <= 4) {
            cameraOptions.resolution = kLines[quality - 1];
        }
        CALL(INFO, SetCameraDevice(cameraOptions));
    END_ENTRY
    ENTRY(SetCameraDevice, 1)
        const int id = argv[0].toInt32();
        ARGS(INFO, "args:%d", id);
        // cameraOptions is a wrapper member shared with SetVideoQuality, so a device change keeps
        // the chosen resolution and a quality change keeps the chosen device.
        cameraOptions.devType = Zento::ConferenceEngine::VIDEO_DEVICE_CAMERA;
        cameraOptions.devId = static_cast<uint32_t>(id);
        CALL(INFO, SetCameraDevice(cameraOptions));
    END_ENTRY
    ENTRY(LeaveRoom, 0)
        ARGS(INFO, "args:");
        // Without an engine, this entry and the other direct-call entries below return -1 rather
        // than undefined.
        if (!engine) {
            return Variant::Int32(-1);
        }
        const int result = engine->LeaveRoom();
        ARGS(INFO, "method return %d", result);
        // Room bookkeeping is cleared only when the engine reports 0; a failed leave keeps
        // currentRoomId and inRoom as they were.
        if (result == 0) {
            currentRoomId.clear();
            inRoom = false;
        }
        return Variant::Int32(result);
    END_ENTRY
    ENTRY(KickOut, 1)
        const std::string user = argv[0].toString();
        ARGS(INFO, "args:%s", Or(user));
        CALL(INFO, KickOut(user.c_str()));
    END_ENTRY
    ENTRY(MuteRoom, 1)
        const bool mute = argv[0].toBool();
        // The bool goes through %d, so it logs as 0 or 1.
        ARGS(INFO, "args:%d", mute);
        CALL(INFO, MuteRoom(mute));
    END_ENTRY
    ENTRY(CloseRoom, 0)
        ARGS(INFO, "args:");
        CALL(INFO, CloseRoom());
    END_ENTRY
    ENTRY(GetRoomAttendees, 0)
        ARGS(INFO, "args:");
        if (!engine) {
            return Variant::Int32(-1);
        }
        // The attendee list is kept in the attendeeCache member, and each record is converted to a
        // JavaScript object before the array is built. A failed array conversion returns
        // undefined.
        attendeeCache = engine->GetRoomAttendees();
        std::vector<napi_value> users;
        users.reserve(attendeeCache.size());
        for (const auto& user : attendeeCache) {
            users.push_back(zt_engine::convertRecord(env, user));
        }
        ARGS(INFO, "method return vector size:%d", static_cast<int>(attendeeCache.size()));
        napi_value array = zt_engine::convertValueList(env, users);
        return array ? Variant::JsValue(env, array) : Variant();
    END_ENTRY
    ENTRY(GetRoomAttendeeCount, 0)
        ARGS(INFO, "args:");
        // The cache is cleared first, so it is empty on the no-engine path. The count comes back
        // as UInt32, while the no-engine result is Int32 -1.
        attendeeCache.clear();
        if (!engine) {
            return Variant::Int32(-1);
        }
        attendeeCache = engine->GetRoomAttendees();
        ARGS(INFO, "method return user size:%d", static_cast<int>(attendeeCache.size()));
        return Variant::UInt32(static_cast<uint32_t>(attendeeCache.size()));
    END_ENTRY
    ENTRY(GetRoomInfo, 0)
        ARGS(INFO, "args:");
        if (!engine) {
            return Variant::Int32(-1);
        }
        const ZentoConferenceEngineInfo info = engine->GetRoomInfo();
        // The log line reports the info's user count, although the entry returns the whole
        // converted room info.
        ARGS(INFO, "method return vector size:%d", static_cast<int>(info.UserCount()));
        napi_value object = zt_engine::convertRecord(env, info);
        return object ? Variant::JsValue(env, object) : Variant();
    END_ENTRY
    ENTRY(getAttendeeInfo, 1)
        const std::string user = argv[0].toString();
        ARGS(INFO, "args:%s", Or(user));
        if (!engine) {
            return Variant::Int32(-1);
        }
        const ZentoConferenceEngineInfo info = engine->GetRoomInfo();
        ARGS(INFO, "method return user size:%d", static_cast<int>(info.UserCount()));
        const ZentoConferenceEngineUser* found = info.GetUser(user);
        // The user is looked up in freshly fetched room info; a name that is not found returns -1,
        // the same as having no engine.
        if (!found) {
            return Variant::Int32(-1);
        }
        napi_value object = zt_engine::convertRecord(env, *found);
        return object ? Variant::JsValue(env, object) : Variant();
    END_ENTRY
    ENTRY(SendCustomMessage, 2)
        const std::string data = argv[0].toString();
        const std::string user = argv[1].toString();
        ARGS(INFO, "args:data:%s,user:%s", Or(data), Or(user));
        // An empty user string is passed as nullptr; any other value passes the name.
        CALL(INFO, SendCustomMessage(data.c_str(), user.empty() ? nullptr : user.c_str()));
    END_ENTRY
    ENTRY(CreateDataChannel, 0)
        ARGS(INFO, "args:");
        // This entry logs its arguments at INFO but its result at DEBUG.
        CALL(DEBUG, CreateDataChannel());
    END_ENTRY
    ENTRY(SubscribeData, 1)
        const std::string topic = argv[0].toString();
        ARGS(INFO, "args:%s", Or(topic));
        CALL(INFO, SubscribeData(topic.c_str()));
    END_ENTRY
    ENTRY(DeleteDataChannel, 0)
        ARGS(INFO, "args:");
        CALL(INFO, DeleteDataChannel());
    END_ENTRY
    ENTRY(SetReconnectResumedMediaType, 3)
        const int audio = argv[0].toInt32();
        const int video = argv[1].toInt32();
        const int share = argv[2].toInt32();
        ARGS(INFO, "args:%d,%d,%d", audio, video, share);
        // Value-initialised, so any field not set below stays zero. Each argument becomes true
        // when non-zero; for example, (1, 0, 2) makes audio and videoShare true and video false.
        Zento::ConferenceEngine::ResumedMediaType flags{};
        flags.audio = audio != 0;
        flags.video = video != 0;
        flags.videoShare = share != 0;
        CALL(INFO, SetReconnectResumedMediaType(&flags));
    END_ENTRY
}

// Registers the media entries. The three helper macros cover entries taking two bools, one bool or
// nothing, and ResultLevel sets the level of NO_ARGS's result log line.
void ZentoNodeConferenceEngine::AddMediaMethods() {
#define BOOL_PAIR(Name)                                                                           \
    ENTRY(Name, 2)                                                                                \
        const bool audio = argv[0].toBool();                                                      \
        const bool video = argv[1].toBool();                                                      \
        ARGS(INFO, "args:%d,%d", audio, video);                                                   \
        CALL(INFO, Name(audio, video));                                                           \
    END_ENTRY
#define ONE_BOOL(Name)                                                                            \
    ENTRY(Name, 1)                                                                                \
        const bool enable = argv[0].toBool();                                                     \
        ARGS(INFO, "args:%d", enable);                                                            \
        CALL(INFO, Name(enable));                                                                 \
    END_ENTRY
#define NO_ARGS(Name, ArgText, ResultLevel)                                                       \
    ENTRY(Name, 0)                                                                                \
        ARGS(INFO, ArgText);                                                                      \
        CALL(ResultLevel, Name());                                                                \
    END_ENTRY
    // Each macro use expands to a full ENTRY ... END_ENTRY registration under the engine method's
    // own name.
    BOOL_PAIR(EnablePublish)
    BOOL_PAIR(EnableSubscribe)
    ONE_BOOL(EnablePublishAudioStream)
    ONE_BOOL(EnablePublishVideoStream)
    ONE_BOOL(EnableLoopbackRecording)
    ONE_BOOL(EnableDualStreamMode)
    ONE_BOOL(EnableAINSMode)
    NO_ARGS(StopScreenShare, "args:", DEBUG)
    NO_ARGS(StartPreview, "args:", INFO)
    NO_ARGS(StopPreview, "args:", INFO)
    NO_ARGS(StopSpeakerDeviceTest, "args:", DEBUG)
    NO_ARGS(StopAudioDeviceLoopbackTest, "args", INFO)
#undef BOOL_PAIR
#undef ONE_BOOL
#undef NO_ARGS

    ENTRY(EnableSubscribeAudioStream, 2)
        const bool enable = argv[0].toBool();
        // The user string is passed through as given, even when empty, unlike in
        // SendCustomMessage.
        const std::string user = argv[1].toString();
        ARGS(INFO, "args:%d,%s", enable, Or(user));
        CALL(INFO, EnableSubscribeAudioStream(enable, user.c_str()));
    END_ENTRY
    ENTRY(EnableSubscribeVideoStream, 3)
        const bool enable = argv[0].toBool();
        const std::string user = argv[1].toString();
        const bool camera = argv[2].toBool();
        ARGS(INFO, "args:%d,%s,%d", enable, Or(user), camera);
        CALL(INFO, EnableSubscribeVideoStream(enable, user.c_str(), camera));
    END_ENTRY
    ENTRY(EnableAudioVolumeIndication, 2)
        const bool enable = argv[0].toBool();
        const int interval = argv[1].toInt32();
        ARGS(INFO, "args:%d,%d", enable, interval);
        CALL(INFO, EnableAudioVolumeIndication(enable, interval > 0 ? 1000 : interval));
    END_ENTRY
    ENTRY(MuteAudio, 2)
        const bool mute = argv[0].toBool();
        const std::string user = argv[1].toString();
        ARGS(INFO, "args:%d,%s", mute, Or(user));
        CALL(INFO, MuteAudio(mute, user.c_str()));
    END_ENTRY
    ENTRY(MuteVideo, 2)
        const bool mute = argv[0].toBool();
        const std::string user = argv[1].toString();
        ARGS(INFO, "args:%d,%s", mute, Or(user));
        CALL(INFO, MuteVideo(mute, user.c_str()));
    END_ENTRY
    ENTRY(TakeSnapshot, 3)
        const std::string user = argv[0].toString();
        const int sourceType = argv[1].toInt32();
        const std::string path = argv[2].toString();
        ARGS(INFO, "args:%s,%d,%s", Or(user), sourceType, Or(path));
        CALL(INFO, TakeSnapshot(user.c_str(), sourceType, path.c_str()));
    END_ENTRY
    ENTRY(SetRemoteDefaultVideoStreamType, 1)
        const int type = argv[0].toInt32();
        ARGS(INFO, "args:%d", type);
        CALL(INFO, SetRemoteDefaultVideoStreamType(type));
    END_ENTRY
    ENTRY(SetRemoteVideoStreamType, 2)
        const std::string user = argv[0].toString();
        const int type = argv[1].toInt32();
        ARGS(INFO, "args:%s,%d", Or(user), type);
        CALL(INFO, SetRemoteVideoStreamType(user.c_str(), type));
    END_ENTRY
    ENTRY(SetAudioCaptureDeviceVolume, 1)
        const int volume = argv[0].toInt32();
        ARGS(INFO, "args:%d", volume);
        CALL(INFO, SetAudioCaptureDeviceVolume(static_cast<uint32_t>(volume)));
    END_ENTRY
    ENTRY(SetSpeakerDeviceVolume, 1)
        const int volume = argv[0].toInt32();
        ARGS(DEBUG, "method volume %d", volume);
        // Both the argument line and the result line of this entry log at DEBUG.
        CALL(DEBUG, SetSpeakerDeviceVolume(static_cast<uint32_t>(volume)));
    END_ENTRY
    ENTRY(StartSpeakerDeviceTest, 1)
        const std::string path = argv[0].toString();
        ARGS(INFO, "args:%s", Or(path));
        CALL(INFO, StartSpeakerDeviceTest(path.c_str()));
    END_ENTRY
    ENTRY(StartAudioDeviceLoopbackTest, 1)
        const uint32_t interval = argv[0].toUInt32();
        ARGS(INFO, "StartAudioDeviceLoopbackTest method indicationInterval %d", static_cast<int>(interval));
        if (!engine) {
            return Variant::Int32(-1);
        }
        const int result = engine->StartAudioDeviceLoopbackTest(interval);
        ARGS(INFO, "StartAudioDeviceLoopbackTest method return %d", result);
        return Variant::Int32(result);
    END_ENTRY
    ENTRY(SetScreenShareSceneMode, 1)
        const uint32_t mode = argv[0].toUInt32();
        ARGS(INFO, "args:%d", static_cast<int>(mode));
        CALL(INFO, SetScreenShareSceneMode(static_cast<int>(mode)));
    END_ENTRY

    // Volume readings: the volume on success, else the engine's code made negative.
#define VOLUME_READING(Name, ArgumentLine)                                                        \
    ENTRY(Name, 0)                                                                                \
        ArgumentLine;                                                                             \
        if (!engine) {                                                                            \
            return Variant::Int32(-1);                                                            \
        }                                                                                         \
        uint32_t volume = 0;                                                                      \
        const int result = engine->Name(&volume);                                                 \
        ARGS(INFO, "method return %d", result);                                                   \
        if (result != 0) {                                                                        \
            return Variant::Int32(result > 0 ? -result : result);                                 \
        }                                                                                         \
        ARGS(INFO, "method return volume:%d", static_cast<int>(volume));                          \
        return Variant::Int32(static_cast<int32_t>(volume));                                      \
    END_ENTRY
    VOLUME_READING(GetAudioCaptureDeviceVolume, ARGS(INFO, "args:"))
    VOLUME_READING(GetSpeakerDeviceVolume, (void)0)
#undef VOLUME_READING
}
