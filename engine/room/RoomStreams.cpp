// Room: the local user's streams (microphone, camera, loopback recording, screen share) and the
// subscriptions to remote streams. The calling half checks and returns; the stream task runs on
// the room's task worker, one after the other in the order requested, and updates the room or
// reports the media engine's refusal with OnRoomError.
#include <nlohmann/json.hpp>

#include "engine/room/Room.h"
#include "engine/room/RoomLog.h"

namespace Zento::ConferenceEngine {
namespace {

// Verb used in the publish log lines.
const char* Publish(bool enable) { return enable ? "Publish" : "UnPublish"; }
// Verb used in the subscribe log lines.
const char* Subscribe(bool enable) { return enable ? "Subscribe" : "UnSubscribe"; }

}  // namespace

// Checks sign-in before the room state, so a caller that is not signed in gets
// ZENTO_ERR_NOT_INITIALIZED whatever the room state. Callers treat any nonzero result as a refusal
// and return it unchanged.
int Room::StreamPreconditions(const char* operation, const char* notStartedLine) {
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "%s error sdk has't init yet!!!!", operation);
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    if (CurrentState() != ROOM_STATE_IN_ROOM) {
        ZLOG(logger, LOG_ERROR, "%s", notStartedLine);
        return ZENTO_ERR_CONFERENCE_NOT_STARTED;
    }
    return ZENTO_OK;
}

// The ids are copied and stateLock is released before UpdataUserState, which takes the lock
// itself. With push and force both false the own entry is updated and nothing is reported. If the
// own entry is missing, nothing changes.
void Room::RecordOwn(int state) {
    std::string userId, userName;
    {
        std::lock_guard lock(stateLock);
        userId = profile->m_userId;
        userName = profile->m_userName;
    }
    UpdataUserState(state, userId, userName, false, false, "");
}

int Room::EnablePublishAudioStream(bool enable) {
    if (const int refused = StreamPreconditions("EnablePublishAudioStream",
                                                "EnablePublishAudioStream error current conference not started!!!")) {
        return refused;
    }
    ZLOG(logger, LOG_DEBUG, "%s AudioStream", Publish(enable));
    // ZENTO_OK means only that the task is queued. A refusal by the media engine arrives later
    // through ReportRoomError.
    tasks.Post([this, enable] { RunPublishAudio(enable); });
    return ZENTO_OK;
}

void Room::RunPublishAudio(bool enable) {
    bool accepted = false;
    // accepted starts false, so the failure branch runs unless the callback runs and the engine
    // accepts.
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.PublishAudio(enable); });
    if (!accepted) {
        ROOM_LOG("EnablePublishAudioStream", LOG_ERROR, "%s AudioStream failed %s", Publish(enable),
                 enable ? ",device may not be available" : ", Not yet published");
        // Code 10 for a refused publish, 13 for a refused unpublish, with "1" as the detail.
        ReportRoomError(enable ? 10 : 13, "1");
        return;
    }
    // The loopback flag is read under the same lock that stores the microphone flag, so both are
    // seen together.
    bool loopback;
    {
        std::lock_guard lock(stateLock);
        profile->m_bAudioStreamPublished = enable;
        loopback = profile->m_bLoopbackEnabled;
    }
    if (enable) {
        RecordOwn(PUBLISH_AUDIO);
    } else if (!loopback) {
        RecordOwn(UNPUBLISH_AUDIO);
    }
}

int Room::EnablePublishVideoStream(bool enable) {
    if (const int refused = StreamPreconditions("EnablePublishVideoStream",
                                                "EnablePublishVideoStream error current conference not started!!!")) {
        return refused;
    }
    ZLOG(logger, LOG_DEBUG, "%sVideoStream", Publish(enable));
    tasks.Post([this, enable] { RunPublishCamera(enable); });
    return ZENTO_OK;
}

void Room::RunPublishCamera(bool enable) {
    bool accepted = false;
    // The camera is published with no video options.
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.PublishVideo(enable, nullptr); });
    if (!accepted) {
        ROOM_LOG("EnablePublishVideoStream", LOG_ERROR, "%sVideoStream failed device may not be available",
                 Publish(enable));
        // Code 11 for publish, 14 for unpublish.
        ReportRoomError(enable ? 11 : 14, "1");
        return;
    }
    // The camera keeps no profile flag. The outcome goes straight to the own table entry.
    RecordOwn(enable ? PUBLISH_VIDEO_CAMERA : UNPUBLISH_VIDEO_CAMERA);
}

int Room::EnableLoopbackRecording(bool enable) {
    if (const int refused = StreamPreconditions("EnableLoopbackRecording",
                                                "EnableLoopbackRecording error current conference not started!!!")) {
        return refused;
    }
    ZLOG(logger, LOG_DEBUG, "%s LoopbackRecording", enable ? "Enable" : "Disable");
    tasks.Post([this, enable] { RunLoopback(enable); });
    return ZENTO_OK;
}

void Room::RunLoopback(bool enable) {
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.EnableLoopbackRecording(enable); });
    if (!accepted) {
        ROOM_LOG("EnableLoopbackRecording", LOG_ERROR, "%s LoopbackRecording failed %s", enable ? "Enable" : "Disable",
                 enable ? ",device may not be available" : ", not yet enabled");
        // Code 23 for enable, 24 for disable.
        ReportRoomError(enable ? 23 : 24, "1");
        return;
    }
    bool microphone;
    {
        std::lock_guard lock(stateLock);
        profile->m_bLoopbackEnabled = enable;
        microphone = profile->m_bAudioStreamPublished;
    }
    // Mirrors RunPublishAudio: turning loopback off records UNPUBLISH_AUDIO only when the
    // microphone is not published either.
    if (enable) {
        RecordOwn(PUBLISH_AUDIO);
    } else if (!microphone) {
        RecordOwn(UNPUBLISH_AUDIO);
    }
}

int Room::RestartLoopbackRecording(int role) {
    if (const int refused = StreamPreconditions("RestartLoopbackRecording",
                                                "RestartLoopbackRecording error current conference not started!!!")) {
        return refused;
    }
    ZLOG(logger, LOG_DEBUG, "Restart LoopbackRecording role(%d)", role);
    // A refused restart is only logged. No OnRoomError is sent and no state changes.
    tasks.Post([this, role] {
        bool accepted = false;
        WithEngine([&](ZentoRTCEngine& media) { accepted = media.RestartLoopbackRecording(role); });
        if (!accepted) ROOM_LOG("RestartLoopbackRecording", LOG_ERROR, "Restart LoopbackRecording failed");
    });
    return ZENTO_OK;
}

int Room::StartScreenShare(const VideoOption& option) {
    if (const int refused =
            StreamPreconditions("StartScreenShare", "StartScreenShare error current conference not started!!!")) {
        return refused;
    }
    ZLOG(logger, LOG_DEBUG, "StartScreenShare videoOptions %s", option.ToString().c_str());
    // The option is copied into the task, so the caller's object may go away once this returns.
    tasks.Post([this, option] { RunStartShare(option); });
    return ZENTO_OK;
}

void Room::RunStartShare(VideoOption option) {
    const auto engineOption = ToEngineOption(option, true);
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.PublishVideo(true, &engineOption); });
    if (!accepted) {
        // Code 12. shareOptions stays as it was and the document monitor is not started.
        ReportRoomError(12, "1");
        return;
    }
    {
        std::lock_guard lock(stateLock);
        shareOptions = option;
    }
    // Only window sharing starts the document monitor, using devId as the window.
    if (option.devType == VIDEO_DEVICE_WINDOW) shareDocMonitor->Start(static_cast<int>(option.devId));
    RecordOwn(PUBLISH_VIDEO_SHARE);
}

int Room::StopScreenShare() {
    if (const int refused = StreamPreconditions("StopScreenShare", "StopScreenShare error current conference not started!!!")) {
        return refused;
    }
    ZLOG(logger, LOG_DEBUG, "StopScreenShare");
    tasks.Post([this] { RunStopShare(); });
    return ZENTO_OK;
}

void Room::RunStopShare() {
    // Stopping passes a default-constructed option to the engine.
    const Zento::RTCEngine::VideoOption empty;
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.PublishVideo(false, &empty); });
    if (!accepted) {
        // Code 15. The monitor keeps running and the own share state is unchanged.
        ReportRoomError(15, "1");
        return;
    }
    shareDocMonitor->Stop();
    RecordOwn(UNPUBLISH_VIDEO_SHARE);
}

// Unlike the other stream calls, this runs entirely on the caller's thread. A refusal is returned
// as ZENTO_ERR_NOT_ALLOWED, not reported with OnRoomError.
int Room::UpdateScreenShareSrcInfo(const VideoOption& option) {
    if (const int refused = StreamPreconditions("UpdateScreenShareSrcInfo",
                                                "UpdateScreenShareSrcInfo error current conference not started!!!")) {
        return refused;
    }
    {
        std::lock_guard lock(stateLock);
        const ZentoConferenceEngineUser* self = info->GetUser(profile->m_userId);
        // Refuses only when the own entry exists and is not SHARE_SHARING, so a missing own entry
        // passes. A StartScreenShare still queued on the worker has not yet recorded
        // SHARE_SHARING, so this call is refused until it does.
        if (self && self->m_screenShareState != SHARE_SHARING) {
            ZLOG(logger, LOG_ERROR, "UpdateScreenShareSrcInfo error, must call after share successful!!!");
            return ZENTO_ERR_NOT_ALLOWED;
        }
    }
    ZLOG(logger, LOG_DEBUG, "UpdateScreenShareSrcInfo videoOptions %s", option.ToString().c_str());
    const auto engineOption = ToEngineOption(option, true);
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SetVideoSource(engineOption, true); });
    if (!accepted) return ZENTO_ERR_NOT_ALLOWED;
    {
        std::lock_guard lock(stateLock);
        shareOptions = option;
    }
    // The monitor is always stopped, then restarted only for a window. Switching from a window to
    // another device type leaves it stopped.
    shareDocMonitor->Stop();
    if (option.devType == VIDEO_DEVICE_WINDOW) shareDocMonitor->Start(static_cast<int>(option.devId));
    return ZENTO_OK;
}

int Room::EnableSubscribeAudioStream(bool enable, const std::string& userId) {
    if (const int refused = StreamPreconditions("EnableSubscribeAudioStream",
                                                "EnableSubscribeAudioStream error current conference not started!!!")) {
        return refused;
    }
    {
        std::lock_guard lock(stateLock);
        // An empty id is refused as not a member without a lookup.
        const ZentoConferenceEngineUser* user = userId.empty() ? nullptr : info->GetUser(userId);
        if (!user) {
            ZLOG(logger, LOG_ERROR, "EnableSubscribeAudioStream user %s not in conference error", userId.c_str());
            return ZENTO_ERR_NOT_MEMBER;
        }
        if (userId == profile->m_userId) {
            ZLOG(logger, LOG_ERROR, "EnableSubscribeAudioStream user %s error, Can't subscriber yourself", userId.c_str());
            return ZENTO_ERR_AUDIO_SUBSCRIBE;
        }
        // Only NOT_PUBLISHING is refused, so muted users pass. The same test guards the
        // unsubscribe.
        if (user->m_audioState == MEDIA_NOT_PUBLISHING) {
            ZLOG(logger, LOG_ERROR, "%s %s audio stream error, user doesn't publish audio stream or not join room!!!!!",
                 Subscribe(enable), userId.c_str());
            return ZENTO_ERR_AUDIO_SUBSCRIBE;
        }
    }
    ZLOG(logger, LOG_DEBUG, "%s %s audio stream", Subscribe(enable), userId.c_str());
    tasks.Post([this, enable, userId] { RunSubscribeAudio(enable, userId); });
    return ZENTO_OK;
}

void Room::RunSubscribeAudio(bool enable, std::string userId) {
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SubscribeAudio(enable, userId.c_str()); });
    if (!accepted) {
        // Code 16 for subscribe, 19 for unsubscribe, with the remote user's id as the detail.
        ReportRoomError(enable ? 16 : 19, userId);
        return;
    }
    std::lock_guard lock(stateLock);
    // An existing entry only has its audio flag changed and is kept even when all its flags turn
    // false. A new entry is made only on subscribe, so its id goes into subscriptionOrder once.
    const auto entry = subscriptions.find(userId);
    if (entry != subscriptions.end()) {
        entry->second.audio = enable;
    } else if (enable) {
        subscriptions[userId] = {userId, true, false, false};
        subscriptionOrder.push_back(userId);
    }
}

int Room::EnableSubscribeVideoStream(bool enable, const std::string& userId, bool camera) {
    if (const int refused = StreamPreconditions("EnableSubscribeVideoStream",
                                                "EnableSubscribeVideoStream error current conference not started!!!")) {
        return refused;
    }
    {
        std::lock_guard lock(stateLock);
        const ZentoConferenceEngineUser* user = userId.empty() ? nullptr : info->GetUser(userId);
        if (!user) {
            ZLOG(logger, LOG_ERROR, "EnableSubscribeVideoStream user %s not in conference error", userId.c_str());
            return ZENTO_ERR_NOT_MEMBER;
        }
        // One refusal code is chosen from the stream kind and direction. It is used for both the
        // self and the not-published refusals.
        const int refusal = camera ? (enable ? ZENTO_ERR_CAMERA_SUBSCRIBE : ZENTO_ERR_CAMERA_UNSUBSCRIBE)
                                   : (enable ? ZENTO_ERR_SHARE_SUBSCRIBE : ZENTO_ERR_SHARE_UNSUBSCRIBE);
        if (userId == profile->m_userId) {
            ZLOG(logger, LOG_ERROR, "EnableSubscribeVideoStream user %s error, Can't %s yourself", userId.c_str(),
                 enable ? "subscribe" : "unSubscribe");
            return refusal;
        }
        // A camera request tests the camera state and a share request tests the share state. Muted
        // states pass.
        if (camera && user->m_cameraState == MEDIA_NOT_PUBLISHING) {
            ZLOG(logger, LOG_ERROR, "%s VideoStream user %s camera stream error, user hadn't publish camera stream!!!!!",
                 Subscribe(enable), userId.c_str());
            return refusal;
        }
        if (!camera && user->m_screenShareState == SHARE_NOT_SHARING) {
            ZLOG(logger, LOG_ERROR, "%s VideoStream user %s share stream error, user hadn't publish share stream!!!!!",
                 Subscribe(enable), userId.c_str());
            return refusal;
        }
    }
    ZLOG(logger, LOG_DEBUG, "%s %s's %s Stream", Subscribe(enable), userId.c_str(), camera ? "camera" : "share");
    tasks.Post([this, enable, userId, camera] { RunSubscribeVideo(enable, userId, camera); });
    return ZENTO_OK;
}

void Room::RunSubscribeVideo(bool enable, std::string userId, bool camera) {
    bool accepted = false;
    WithEngine([&](ZentoRTCEngine& media) {
        accepted = media.SubscribeVideo(enable, userId.c_str(), camera ? "camera" : "share");
    });
    if (!accepted) {
        // Codes 17 and 20 for camera subscribe and unsubscribe, 18 and 21 for share.
        ReportRoomError(camera ? (enable ? 17 : 20) : (enable ? 18 : 21), userId);
        return;
    }
    std::lock_guard lock(stateLock);
    const auto entry = subscriptions.find(userId);
    if (entry != subscriptions.end()) {
        (camera ? entry->second.camera : entry->second.share) = enable;
    } else if (enable) {
        // A new entry sets only the requested stream. Example: camera true gives audio false,
        // camera true, share false.
        subscriptions[userId] = {userId, false, camera, !camera};
        subscriptionOrder.push_back(userId);
    }
}

// Does its own checks instead of StreamPreconditions. It reads the conference state under
// stateLock so the refused state can be logged, and tests membership with ContainsUser.
int Room::SetRemoteVideoStreamType(const std::string& userId, int streamType) {
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "SetRemoteVideoStreamType param(uid:%s type:%d) error sdk has't init yet!!!!",
             userId.c_str(), streamType);
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    {
        std::lock_guard lock(stateLock);
        const int state = info->m_conferenceState;
        if (state != ROOM_STATE_IN_ROOM) {
            ZLOG(logger, LOG_ERROR, "SetRemoteVideoStreamType error current conference state(%d) not started!!!", state);
            return ZENTO_ERR_CONFERENCE_NOT_STARTED;
        }
        if (userId.empty() || !info->ContainsUser(userId)) {
            ZLOG(logger, LOG_ERROR, "SetRemoteVideoStreamType user %s not in conference error", userId.c_str());
            return ZENTO_ERR_NOT_MEMBER;
        }
        if (userId == profile->m_userId) {
            ZLOG(logger, LOG_ERROR, "SetRemoteVideoStreamType user %s error, Can't set yourself", userId.c_str());
            return ZENTO_ERR_INVALID_ARGUMENT;
        }
    }
    ZLOG(logger, LOG_DEBUG, "Set %s subscribe video stream type to %d", userId.c_str(), streamType);
    tasks.Post([this, userId, streamType] { RunRemoteStreamType(userId, streamType); });
    return ZENTO_OK;
}

void Room::RunRemoteStreamType(std::string userId, int streamType) {
    bool accepted = false;
    // The engine is given streamType plus one. Example: 0 is passed as 1.
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SetRemoteStreamType(userId.c_str(), streamType + 1); });
    if (!accepted) {
        // ordered_json keeps uid before videoStreamType in the dumped detail text sent with code
        // 25.
        nlohmann::ordered_json reason;
        reason["uid"] = userId;
        reason["videoStreamType"] = streamType;
        ReportRoomError(25, reason.dump());
        return;
    }
    std::lock_guard lock(stateLock);
    // The caller's value is stored, not the one passed to the engine.
    streamTypes[userId] = streamType;
}

}  // namespace Zento::ConferenceEngine
