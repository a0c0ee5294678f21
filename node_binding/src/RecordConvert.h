// The engine's records as JavaScript objects, with their property names in a fixed order.
// A converter throws a JavaScript error for a property it cannot set and goes on with the next;
// it answers no value only when the object itself cannot be made.
#pragma once

#include <node_api.h>

#include <vector>

#include "engine/api/ZentoConferenceEngine.h"
#include "node_binding/src/NodeLogger.h"
#include "platform/WindowSystem.h"

// The request and result record of GetVideoFrame.
struct VideoFrameData {
    int32_t ret = 0;
    int32_t yStride = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rotation = 0;
    int32_t sourceType = 0;
    int32_t bufferLength = 0;
};

namespace zt_engine {

napi_value convertRecord(napi_env env, const Zento::ConferenceEngine::AudioDeviceInfo& device);
napi_value convertRecord(napi_env env, const Zento::ConferenceEngine::CameraDeviceInfo& device);
napi_value convertRecord(napi_env env, const ZentoConferenceEngineUser& user);
napi_value convertRecord(napi_env env, const ZentoConferenceEngineInfo& info);
napi_value convertRecord(napi_env env, const VideoFrameData& frame);

// An array of already converted values; no value when the array or an element cannot be set.
napi_value convertValueList(napi_env env, const std::vector<napi_value>& values);

template <typename Record>
napi_value convertRecordList(napi_env env, const std::vector<Record>& records) {
    std::vector<napi_value> values;
    values.reserve(records.size());
    for (const Record& record : records) {
        values.push_back(convertRecord(env, record));
    }
    return convertValueList(env, values);
}

// Screens and windows with their positions on the desktop: a window's own geometry, a screen's
// from the monitor of the same name. Takes over and frees every record's thumbnail bytes.
napi_value convertScreenShareDeviceInfoVerctor(napi_env env,
                                               std::vector<Zento::ConferenceEngine::ScreenShareDeviceInfo>& records,
                                               Zento::Platform::WindowSystem& windows, NodeLogger& logger);

}  // namespace zt_engine
