/*
 * Turns each engine callback into a named event for the wrapper. Room handlers go through
 * PostRoomEvent, which puts the room id and local user id ahead of the handler's own values before
 * calling wrapper.onEvent. The three device handlers call onEvent directly, with no room prefix.
 * Remote video frames skip the event path and go to wrapper.onFrame. Two handlers change wrapper
 * state before posting: a member leaving is removed from the frame store, and an error equal to
 * kJoinFailed calls onJoinFailed.
 */
#include "node_binding/src/EngineEventSink.h"

#include "node_binding/src/ZentoNodeConferenceEngine.h"

namespace {

// Error code that OnRoomError compares against before telling the wrapper that a join did not
// complete.
constexpr int kJoinFailed = 9;

Variant Int(int value) { return Variant::Int32(value); }
Variant Text(const char* text) { return Variant::String(text); }

}  // namespace

// Expands to a debug-level log through the wrapper's logger, so it works only inside sink members,
// where wrapper is in scope.
#define SINK_LOG(...) NLOG(wrapper.Logger(), NODE_LOG_DEBUG, __VA_ARGS__)

void ZentoConferenceEngineEventImpl::PostRoomEvent(const ConfRoom& room, const std::string& name,
                                                   std::vector<Variant> parameters) {
    // Argument order is room id, then local user id, then the handler's values; for example
    // OnAudioStateChanged("u1", 2) in room "r" with local id "me" yields ["r", "me", "u1", 2].
    std::vector<Variant> all;
    all.reserve(parameters.size() + 2);
    // An empty room id becomes the string "null", but an empty local user id becomes an empty
    // Variant, so the two prefix slots mark absence differently.
    all.push_back(Variant::String(room.m_roomId.empty() ? std::string("null") : room.m_roomId));
    all.push_back(room.m_localUid.empty() ? Variant() : Variant::String(room.m_localUid));
    // parameters is taken by value, so its elements are moved into all rather than copied.
    for (auto& parameter : parameters) {
        all.push_back(std::move(parameter));
    }
    wrapper.onEvent(name, all);
}

void ZentoConferenceEngineEventImpl::OnRtcStats(const ConfRoom& room, ZentoConferenceEngineRTCStats* stats) {
    SINK_LOG("OnRtcStats:m_nAverageBitrate start");
    // A null stats pointer posts nothing; only the entry log line is written.
    if (!stats) {
        return;
    }
    SINK_LOG("OnRtcStats:m_nTxBitrate:%d,m_nRxBitrate:%d,m_nTxPacketLossRate:%d,m_nRxPacketLossRate:%d,m_nNetDelay:%d",
             stats->m_nTxBitrate, stats->m_nRxBitrate, stats->m_nTxPacketLossRate, stats->m_nRxPacketLossRate,
             stats->m_nNetDelay);
    // Five values follow the room prefix, each as a UInt16 Variant: tx and rx bitrate, tx and rx
    // loss rate, then delay.
    PostRoomEvent(room, "OnRtcStats",
                  {Variant::UInt16(stats->m_nTxBitrate), Variant::UInt16(stats->m_nRxBitrate),
                   Variant::UInt16(stats->m_nTxPacketLossRate), Variant::UInt16(stats->m_nRxPacketLossRate),
                   Variant::UInt16(stats->m_nNetDelay)});
}

void ZentoConferenceEngineEventImpl::OnAudioStateChanged(const ConfRoom& room, const char* userId, int audioState) {
    SINK_LOG("OnAudioStateChanged:pUsername:%s,aState:%d", userId ? userId : "", audioState);
    PostRoomEvent(room, "OnAudioStateChanged", {Text(userId), Int(audioState)});
}

void ZentoConferenceEngineEventImpl::OnVideoStateChanged(const ConfRoom& room, const char* userId, int videoKind,
                                                         int videoState, int stateError) {
    SINK_LOG("OnVideoStateChanged:pUsername:%s,vType:%d,vState:%d,stateError:%d", userId ? userId : "", videoKind,
             videoState, stateError);
    PostRoomEvent(room, "OnVideoStateChanged", {Text(userId), Int(videoKind), Int(videoState), Int(stateError)});
}

void ZentoConferenceEngineEventImpl::OnActiveSpeaker(const ConfRoom& room, const char* userId, int volume) {
    SINK_LOG("OnActiveSpeaker:pUsername:%s,volume:%d", userId ? userId : "", volume);
    PostRoomEvent(room, "OnActiveSpeaker", {Text(userId), Int(volume)});
}

void ZentoConferenceEngineEventImpl::OnRoomMemberStateChange(const ConfRoom& room, const char* userId,
                                                             int memberEvent) {
    // Without a user id nothing is posted, not even the repeat-login notice below.
    if (!userId) {
        return;
    }
    // A logged-in-elsewhere event becomes a separate OnRepeatLogin event with no parameters and
    // never reaches OnRoomMemberStateChange.
    if (memberEvent == Zento::ConferenceEngine::MEMBER_LOGGED_IN_ELSEWHERE) {
        SINK_LOG("onRepeatLogin");
        PostRoomEvent(room, "OnRepeatLogin", {});
        return;
    }
    if (memberEvent == Zento::ConferenceEngine::MEMBER_LEFT) {
        // The departing user is removed from the frame store before the member event is queued.
        wrapper.FrameStore().RemoveUser(userId);
    }
    SINK_LOG("OnRoomMemberStateChange:pUsername:%s,userState:%d", userId, memberEvent);
    PostRoomEvent(room, "OnRoomMemberStateChange", {Text(userId), Int(memberEvent)});
}

void ZentoConferenceEngineEventImpl::OnRoomStateChange(const ConfRoom& room, int roomState) {
    SINK_LOG("OnRoomStateChange:roomState:%d", roomState);
    PostRoomEvent(room, "OnRoomStateChange", {Int(roomState)});
}

void ZentoConferenceEngineEventImpl::OnRoomMemberVideoFrame(const ConfRoom&, const char* userId, Frame* frame) {
    if (!userId || !frame) {
        return;
    }
    // Frames get no room prefix and are not queued as events; source type, size and data pointer
    // go straight to onFrame, on whichever engine thread delivered the frame.
    wrapper.onFrame(userId, frame->sourceType, frame->width, frame->height, frame->data);
}

void ZentoConferenceEngineEventImpl::OnRoomError(const ConfRoom& room, int errorCode, const char* reason) {
    SINK_LOG("OnRoomError:errCode:%d,reason:%s", errorCode, reason ? reason : "");
    // onJoinFailed runs before the OnRoomError event is queued, and the event itself is posted for
    // every error code.
    if (errorCode == kJoinFailed) {
        wrapper.onJoinFailed();  // the join JoinRoom accepted did not happen after all
    }
    PostRoomEvent(room, "OnRoomError", {Int(errorCode), Text(reason)});
}

void ZentoConferenceEngineEventImpl::OnCustomMessage(const ConfRoom& room, const char* message,
                                                     const char* senderUserId, const char* target) {
    SINK_LOG("OnCustomMessage:msg:%s", message ? message : "");
    PostRoomEvent(room, "OnCustomMessage", {Text(message), Text(senderUserId), Text(target)});
}

// Device handlers have no room, so their event lists hold only the device values.
void ZentoConferenceEngineEventImpl::OnAudioDeviceStateChange(int audioDeviceType, int deviceState) {
    SINK_LOG("OnAudioDeviceStateChange:devType:%d,devState:%d", audioDeviceType, deviceState);
    wrapper.onEvent("OnAudioDeviceStateChange", {Int(audioDeviceType), Int(deviceState)});
}

void ZentoConferenceEngineEventImpl::OnAudioDefaultDeviceChanged(int audioDeviceType) {
    SINK_LOG("OnAudioDefaultDeviceChanged:devType:%d", audioDeviceType);
    wrapper.onEvent("OnAudioDefaultDeviceChanged", {Int(audioDeviceType)});
}

void ZentoConferenceEngineEventImpl::OnVideoDeviceStateChange(int deviceState) {
    SINK_LOG("OnVideoDeviceStateChange:devState:%d", deviceState);
    wrapper.onEvent("OnVideoDeviceStateChange", {Int(deviceState)});
}

void ZentoConferenceEngineEventImpl::OnNetworkQuality(const ConfRoom& room, const char* userId, int txQuality,
                                                      int rxQuality) {
    // The log line is written only for the local user's report, while the event is posted for
    // every user.
    if (userId && room.m_localUid == userId) {
        SINK_LOG("OnNetworkQuality:pUsername:%s,txQualityValue:%d,rxQualityValue:%d", userId, txQuality, rxQuality);
    }
    PostRoomEvent(room, "OnNetworkQuality", {Text(userId), Int(txQuality), Int(rxQuality)});
}

void ZentoConferenceEngineEventImpl::OnSnapshotTaken(const ConfRoom& room, const char* userId, int sourceType,
                                                     const char* filePath, int width, int height, int errorCode) {
    SINK_LOG("OnSnapshotTaken:pUsername:%s,srcType:%d,pFilepath:%s,width:%d,height:%d,errCode:%d",
             userId ? userId : "", sourceType, filePath ? filePath : "", width, height, errorCode);
    PostRoomEvent(room, "OnSnapshotTaken",
                  {Text(userId), Int(sourceType), Text(filePath), Int(width), Int(height), Int(errorCode)});
}

void ZentoConferenceEngineEventImpl::OnAudioVolumeIndication(const ConfRoom& room,
                                                             std::vector<AudioVolumeInfo>* volumes) {
    // A null vector counts as zero entries, so the event still goes out, carrying an empty array.
    const size_t count = volumes ? volumes->size() : 0;
    SINK_LOG("onAudioVolumeIndication:volumes size:%d", static_cast<int>(count));
    std::vector<Variant> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto& volume = (*volumes)[i];
        entries.push_back(Variant::Object({{"uid", Variant::String(volume.userId)},
                                           {"volume", Variant::UInt32(static_cast<uint32_t>(volume.volume))}}));
    }
    PostRoomEvent(room, "OnAudioVolumeIndication", {Variant::Array(std::move(entries))});
}

void ZentoConferenceEngineEventImpl::OnDataMessageReceived(const ConfRoom& dataRoom, const char* message) {
    // No log line here; the message text is the only value after the dataRoom prefix.
    PostRoomEvent(dataRoom, "OnDataMessageReceived", {Text(message)});
}
