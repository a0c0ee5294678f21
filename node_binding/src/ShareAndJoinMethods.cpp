// Table entries with handling of their own: joining, screen and window sharing, and the list of
// screens and windows to share.
#include <cstdlib>

#include "node_binding/src/NapiConvert.h"
#include "node_binding/src/RecordConvert.h"
#include "node_binding/src/ZentoNodeConferenceEngine.h"

using Zento::ConferenceEngine::VideoOption;

namespace {

// Used when the caller passes 0 as the resolution. For example, 0 becomes 720 lines and 1080 stays
// 1080. NewShareOptions and UpdateScreenShareSrcInfo both apply this rule.
constexpr uint16_t kDefaultShareLines = 720;
constexpr uint16_t kShareFps = 15;
constexpr uint16_t kShareBitrate = 5000;

// Callers treat Failed as an error and return -1. They treat Absent as "keep whatever list is
// already there". Only Read replaces the list.
enum class ListRead { Failed, Absent, Read };

// Reads "excludeWindowList" of an options argument. Anything but an object, or an object without
// an array under that key, reads as Absent; a Node-API failure (including an argument that is not
// a JavaScript value at all) as Failed. Elements that are not numbers are left out.
ListRead ReadExcludeWindowList(napi_env env, const Variant& argument, std::vector<uint32_t>& list) {
    // Passing a null handle makes napi_typeof fail, so a non-JS argument falls into the Failed
    // branch below without a separate check.
    const napi_value options = argument.Kind() == VariantKind::JsValue ? argument.Value() : nullptr;
    napi_valuetype type;
    if (napi_typeof(env, options, &type) != napi_ok) {
        return ListRead::Failed;
    }
    if (type != napi_object) {
        return ListRead::Absent;
    }
    napi_value key = node_napi::strToNValue(env, std::string("excludeWindowList"));
    bool has = false;
    if (!key || napi_has_property(env, options, key, &has) != napi_ok) {
        return ListRead::Failed;
    }
    if (!has) {
        return ListRead::Absent;
    }
    napi_value value = nullptr;
    bool isArray = false;
    if (napi_get_property(env, options, key, &value) != napi_ok || napi_is_array(env, value, &isArray) != napi_ok) {
        return ListRead::Failed;
    }
    if (!isArray) {
        return ListRead::Absent;
    }
    uint32_t length = 0;
    if (napi_get_array_length(env, value, &length) != napi_ok) {
        return ListRead::Failed;
    }
    // The list is cleared only after an array is confirmed. Absent and the earlier Failed cases
    // therefore leave the caller's vector untouched. A failure inside the loop can leave it half
    // filled, so both callers read into a vector they discard on Failed.
    list.clear();
    for (uint32_t i = 0; i < length; ++i) {
        napi_value element = nullptr;
        if (napi_get_element(env, value, i, &element) != napi_ok) {
            return ListRead::Failed;
        }
        uint32_t handle = 0;
        // Elements that napi_get_value_uint32 rejects are skipped silently, not reported. For
        // example, [5, "x", 7] gives {5, 7}.
        if (napi_get_value_uint32(env, element, &handle) == napi_ok) {
            list.push_back(handle);
        }
    }
    return ListRead::Read;
}

// Every start and update path calls this, so fps and bitrate are always reset to these fixed
// values before the engine sees the options.
void SetShareRate(VideoOption& options) {
    options.fps = kShareFps;
    options.bitrate = kShareBitrate;
}

// Fresh share options for a device id and a resolution (0 means the default).
VideoOption NewShareOptions(uint16_t devType, Variant& devId, Variant& resolution) {
    // Starts from a default VideoOption, so the exclude list is empty. Callers that need one fill
    // it afterwards.
    VideoOption options;
    options.devType = devType;
    options.devId = static_cast<uint32_t>(devId.toInt32());
    const int lines = resolution.toInt32();
    options.resolution = lines == 0 ? kDefaultShareLines : static_cast<uint16_t>(lines);
    SetShareRate(options);
    return options;
}

}  // namespace

// Returns -1 when the binding is not initialised, the argument count is not 2, or there is no
// engine. Returns 0 without touching the engine when already in a room.
Variant ZentoNodeConferenceEngine::JoinRoom(napi_env&, size_t argc, Variant* argv) {
    NLOG(logger, NODE_LOG_DEBUG, "call node api method JoinRoom");
    if (!initialised || argc != 2) {
        return Variant::Int32(-1);
    }
    if (inRoom) {
        NLOG(logger, NODE_LOG_DEBUG, "cur is in room");
        return Variant::Int32(0);
    }
    if (!engine) {
        return Variant::Int32(-1);
    }
    const std::string roomId = argv[0].toString();
    const std::string extInfo = argv[1].toString();
    NLOG(logger, NODE_LOG_INFO, "EnableExternalRender args: true");
    // External rendering is switched on before every join attempt, including retries after a
    // refused join.
    engine->EnableExternalRender(true);
    if (!extInfo.empty()) {
        NLOG(logger, NODE_LOG_INFO, "SetUserExtendedInfo args: %s", extInfo.c_str());
        // The result is only logged. A failure here does not stop the join that follows.
        const int result = engine->SetUserExtendedInfo(extInfo.c_str());
        NLOG(logger, NODE_LOG_INFO, "SetUserExtendedInfo result:%d", result);
    }
    NLOG(logger, NODE_LOG_INFO, "JoinRoom args:%s", roomId.c_str());
    const int result = engine->JoinRoom(roomId.c_str());
    NLOG(logger, NODE_LOG_INFO, "JoinRoom result:%d", result);
    // Only an accepted join puts us in the room; a refused one may be tried again.
    if (result == 0) {
        inRoom = true;
        currentRoomId = roomId;
    }
    return Variant::Int32(result);
}

// Takes a device id, a resolution and an options object. The options are built in a local first
// and copied into the shareOptions member only after the exclude list reads. A Failed read
// therefore returns -1 and leaves the previous shareOptions intact for later updates.
Variant ZentoNodeConferenceEngine::StartScreenShare(napi_env& env, size_t argc, Variant* argv) {
    static constexpr const char* fn = "ZentoNodeConferenceEngine::StartScreenShare";
    if (!verifyArgsCount(argc, 3)) {
        return Variant();
    }
    VideoOption options = NewShareOptions(Zento::ConferenceEngine::VIDEO_DEVICE_SCREEN, argv[0], argv[1]);
    NLOG_AS(logger, NODE_LOG_INFO, fn, "args:%d", static_cast<int>(options.devId));
    if (ReadExcludeWindowList(env, argv[2], options.excludeWindowList) == ListRead::Failed) {
        return Variant::Int32(-1);
    }
    shareOptions = options;
    return CallEngine(fn, NODE_LOG_DEBUG, [&](ZentoConferenceEngine& e) { return e.StartScreenShare(shareOptions); });
}

// Window sharing takes no options argument. shareOptions is replaced wholesale, so an exclude list
// left from an earlier screen share is dropped.
Variant ZentoNodeConferenceEngine::StartScreenWindowShare(napi_env&, size_t argc, Variant* argv) {
    static constexpr const char* fn = "ZentoNodeConferenceEngine::StartScreenWindowShare";
    if (!verifyArgsCount(argc, 2)) {
        return Variant();
    }
    shareOptions = NewShareOptions(Zento::ConferenceEngine::VIDEO_DEVICE_WINDOW, argv[0], argv[1]);
    NLOG_AS(logger, NODE_LOG_DEBUG, fn, "args:%d", static_cast<int>(shareOptions.devId));
    return CallEngine(fn, NODE_LOG_DEBUG, [&](ZentoConferenceEngine& e) { return e.StartScreenShare(shareOptions); });
}

// A negative argument keeps the stored value. For example, (-1, 0, -1, {}) keeps the device and
// the source type, and sets the resolution to 720.
Variant ZentoNodeConferenceEngine::UpdateScreenShareSrcInfo(napi_env& env, size_t argc, Variant* argv) {
    static constexpr const char* fn = "ZentoNodeConferenceEngine::UpdateScreenShareSrcInfo";
    if (!verifyArgsCount(argc, 4)) {
        return Variant();
    }
    const int devId = argv[0].toInt32();
    const int resolution = argv[1].toInt32();
    const int sourceKind = argv[2].toInt32();
    NLOG_AS(logger, NODE_LOG_INFO, fn, "args:%d", devId);
    if (devId >= 0) {
        shareOptions.devId = static_cast<uint32_t>(devId);
    }
    if (resolution >= 0) {
        shareOptions.resolution = resolution == 0 ? kDefaultShareLines : static_cast<uint16_t>(resolution);
    }
    // Source kind 1 selects a window. Any other non-negative value selects the screen.
    if (sourceKind >= 0) {
        shareOptions.devType = sourceKind == 1 ? Zento::ConferenceEngine::VIDEO_DEVICE_WINDOW
                                               : Zento::ConferenceEngine::VIDEO_DEVICE_SCREEN;
    }
    // For a screen, an Absent list keeps the previous exclusions and only a Read replaces them. A
    // window never carries exclusions.
    if (shareOptions.devType == Zento::ConferenceEngine::VIDEO_DEVICE_SCREEN) {
        std::vector<uint32_t> list;
        const ListRead read = ReadExcludeWindowList(env, argv[3], list);
        if (read == ListRead::Failed) {
            return Variant::Int32(-1);
        }
        if (read == ListRead::Read) {
            shareOptions.excludeWindowList = std::move(list);
        }
    } else {
        shareOptions.excludeWindowList.clear();
    }
    SetShareRate(shareOptions);
    // The engine receives the merged shareOptions, so fields not given here carry over from the
    // last start or update.
    return CallEngine(fn, NODE_LOG_INFO, [&](ZentoConferenceEngine& e) { return e.UpdateScreenShareSrcInfo(shareOptions); });
}

// Returns Null on a wrong argument count, without an engine, or when conversion produced no array.
// The engine's result decides whether conversion is attempted at all.
Variant ZentoNodeConferenceEngine::EnumScreenAndWindow(napi_env& env, size_t argc, Variant*) {
    static constexpr const char* fn = "ZentoNodeConferenceEngine::EnumScreenAndWindow";
    if (!verifyArgsCount(argc, 0)) {
        return Variant();
    }
    NLOG_AS(logger, NODE_LOG_INFO, fn, "args:");
    if (!engine) {
        return Variant();
    }
    std::vector<Zento::ConferenceEngine::ScreenShareDeviceInfo> list;
    const int result = engine->EnumScreenAndWindow(&list);
    NLOG_AS(logger, NODE_LOG_INFO, fn, "method return list size:%d", static_cast<int>(list.size()));
    napi_value array = nullptr;
    if (result == 0) {
        array = zt_engine::convertScreenShareDeviceInfoVerctor(env, list, *windows, logger);
    }
    // The thumbnails belong to us; the converter frees those it reached.
    for (auto& record : list) {
        std::free(record.thumbnailData);
        record.thumbnailData = nullptr;
    }
    // array stays null when the engine's result was not 0 or the converter could not build the
    // array.
    return array ? Variant::JsValue(env, array) : Variant();
}
