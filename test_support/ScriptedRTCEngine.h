// A scripted media engine for unit tests of the room: it records every call as a line of text,
// answers as the test's script says, and on Join reports the join with the script's members
// (unless told otherwise). Engines made by one factory share one script, so a test sees the calls
// of the engine a reconnect creates as well. Callbacks are fired by the test through Sink().
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/media_engine/ZentoRTCEngine.h"

namespace Zento::Testing {

class ScriptedRTCEngine;

// State shared by every engine one Factory makes. Each call appends to calls, and refused turns
// named calls false. The constructor and destructor keep sink and current pointing at the newest
// engine. Every member is guarded by mutex.
struct RTCScript {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::set<std::string> refused;  // names of bool calls that answer false
    // Code returns this for every volume and test call, and it writes 77 to any volume
    // out-parameter.
    int deviceCode = 0;             // answer of the volume and test calls
    int ainsCode = 0;               // answer of EnableAINS
    bool reportJoin = true;         // Join reports OnEngineJoined with members
    std::vector<ZentoRTCEngineMember> members;
    std::vector<ZentoRTCEngineAudioDevice> captureDevices;
    std::vector<ZentoRTCEngineScreenSource> screens;
    // Counted by each constructor, so a test can see that a reconnect built a second engine.
    int created = 0;
    // Runs as an engine is destroyed, before it returns (a test stops the callbacks it plays).
    std::function<void()> onDestroy;
    ZentoRTCEngineEvent* sink = nullptr;
    // The newest live engine. It is null once that engine is destroyed.
    ScriptedRTCEngine* current = nullptr;

    void Refuse(const std::string& call) {
        std::lock_guard lock(mutex);
        refused.insert(call);
    }
    void Accept(const std::string& call) {
        std::lock_guard lock(mutex);
        refused.erase(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
    // Exact match on the whole recorded line, arguments included.
    bool Called(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    }
    ZentoRTCEngine* Current();
};

class ScriptedRTCEngine : public ZentoRTCEngine {
public:
    // The newest engine takes over sink and current. After a reconnect, Current() and the sink
    // refer to the replacement engine.
    ScriptedRTCEngine(ZentoRTCEngineEvent* sink, std::shared_ptr<RTCScript> script) : script(std::move(script)) {
        std::lock_guard lock(this->script->mutex);
        ++this->script->created;
        this->script->sink = sink;
        this->script->current = this;
    }
    ~ScriptedRTCEngine() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(script->mutex);
            // An older engine destroyed after a newer one was built leaves current on the newer
            // one.
            if (script->current == this) script->current = nullptr;
            hook = script->onDestroy;
        }
        // The hook is copied under the lock and called outside it, so it may call Calls, Refuse or
        // Current without deadlocking.
        if (hook) hook();
    }

    // A factory for RoomDependencies::createMediaEngine.
    static auto Factory(std::shared_ptr<RTCScript> script) {
        // Each engine holds a copy of the shared_ptr, so the script outlives any engine. The
        // caller owns the returned pointer.
        return [script](ZentoRTCEngineEvent* sink) -> ZentoRTCEngine* { return new ScriptedRTCEngine(sink, script); };
    }

    bool SetLogPath(const char* folder) override { return Ok("SetLogPath", std::string("SetLogPath ") + folder); }
    bool SetUser(const char* userId, const char* userName) override {
        return Ok("SetUser", std::string("SetUser ") + userId + " " + userName);
    }
    bool Join(const JoinParams* params) override {
        // The line is recorded even when Join is refused. A refused Join returns false and reports
        // nothing.
        const bool ok = Ok("Join", "Join " + params->meetingId + " " + params->roomServerUrl +
                                       " rejoin=" + std::to_string(params->rejoin) + " ext=" + params->extInfo);
        if (!ok) return false;
        std::vector<ZentoRTCEngineMember> members;
        ZentoRTCEngineEvent* sink;
        {
            std::lock_guard lock(script->mutex);
            if (!script->reportJoin) return true;
            // Members and sink are copied under the lock and the callback runs without it. The
            // sink can therefore call back into this engine, whose methods take the same mutex.
            members = script->members;
            sink = script->sink;
        }
        // These pointers point into the local copy, so they are valid only during the
        // OnEngineJoined call.
        std::vector<ZentoRTCEngineMember*> pointers;
        for (auto& member : members) pointers.push_back(&member);
        sink->OnEngineJoined(this, &pointers);
        return true;
    }
    bool Leave() override { return Ok("Leave", "Leave"); }
    bool EnumAudioCaptureDevices(std::vector<ZentoRTCEngineAudioDevice>* devices) override {
        std::lock_guard lock(script->mutex);
        // The script's devices are appended even when "Enum" is refused. Enumerations are never
        // added to calls.
        devices->insert(devices->end(), script->captureDevices.begin(), script->captureDevices.end());
        return !script->refused.count("Enum");
    }
    bool EnumAudioPlaybackDevices(std::vector<ZentoRTCEngineAudioDevice>*) override { return !IsRefused("Enum"); }
    bool EnumCameras(std::vector<ZentoRTCEngineCameraDevice>*) override { return !IsRefused("Enum"); }
    bool EnumScreensAndWindows(std::vector<ZentoRTCEngineScreenSource>* sources) override {
        std::lock_guard lock(script->mutex);
        sources->insert(sources->end(), script->screens.begin(), script->screens.end());
        return !script->refused.count("Enum");
    }
    bool SelectAudioCaptureDevice(int id, bool switching) override {
        return Ok("SelectAudioCaptureDevice", "SelectAudioCaptureDevice " + std::to_string(id) + Switch(switching));
    }
    bool SelectAudioPlaybackDevice(int id, bool switching) override {
        return Ok("SelectAudioPlaybackDevice", "SelectAudioPlaybackDevice " + std::to_string(id) + Switch(switching));
    }
    int GetAudioCaptureVolume(uint32_t* volume) override { return Code("GetAudioCaptureVolume", volume); }
    int SetAudioCaptureVolume(uint32_t) override { return Code("SetAudioCaptureVolume", nullptr); }
    int GetAudioPlaybackVolume(uint32_t* volume) override { return Code("GetAudioPlaybackVolume", volume); }
    int SetAudioPlaybackVolume(uint32_t) override { return Code("SetAudioPlaybackVolume", nullptr); }
    int StartSpeakerTest(const char*) override { return Code("StartSpeakerTest", nullptr); }
    int StopSpeakerTest() override { return Code("StopSpeakerTest", nullptr); }
    int StartLoopbackTest(uint32_t) override { return Code("StartLoopbackTest", nullptr); }
    int StopLoopbackTest() override { return Code("StopLoopbackTest", nullptr); }
    bool SetVideoSource(const VideoOption& option, bool switching) override {
        return Ok("SetVideoSource", "SetVideoSource dev=" + std::to_string(option.devId) +
                                        " type=" + std::to_string(option.devType) + Switch(switching));
    }
    bool SetParameter(int key, const char* value) override {
        return Ok("SetParameter", "SetParameter " + std::to_string(key) + " " + value);
    }
    bool SetShareSceneMode(int mode) override { return Ok("SetShareSceneMode", "SetShareSceneMode " + std::to_string(mode)); }
    bool SetDisplayView(void*, const char* userId, const char* source) override {
        return Ok("SetDisplayView", std::string("SetDisplayView ") + userId + " " + source);
    }
    bool StartPreview() override { return Ok("StartPreview", "StartPreview"); }
    bool StopPreview() override { return Ok("StopPreview", "StopPreview"); }
    bool SetDefaultRemoteStreamType(int type) override {
        return Ok("SetDefaultRemoteStreamType", "SetDefaultRemoteStreamType " + std::to_string(type));
    }
    int EnableAINS(bool enable) override {
        // The line is recorded but refusal is ignored here: the result always comes from ainsCode.
        Ok("EnableAINS", "EnableAINS " + std::to_string(enable));
        std::lock_guard lock(script->mutex);
        return script->ainsCode;
    }
    bool EnableDualStream(bool enable) override { return Ok("EnableDualStream", "EnableDualStream " + std::to_string(enable)); }
    bool SetRemoteStreamType(const char* userId, int type) override {
        return Ok("SetRemoteStreamType", std::string("SetRemoteStreamType ") + userId + " " + std::to_string(type));
    }
    bool PublishAudio(bool enable) override { return Ok("PublishAudio", "PublishAudio " + std::to_string(enable)); }
    bool PublishVideo(bool enable, const VideoOption* option) override {
        const std::string what = option ? " share dev=" + std::to_string(option->devId) : " camera";
        // Refusal is keyed by what is published: "PublishShare" when an option is given, else
        // "PublishCamera". The line reads like "PublishVideo 1 share dev=3" or "PublishVideo 1
        // camera".
        return Ok(option ? "PublishShare" : "PublishCamera", "PublishVideo " + std::to_string(enable) + what);
    }
    bool SubscribeAudio(bool enable, const char* userId) override {
        return Ok("SubscribeAudio", "SubscribeAudio " + std::to_string(enable) + " " + userId);
    }
    bool SubscribeVideo(bool enable, const char* userId, const char* source) override {
        return Ok("SubscribeVideo", "SubscribeVideo " + std::to_string(enable) + " " + userId + " " + source);
    }
    bool EnableExternalRender(bool enable, bool) override {
        return Ok("EnableExternalRender", "EnableExternalRender " + std::to_string(enable));
    }
    bool EnableLoopbackRecording(bool enable) override {
        return Ok("EnableLoopbackRecording", "EnableLoopbackRecording " + std::to_string(enable));
    }
    bool RestartLoopbackRecording(int role) override {
        return Ok("RestartLoopbackRecording", "RestartLoopbackRecording " + std::to_string(role));
    }
    bool EnableVolumeIndication(bool enable, int interval) override {
        return Ok("EnableVolumeIndication", "EnableVolumeIndication " + std::to_string(enable) + " " + std::to_string(interval));
    }
    bool TakeSnapshot(const char* userId, const char* source, const char* path) override {
        return Ok("TakeSnapshot", std::string("TakeSnapshot ") + userId + " " + source + " " + path);
    }

private:
    // Appended to a line only when switching is true, so calls without it end at their last
    // argument.
    static std::string Switch(bool switching) { return switching ? " switching" : ""; }
    bool IsRefused(const std::string& name) {
        std::lock_guard lock(script->mutex);
        return script->refused.count(name) != 0;
    }
    // Records the line first, so refused calls still appear in calls. The result is false only
    // when name is in refused.
    bool Ok(const std::string& name, const std::string& line) {
        std::lock_guard lock(script->mutex);
        script->calls.push_back(line);
        return script->refused.count(name) == 0;
    }
    // Only the method name is recorded, never its arguments.
    int Code(const std::string& name, uint32_t* volume) {
        std::lock_guard lock(script->mutex);
        script->calls.push_back(name);
        if (volume) *volume = 77;
        return script->deviceCode;
    }

    std::shared_ptr<RTCScript> script;
};

inline ZentoRTCEngine* RTCScript::Current() {
    std::lock_guard lock(mutex);
    return current;
}

}  // namespace Zento::Testing
