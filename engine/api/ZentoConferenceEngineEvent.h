// The callback interface a host implements to receive the engine's events.
// Texts and records passed in are valid only during the call; copy what you keep.
// Callbacks may arrive from several engine threads at once.
#pragma once

#include <vector>

#include "ZentoConferenceEngineTypes.h"

class ZENTO_CONF_API ZentoConferenceEngineEvent {
public:
    using ConfRoom = Zento::ConferenceEngine::ConfRoom;
    using Frame = Zento::ConferenceEngine::Frame;
    using AudioVolumeInfo = Zento::ConferenceEngine::AudioVolumeInfo;

    ZentoConferenceEngineEvent();
    ZentoConferenceEngineEvent(const ZentoConferenceEngineEvent& other);
    ZentoConferenceEngineEvent& operator=(const ZentoConferenceEngineEvent& other);

    virtual void OnRtcStats(const ConfRoom& room, ZentoConferenceEngineRTCStats* stats) = 0;
    virtual void OnAudioStateChanged(const ConfRoom& room, const char* userId, int audioState) = 0;
    // videoKind: 1 camera, 2 share.
    virtual void OnVideoStateChanged(const ConfRoom& room, const char* userId, int videoKind, int videoState,
                                     int stateError) = 0;
    virtual void OnActiveSpeaker(const ConfRoom& room, const char* userId, int volume) = 0;
    virtual void OnRoomMemberStateChange(const ConfRoom& room, const char* userId, int memberEvent) = 0;
    virtual void OnRoomStateChange(const ConfRoom& room, int roomState) = 0;
    virtual void OnRoomMemberVideoFrame(const ConfRoom& room, const char* userId, Frame* frame) = 0;
    virtual void OnRoomError(const ConfRoom& room, int errorCode, const char* reason) = 0;
    virtual void OnCustomMessage(const ConfRoom& room, const char* message, const char* senderUserId,
                                 const char* target) = 0;
    virtual void OnAudioDeviceStateChange(int audioDeviceType, int deviceState) = 0;
    virtual void OnAudioDefaultDeviceChanged(int audioDeviceType) = 0;
    virtual void OnVideoDeviceStateChange(int deviceState) = 0;
    virtual void OnNetworkQuality(const ConfRoom& room, const char* userId, int txQuality, int rxQuality) = 0;
    virtual void OnSnapshotTaken(const ConfRoom& room, const char* userId, int sourceType, const char* filePath,
                                 int width, int height, int errorCode) = 0;
    virtual void OnAudioVolumeIndication(const ConfRoom& room, std::vector<AudioVolumeInfo>* volumes) = 0;
    // dataRoom is the data channel's descriptor.
    virtual void OnDataMessageReceived(const ConfRoom& dataRoom, const char* message) = 0;

protected:
    // The engine never deletes the sink.
    ~ZentoConferenceEngineEvent();
};
