/*
 * Builds JavaScript objects from engine device, user, conference and frame records, one object per
 * record with one property per field. A failed object creation throws a JavaScript error and
 * answers nullptr; a failed property set throws through the shared helpers and the next property
 * is still tried. Screen-share records also get a window or monitor rectangle from the window
 * system, and their thumbnail buffers are freed as they are converted.
 */
#include "node_binding/src/RecordConvert.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "node_binding/src/NapiConvert.h"

using node_napi::setNObjectProperty;
using node_napi::setNObjectPropertyBuffer;
using node_napi::setNObjectPropertyText;

namespace zt_engine {

namespace {

// Upper bound for the fixed char arrays, so text that fills its field without a terminating zero
// still stops at 256 bytes.
constexpr size_t kTextField = 256;  // the records' fixed text fields

napi_value NewObject(napi_env env) {
    napi_value object = nullptr;
    if (napi_create_object(env, &object) != napi_ok) {
        napi_throw_error(env, nullptr, "napi_create_object error!");
        return nullptr;
    }
    return object;
}

// Maps a null pointer to an empty string so the text helpers always get readable text.
const char* Text(const char* text) { return text ? text : ""; }

}  // namespace

napi_value convertRecord(napi_env env, const Zento::ConferenceEngine::AudioDeviceInfo& device) {
    napi_value object = NewObject(env);
    if (!object) {
        return nullptr;
    }
    setNObjectProperty(env, object, "id", device.id);
    setNObjectPropertyText(env, object, "guid", device.guid, kTextField);
    setNObjectPropertyText(env, object, "name", device.name, kTextField);
    setNObjectProperty(env, object, "type", device.type);
    setNObjectProperty(env, object, "isSystemDefault", device.isSystemDefault ? 1 : 0);
    return object;
}

napi_value convertRecord(napi_env env, const Zento::ConferenceEngine::CameraDeviceInfo& device) {
    napi_value object = NewObject(env);
    if (!object) {
        return nullptr;
    }
    setNObjectProperty(env, object, "id", device.id);
    setNObjectPropertyText(env, object, "guid", device.guid, kTextField);
    setNObjectPropertyText(env, object, "name", device.name, kTextField);
    return object;
}

napi_value convertRecord(napi_env env, const ZentoConferenceEngineUser& user) {
    napi_value object = NewObject(env);
    if (!object) {
        return nullptr;
    }
    // These are pointers to zero-terminated text, not fixed fields, so no length bound is given.
    setNObjectPropertyText(env, object, "m_pUserName", Text(user.m_pUserName), SIZE_MAX);
    setNObjectPropertyText(env, object, "m_pUserId", Text(user.m_pUserId), SIZE_MAX);
    setNObjectProperty(env, object, "m_micState", user.m_micState);
    setNObjectProperty(env, object, "m_audioState", user.m_audioState);
    setNObjectProperty(env, object, "m_cameraState", user.m_cameraState);
    setNObjectProperty(env, object, "m_screenShareState", user.m_screenShareState);
    return object;
}

napi_value convertRecord(napi_env env, const ZentoConferenceEngineInfo& info) {
    napi_value object = NewObject(env);
    if (!object) {
        return nullptr;
    }
    setNObjectProperty(env, object, "m_conferenceState", info.m_conferenceState);
    setNObjectProperty(env, object, "m_audioState", info.m_audioState);
    setNObjectProperty(env, object, "m_videoState", info.m_videoState);
    setNObjectProperty(env, object, "m_shareState", info.m_shareState);
    // Passes the string's own length, so the helper reads its bytes without scanning past them.
    setNObjectPropertyText(env, object, "m_roomId", info.m_roomId.c_str(), info.m_roomId.size());
    return object;
}

napi_value convertRecord(napi_env env, const VideoFrameData& frame) {
    napi_value object = NewObject(env);
    if (!object) {
        return nullptr;
    }
    setNObjectProperty(env, object, "ret", frame.ret);
    setNObjectProperty(env, object, "width", frame.width);
    setNObjectProperty(env, object, "height", frame.height);
    setNObjectProperty(env, object, "yStride", frame.yStride);
    setNObjectProperty(env, object, "rotation", frame.rotation);
    return object;
}

// All or nothing: a null element or any failing call answers nullptr instead of a partly filled
// array.
napi_value convertValueList(napi_env env, const std::vector<napi_value>& values) {
    napi_value array = nullptr;
    if (napi_create_array_with_length(env, values.size(), &array) != napi_ok) {
        return nullptr;
    }
    for (uint32_t i = 0; i < values.size(); ++i) {
        if (!values[i] || napi_set_element(env, array, i, values[i]) != napi_ok) {
            return nullptr;
        }
    }
    return array;
}

napi_value convertScreenShareDeviceInfoVerctor(napi_env env,
                                               std::vector<Zento::ConferenceEngine::ScreenShareDeviceInfo>& records,
                                               Zento::Platform::WindowSystem& windows, NodeLogger& logger) {
    // Monitor rectangles are looked up by name below; building a map once avoids a scan of the
    // monitor list for each record.
    std::map<std::string, Zento::Platform::ScreenRect> monitors;
    for (const auto& monitor : windows.Monitors()) {
        monitors.emplace(monitor.name, monitor.geometry);  // the first rectangle per name wins
    }
    std::vector<napi_value> values;
    napi_value failed = nullptr;
    bool ok = true;
    for (auto& record : records) {
        // After one failed creation no further objects are made, but the loop still runs to free
        // each remaining thumbnail.
        napi_value object = ok ? NewObject(env) : failed;
        if (!object) {
            ok = false;
        }
        if (ok) {
            setNObjectProperty(env, object, "id", static_cast<int32_t>(record.id));
            setNObjectProperty(env, object, "type", record.type);
            setNObjectProperty(env, object, "thumbnailWidth", record.thumbnailWidth);
            setNObjectProperty(env, object, "thumbnailHeight", record.thumbnailHeight);
            if (record.thumbnailData) {
                setNObjectPropertyBuffer(env, object, "thumbnailData", record.thumbnailData,
                                         record.thumbnailDataLength);
            }
            // The length is set even without data, so JavaScript sees the length field on every
            // record.
            setNObjectProperty(env, object, "thumbnailDataLength", static_cast<int32_t>(record.thumbnailDataLength));

            Zento::Platform::ScreenRect rect;
            // Window sources take their geometry from the window with the record's id; every other
            // type takes it from the monitor whose name matches.
            if (record.type == Zento::ConferenceEngine::SHARE_SOURCE_WINDOW) {
                if (auto window = windows.Window(record.id)) {
                    rect = window->geometry;
                }
            } else {
                // strnlen bounds the name to its array, since a full array may lack a terminating
                // zero.
                const std::string name(record.name, strnlen(record.name, sizeof record.name));
                if (auto found = monitors.find(name); found != monitors.end()) {
                    rect = found->second;
                }
            }
            // Only a rectangle with positive width is reported. The log shows right and bottom
            // edges: x 1920 with width 1280 logs right 3200.
            if (rect.width > 0) {
                NLOG_AS(logger, NODE_LOG_DEBUG, "zt_engine::convertScreenShareDeviceInfoVerctor",
                        "ScreenShareDeviceInfo:id:%d,type:%d,name:%s,left:%d,top:%d,right:%d,bottom:%d",
                        static_cast<int>(record.id), record.type, record.name, rect.x, rect.y, rect.x + rect.width,
                        rect.y + rect.height);
                setNObjectProperty(env, object, "x", rect.x);
                setNObjectProperty(env, object, "y", rect.y);
                setNObjectProperty(env, object, "width", rect.width);
                setNObjectProperty(env, object, "height", rect.height);
            }
            setNObjectPropertyText(env, object, "name", record.name, kTextField);
            values.push_back(object);
        }
        // Every record's thumbnail is released with std::free and its pointer cleared, whether or
        // not it was converted, so the caller must not free them again.
        std::free(record.thumbnailData);
        record.thumbnailData = nullptr;
    }
    return ok ? convertValueList(env, values) : nullptr;
}

}  // namespace zt_engine
