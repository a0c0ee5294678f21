// A scripted stand-in for the meeting engine, linked into a test build of the add-on in place of
// the engine's factory functions. It records every call, answers with scripted codes and records,
// and raises events through the sink on threads of its own, which its UnInit stops and joins as
// the real engine does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/api/ZentoConferenceEngine.h"

namespace fake {

// What every fake engine answers: {"results": {"JoinRoom": 9, ...}, "initResult": 0,
// "cameras": [{"id","guid","name"}], "microphones"/"speakers": [{"id","guid","name","isSystemDefault","type"}],
// "screens": [{"id","type","name","thumbnail": [bytes]}], "attendees": [{"id","name","audio","camera","share"}],
// "room": {"state","audio","video","share","roomId"}, "volume": 42}.
void SetScript(const nlohmann::json& script);
// Engines created and not yet destroyed.
int LiveEngines();

class FakeEngine final : public ZentoConferenceEngine {
public:
    using Frame = Zento::ConferenceEngine::Frame;
    using AudioVolumeInfo = Zento::ConferenceEngine::AudioVolumeInfo;

    explicit FakeEngine(ZentoConferenceEngineEvent* sink);
    ~FakeEngine() override;

    // Calls recorded since the last drain, each as [name, arguments...].
    nlohmann::json DrainCalls();
    // Raises one event on a new thread and waits for it: {"event", "room": [id, uid], "args": [...]}.
    void Raise(const nlohmann::json& event);
    // Keeps raising events and frames on `threads` threads until UnInit.
    void Pour(int threads);
    // Raises count events through the sink from one thread, or with one new thread per event.
    void BenchStart(bool threadPerEvent, int count);
    // Hands one frame to the sink on the calling thread.
    void DeliverFrame(const std::string& userId, int width, int height, int sourceType);

    bool SetLogFilePath(const char* path) override;
    int SetRootHost(const char* rootHost) override;
    void Init(const char* userId, const char* userName, const char* password,
              std::function<void(int)> onResult) override;
    int UnInit() override;
    int SetUserExtendedInfo(const char* extInfo) override;
    int EnablePublish(bool audio, bool video) override;
    int EnableSubscribe(bool audio, bool video) override;
    int EnableExternalRender(bool enable) override;
    int EnumAudioCaptureDevice(std::vector<AudioDeviceInfo>* devices) override;
    int EnumSpeakerDevice(std::vector<AudioDeviceInfo>* devices) override;
    int EnumCameraDevice(std::vector<CameraDeviceInfo>* devices) override;
    int EnumScreenAndWindow(std::vector<ScreenShareDeviceInfo>* devices) override;
    int SetReconnectResumedMediaType(ResumedMediaType* type) override;
    int SetAudioCaptureDevice(int deviceId) override;
    int SetSpeakerDevice(int deviceId) override;
    int GetAudioCaptureDeviceVolume(uint32_t* volume) override;
    int SetAudioCaptureDeviceVolume(uint32_t volume) override;
    int GetSpeakerDeviceVolume(uint32_t* volume) override;
    int SetSpeakerDeviceVolume(uint32_t volume) override;
    int StartSpeakerDeviceTest(const char* wavPath) override;
    int StopSpeakerDeviceTest() override;
    int StartAudioDeviceLoopbackTest(uint32_t indicationInterval) override;
    int StopAudioDeviceLoopbackTest() override;
    int SetVideoQuality(int quality) override;
    int SetCameraDevice(const VideoOption& option) override;
    int SetVideoDisPlay(const VideoDisplay& display) override;
    int StartPreview() override;
    int StopPreview() override;
    int SetRemoteDefaultVideoStreamType(int streamType) override;
    int EnableDualStreamMode(bool enable) override;
    int SetRemoteVideoStreamType(const char* userId, int streamType) override;
    int EnableAINSMode(bool enable) override;
    int JoinRoom(const char* roomId) override;
    int LeaveRoom() override;
    int SetScreenShareSceneMode(int sceneMode) override;
    int UpdateScreenShareSrcInfo(const VideoOption& option) override;
    int StartScreenShare(const VideoOption& option) override;
    int StopScreenShare() override;
    int EnablePublishAudioStream(bool enable) override;
    int EnablePublishVideoStream(bool enable) override;
    int EnableSubscribeAudioStream(bool enable, const char* userId) override;
    int EnableSubscribeVideoStream(bool enable, const char* userId, bool camera) override;
    int EnableLoopbackRecording(bool enable) override;
    int EnableAudioVolumeIndication(bool enable, int cycleMs) override;
    int TakeSnapshot(const char* userId, int sourceType, const char* filePath) override;
    int MuteAudio(bool mute, const char* userId) override;
    int MuteVideo(bool mute, const char* userId) override;
    int KickOut(const char* userId) override;
    int MuteRoom(bool mute) override;
    int CloseRoom() override;
    std::vector<ZentoConferenceEngineUser> GetRoomAttendees() override;
    ZentoConferenceEngineInfo GetRoomInfo() override;
    int SendCustomMessage(const char* message, const char* target) override;
    int CreateDataChannel() override;
    int SubscribeData(const char* topic) override;
    int DeleteDataChannel() override;

private:
    template <typename... Args>
    int Record(const char* name, Args&&... args);
    void Dispatch(const nlohmann::json& event);
    void StopWorkers();

    ZentoConferenceEngineEvent* sink;
    std::mutex callsMutex;
    nlohmann::json calls = nlohmann::json::array();
    std::mutex workersMutex;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    std::mutex outstandingMutex;
    std::condition_variable outstandingDone;
    int outstanding = 0;  // detached one-event threads still running
    std::unique_ptr<Frame> benchFrame;
};

}  // namespace fake
