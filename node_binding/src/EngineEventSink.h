// ZentoConferenceEngineEventImpl: the event sink the add-on hands to the engine. Every handler
// copies what it got into a NodeEvent for the wrapper's queue; remote video frames go to the
// wrapper's frame store instead.
//
// Threads: called by engine threads, several at once. The wrapper stops its engine (whose UnInit
// joins the engine's work) before the sink goes, so no handler runs into a freed wrapper.
#pragma once

#include <string>
#include <vector>

#include "engine/api/ZentoConferenceEngine.h"
#include "node_binding/src/Variant.h"

class ZentoNodeConferenceEngine;

class ZentoConferenceEngineEventImpl final : public ZentoConferenceEngineEvent {
public:
    explicit ZentoConferenceEngineEventImpl(ZentoNodeConferenceEngine& wrapper) : wrapper(wrapper) {}
    ~ZentoConferenceEngineEventImpl() = default;

    void OnRtcStats(const ConfRoom& room, ZentoConferenceEngineRTCStats* stats) override;
    void OnAudioStateChanged(const ConfRoom& room, const char* userId, int audioState) override;
    void OnVideoStateChanged(const ConfRoom& room, const char* userId, int videoKind, int videoState,
                             int stateError) override;
    void OnActiveSpeaker(const ConfRoom& room, const char* userId, int volume) override;
    void OnRoomMemberStateChange(const ConfRoom& room, const char* userId, int memberEvent) override;
    void OnRoomStateChange(const ConfRoom& room, int roomState) override;
    void OnRoomMemberVideoFrame(const ConfRoom& room, const char* userId, Frame* frame) override;
    void OnRoomError(const ConfRoom& room, int errorCode, const char* reason) override;
    void OnCustomMessage(const ConfRoom& room, const char* message, const char* senderUserId,
                         const char* target) override;
    void OnAudioDeviceStateChange(int audioDeviceType, int deviceState) override;
    void OnAudioDefaultDeviceChanged(int audioDeviceType) override;
    void OnVideoDeviceStateChange(int deviceState) override;
    void OnNetworkQuality(const ConfRoom& room, const char* userId, int txQuality, int rxQuality) override;
    void OnSnapshotTaken(const ConfRoom& room, const char* userId, int sourceType, const char* filePath, int width,
                         int height, int errorCode) override;
    void OnAudioVolumeIndication(const ConfRoom& room, std::vector<AudioVolumeInfo>* volumes) override;
    void OnDataMessageReceived(const ConfRoom& dataRoom, const char* message) override;

private:
    // Queues name with the room prefix (room id or "null", local user id or Null) before parameters.
    void PostRoomEvent(const ConfRoom& room, const std::string& name, std::vector<Variant> parameters);

    ZentoNodeConferenceEngine& wrapper;
};
