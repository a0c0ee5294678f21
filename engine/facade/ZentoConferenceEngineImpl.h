// ZentoConferenceEngineImpl: the one implementation of the public interface. It owns the engine
// log, the REST client, the room, the optional data channel and the engine's ordered event
// channel; it gates every meeting call (initialised, arguments, network) before forwarding it,
// and passes the process-wide monitors' events on to the host.
//
// Threads. Public calls may come from any host thread, including from inside any callback of this
// engine. The room is shared: a call takes a reference under roomMutex (held only for that) and
// runs without any engine lock, so a call that blocks in the media engine or the REST client holds
// up no other call, and UnInit never waits for one. Monitor callbacks arrive on the monitors'
// thread and data-channel messages on the channel's worker; both only post to the event channel.
// UnInit and destruction unregister from the monitors, cut the REST calls in flight, close the
// event channel (the sink is forgotten; callbacks running on other threads are waited for) and
// hand the room and the data channel to a teardown thread (engine/util/Teardowns.h), which they
// wait for until their deadline of 1 s, or not at all from inside a callback. Once they return,
// no callback of this engine reaches the sink.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/api/ZentoConferenceEngine.h"
#include "engine/monitors/SingleTaskManager.h"
#include "engine/push/DataChannelLPSClient.h"
#include "engine/room/Room.h"
#include "engine/util/Settings.h"

namespace Zento {
class Logger;
}

namespace Zento::ConferenceEngine {
class EventChannel;
class HttpAPI;
}  // namespace Zento::ConferenceEngine

// What the facade takes from its surroundings; tests replace the parts.
struct ZentoEngineDependencies {
    Zento::ConferenceEngine::RoomDependencies room;
    // The process-wide monitors (default: SingleTaskManager::GetInstance()).
    Zento::SingleTaskManager* taskManager = nullptr;
    // Application key and TLS options of the REST client (default: the process's, read once).
    std::optional<Zento::Settings::Values> settings;
};

class ZentoConferenceEngineImpl : public ZentoConferenceEngine, public Zento::SingleTaskManager::Listener {
public:
    explicit ZentoConferenceEngineImpl(ZentoConferenceEngineEvent* sink, ZentoEngineDependencies dependencies = {});
    ~ZentoConferenceEngineImpl() override;

    // --- lifecycle and configuration ---
    bool SetLogFilePath(const char* path) override;
    int SetRootHost(const char* rootHost) override;
    void Init(const char* userId, const char* userName, const char* password,
              std::function<void(int)> onResult) override;
    int UnInit() override;
    int SetUserExtendedInfo(const char* extInfo) override;

    // --- meeting calls ---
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

    // --- monitor events ---
    void OnVideoDeviceStateChanged(bool plugged) override;
    void OnAudioDeviceStateChanged(std::string deviceId, int deviceType, bool plugged) override;
    void OnAudioDefaultDeviceChanged(std::string deviceId, uint16_t deviceType, int role) override;
    void OnNoNetwork(std::string reason) override;

    // For tests and the benchmark: the room (null before Init) and a wait until the room's
    // workers and the event channel have delivered everything posted so far.
    Zento::ConferenceEngine::Room* RoomForTesting();
    void WaitIdle();

private:
    using Room = Zento::ConferenceEngine::Room;

    // The room, or null before Init and after UnInit.
    std::shared_ptr<Room> CurrentRoom();
    // Runs call with the room (no engine lock held); 4 when there is none.
    template <class Call>
    int WithRoom(Call&& call) {
        const std::shared_ptr<Room> current = CurrentRoom();
        if (!current) return Zento::ConferenceEngine::ZENTO_ERR_NOT_INITIALIZED;
        return call(*current);
    }
    // The room state, 1 without a room (never confused with a result code).
    int RoomState();
    void GetAudioDeviceInfo();
    int GetAudioDeviceType(const std::string& guid, int dataFlow, bool refresh);
    // Unregisters from the monitors, cuts REST calls, closes the events and hands the data channel
    // and the room to a teardown thread, waited for until the deadline unless inside a callback.
    void Shutdown(bool stopTaskManager);
    Zento::ConferenceEngine::ConfRoom DataDescriptor();

    // What the data channel reports to: posts its messages to the event channel. Owned next to
    // the channel, so a channel stopped in the background never reaches a deleted facade.
    class DataRelay : public Zento::DataChannelLPSClient::Event {
    public:
        DataRelay(std::shared_ptr<Zento::ConferenceEngine::EventChannel> events,
                  Zento::ConferenceEngine::ConfRoom descriptor)
            : events(std::move(events)), descriptor(std::move(descriptor)) {}
        void OnEventDataMessage(std::string message) override;

    private:
        const std::shared_ptr<Zento::ConferenceEngine::EventChannel> events;
        const Zento::ConferenceEngine::ConfRoom descriptor;
    };
    struct DataChannel {
        std::unique_ptr<DataRelay> relay;
        std::unique_ptr<Zento::DataChannelLPSClient> client;
        // Stops the client, then lets go of it and of its relay.
        void Stop();
    };

    const ZentoEngineDependencies dependencies;
    Zento::SingleTaskManager& taskManager;
    const std::shared_ptr<Zento::Logger> engineLog;
    const std::shared_ptr<Zento::ConferenceEngine::HttpAPI> http;
    const std::shared_ptr<Zento::ConferenceEngine::EventChannel> events;

    std::atomic<bool> initialised{false};
    std::atomic<bool> listening{false};

    std::mutex roomMutex;  // guards the pointer only, never held across a call
    std::shared_ptr<Room> room;

    std::mutex dataChannelMutex;  // guards the two below, never held across a REST call
    DataChannel dataChannel;
    bool creatingDataChannel = false;

    std::mutex descriptorMutex;
    Zento::ConferenceEngine::ConfRoom dataDescriptor;

    std::mutex deviceTableMutex;
    std::unordered_map<std::string, AudioDeviceInfo> audioDevices;
};
