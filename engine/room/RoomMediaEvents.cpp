// Room: the media engine's callbacks. Each copies what it was given and hands it to the room's
// event sequence, where it is handled in arrival order; video frames and volume lists go to the
// host at once on the media engine's thread. An event about the meeting is tagged with the media
// session it arrived in and dropped when no session is open or the session has ended by the time
// it is handled. OnEngineJoined also carries the recovery of streams, subscriptions and display
// views after a rejoin.
#include <cstring>

#include "engine/monitors/WindowEnumeration.h"
#include "engine/room/EventChannel.h"
#include "engine/room/Room.h"
#include "engine/room/RoomLog.h"

namespace Zento::ConferenceEngine {
namespace {

VideoSourceType SourceType(const std::string& text) {
    if (text == "camera-preview") return VIDEO_SOURCE_CAMERA_PREVIEW;
    if (text == "share") return VIDEO_SOURCE_SCREEN_SHARE;
    return VIDEO_SOURCE_CAMERA;
}

// Engine member event kinds 0 … 9 and the member events they stand for; other kinds count as joined.
int MemberEventOf(int32_t kind) {
    static constexpr int kEvents[] = {MEMBER_JOINED,          MEMBER_LEFT,           PUBLISH_AUDIO,
                                      PUBLISH_VIDEO_CAMERA,   PUBLISH_VIDEO_SHARE,   UNPUBLISH_AUDIO,
                                      UNPUBLISH_VIDEO_CAMERA, UNPUBLISH_VIDEO_SHARE, MEMBER_KICKED_OUT,
                                      MEMBER_LOGGED_IN_ELSEWHERE};
    return kind >= 0 && kind <= 9 ? kEvents[kind] : MEMBER_JOINED;
}

}  // namespace

void Room::OnEngineRtcStats(ZentoRTCEngine* media, ZentoRTCEngineStats* stats) {
    if (!media || !stats) {
        ZLOG(logger, LOG_ERROR, "Recv OnEngineRtcStats error params null ignore!!!!");
        return;
    }
    ZLOG(logger, LOG_DEBUG, "OnEngineRtcStats statsData %s", stats->ToString().c_str());
    auto copy = std::make_shared<ZentoConferenceEngineRTCStats>();
    copy->m_nTxBitrate = stats->txBitrate;
    copy->m_nRxBitrate = stats->rxBitrate;
    copy->m_nTxPacketLossRate = stats->txPacketLossRate;
    copy->m_nRxPacketLossRate = stats->rxPacketLossRate;
    copy->m_nNetDelay = stats->netDelay;
    // The media session tag is taken on the engine's thread at arrival. Zero means no session is
    // open, and the event is dropped at once.
    const uint64_t tag = MediaTag();
    if (!tag) return;
    // Both lambdas share ownership of the copied stats, so the copy lives until the host callback
    // has run and never depends on the engine's struct after this callback returns.
    sequence.Post([this, copy, tag] {
        // Compared when the task runs: if the session ended or was replaced while the task waited
        // in the sequence, the stats are dropped without reaching the host.
        if (!MediaCurrent(tag)) return;
        Emit([copy](ZentoConferenceEngineEvent& sink, const ConfRoom& room) { sink.OnRtcStats(room, copy.get()); });
    });
}

void Room::OnEngineAudioStateChanged(ZentoRTCEngine* media, ZentoRTCEngineAudioState* state) {
    if (!media || !state) {
        ZLOG(logger, LOG_ERROR, "OnEngineAudioStateChanged error params null ignore!!!!");
        return;
    }
    ZLOG(logger, LOG_DEBUG, "OnEngineAudioStateChanged statsData %s", state->ToString().c_str());
    const uint64_t tag = MediaTag();
    if (!tag) return;
    // The user id and the state value are copied into the task, so nothing reads the engine's
    // struct once this callback returns.
    sequence.Post([this, userId = state->userId, audio = int{state->state}, tag] {
        if (!MediaCurrent(tag)) return;
        // Membership is checked when the task runs, not on arrival, so member events queued
        // earlier in the sequence have already been applied.
        if (!IsMember(userId)) {
            ROOM_LOG("OnEngineAudioStateChanged", LOG_ERROR, "OnEngineAudioStateChanged error user(%s) not in conf!!!!",
                     userId.c_str());
            return;
        }
        Emit([userId, audio](ZentoConferenceEngineEvent& sink, const ConfRoom& room) {
            sink.OnAudioStateChanged(room, userId.c_str(), audio);
        });
    });
}

void Room::OnEngineVideoStateChanged(ZentoRTCEngine* media, ZentoRTCEngineVideoState* state) {
    if (!media || !state) {
        ZLOG(logger, LOG_ERROR, "OnEngineVideoStateChanged error params null ignore!!!!");
        return;
    }
    const uint64_t tag = MediaTag();
    if (!tag) return;
    // The whole state struct is copied by value for the same reason, and all handling happens in
    // HandleVideoState on the sequence.
    sequence.Post([this, copy = *state, tag] {
        if (MediaCurrent(tag)) HandleVideoState(copy);
    });
}

void Room::HandleVideoState(const ZentoRTCEngineVideoState& state) {
    const std::string text = state.ToString();
    if (!IsMember(state.userId)) {
        // The comma after "conf" is the full-width comma.
        ROOM_LOG("OnEngineVideoStateChanged", LOG_ERROR,
                 "OnEngineVideoStateChanged error user(%s) not in conf\xEF\xBC\x8C"
                 "statsData %s!!!!",
                 state.userId.c_str(), text.c_str());
        return;
    }
    // Only sourceKind 1 counts as camera; every other value is reported as share.
    const int kind = state.sourceKind == 1 ? VIDEO_KIND_CAMERA : VIDEO_KIND_SHARE;
    std::string reason;
    // For state 4 on a share source, the event is passed on only when the shared window is gone or
    // minimized. A share error while the window is still shown and open is logged and dropped.
    if (state.state == 4 && state.sourceKind != 1) {
        uint32_t window = 0;
        {
            // shareOptions is room state that other paths write, so devId is read under stateLock.
            std::lock_guard lock(stateLock);
            window = shareOptions.devId;
        }
        // An injected window system takes precedence; without one, the desktop window system is
        // queried.
        Platform::WindowSystem& windows = dependencies.windows ? *dependencies.windows : DesktopWindowSystem();
        const auto found = windows.Window(window);
        const bool minimized = found && found->iconic;
        // Closed means no window was found, or it is neither viewable nor iconic. Example: found,
        // viewable false, iconic true gives minimized true, closed false, and the event is
        // reported. Found, viewable true, iconic false gives both false, and the event is ignored.
        const bool closed = !found || (!found->viewable && !found->iconic);
        if (!closed && !minimized) {
            ROOM_LOG("OnEngineVideoStateChanged", LOG_WARN, "Ignore video share stream error user(%s) err(%d)",
                     state.userId.c_str(), int{state.errorCode});
            return;
        }
        // The reason is filled only on this share-error path; otherwise the debug line logs an
        // empty reason.
        reason = std::string("closed(") + (closed ? "true" : "false") + ") minimized(" + (minimized ? "true" : "false") +
                 ")";
    }
    ROOM_LOG("OnEngineVideoStateChanged", LOG_DEBUG, "OnEngineVideoStateChanged statsData %s -reason(%s)", text.c_str(),
             reason.c_str());
    Emit([userId = state.userId, kind, video = int{state.state}, error = int{state.errorCode}](
             ZentoConferenceEngineEvent& sink, const ConfRoom& room) {
        sink.OnVideoStateChanged(room, userId.c_str(), kind, video, error);
    });
}

void Room::OnEngineActiveSpeaker(ZentoRTCEngine* media, const std::string& userId, int volume) {
    // An empty user id is rejected together with a null engine, before any session tag is taken.
    if (!media || userId.empty()) {
        ZLOG(logger, LOG_ERROR, "Recv OnEngineActiveSpeaker error params null ignore!!!!");
        return;
    }
    const uint64_t tag = MediaTag();
    if (!tag) return;
    sequence.Post([this, userId, volume, tag] {
        if (!MediaCurrent(tag)) return;
        if (!IsMember(userId)) {
            ROOM_LOG("OnEngineActiveSpeaker", LOG_ERROR, "Recv OnEngineActiveSpeaker error userid %s not in conf!!!!",
                     userId.c_str());
            return;
        }
        ROOM_LOG("OnEngineActiveSpeaker", LOG_DEBUG, "OnEngineActiveSpeaker user: %s", userId.c_str());
        Emit([userId, volume](ZentoConferenceEngineEvent& sink, const ConfRoom& room) {
            sink.OnActiveSpeaker(room, userId.c_str(), volume);
        });
    });
}

// Snapshot results take no media session tag, so they are delivered even after the session ended,
// as long as the user is still a member when the task runs.
void Room::OnEngineSnapshotTaken(ZentoRTCEngine* media, const std::string& userId, const std::string& sourceType,
                                 const std::string& filePath, int width, int height, int errorCode) {
    if (!media) {
        ZLOG(logger, LOG_ERROR, "OnEngineSnapshotTaken error params null ignore!!!!");
        return;
    }
    // The source type text is converted to its enum before posting; unknown text becomes camera.
    sequence.Post([this, userId, type = int{SourceType(sourceType)}, filePath, width, height, errorCode] {
        if (!IsMember(userId)) {
            ROOM_LOG("OnEngineSnapshotTaken", LOG_ERROR, "OnEngineSnapshotTaken error userId(%s) not in conf!!!!",
                     userId.c_str());
            return;
        }
        Emit([=](ZentoConferenceEngineEvent& sink, const ConfRoom& room) {
            sink.OnSnapshotTaken(room, userId.c_str(), type, filePath.c_str(), width, height, errorCode);
        });
    });
}

// Volume lists skip the event sequence and reach the host synchronously on the media engine's
// thread.
void Room::OnEngineAudioVolumeIndication(ZentoRTCEngine* media, std::vector<ZentoRTCEngineVolume>* volumes) {
    if (!media) {
        ZLOG(logger, LOG_ERROR, "OnEngineAudioVolumeIndication error params null ignore!!!!");
        return;
    }
    std::shared_ptr<EventChannel> channel;
    ConfRoom room;
    {
        // The channel and room descriptor are copied under the lock, so the host callback runs
        // without holding stateLock.
        std::lock_guard lock(stateLock);
        channel = events;
        room = descriptor;
    }
    if (!channel) return;
    std::vector<AudioVolumeInfo> list;
    // A null volume list still produces a call to the host, with an empty list.
    if (volumes) {
        list.reserve(volumes->size());
        for (const auto& entry : *volumes) list.push_back({entry.userId, entry.volume});
    }
    // The list and room are locals captured by reference, so the pointer handed to the host is
    // valid only during this call.
    channel->CallNow([&](ZentoConferenceEngineEvent& sink) { sink.OnAudioVolumeIndication(room, &list); });
}

void Room::OnEngineMemberVideoFrame(ZentoRTCEngine* media, const std::string& userId,
                                    ZentoRTCEngineVideoFrame* frame) {
    if (!media) {
        ZLOG(logger, LOG_ERROR, "Recv OnEngineMemberVideoFrame error params null ignore!!!!");
        return;
    }
    if (!frame) return;
    std::shared_ptr<EventChannel> channel;
    ConfRoom room;
    {
        std::lock_guard lock(stateLock);
        channel = events;
        room = descriptor;
    }
    // Frames are also dropped when the channel exists but is not open; the volume path only checks
    // that the channel exists.
    if (!channel || !channel->IsOpen()) return;
    Frame copy(frame->width, frame->height, SourceType(frame->sourceType));
    // A zero or negative dataLength still allocates one byte, so copy.data is never null.
    copy.data = new uint8_t[frame->dataLength > 0 ? frame->dataLength : 1];
    // Bytes are copied only when the source has data and a positive length; otherwise the one-byte
    // buffer is left uninitialised.
    if (frame->data && frame->dataLength > 0) std::memcpy(copy.data, frame->data, frame->dataLength);
    // The frame copy is passed by address and lives only until CallNow returns.
    channel->CallNow([&](ZentoConferenceEngineEvent& sink) { sink.OnRoomMemberVideoFrame(room, userId.c_str(), &copy); });
}

void Room::OnEngineMemberState(ZentoRTCEngine* media, ZentoRTCEngineMemberState* state) {
    if (!media || !state) {
        ZLOG(logger, LOG_ERROR, "Recv OnEngineMemberState error params null ignore!!!!");
        return;
    }
    ZLOG(logger, LOG_DEBUG, "OnEngineMemberState state: %s", state->ToString().c_str());
    const uint64_t tag = MediaTag();
    if (!tag) {
        ZLOG(logger, LOG_DEBUG, "OnEngineMemberState of a media session that has ended, ignored");
        return;
    }
    sequence.Post([this, copy = *state, tag] {
        if (MediaCurrent(tag)) HandleMemberState(copy);
    });
}

void Room::HandleMemberState(const ZentoRTCEngineMemberState& state) {
    // The engine's kind is translated first; unknown kinds arrive as MEMBER_JOINED.
    const int event = MemberEventOf(state.event);
    if (event == MEMBER_LEFT) {
        // A departure withdraws what the member published.
        bool found = false;
        std::string id, name;
        int audio = 4, camera = 4, share = 2;
        {
            std::lock_guard lock(stateLock);
            // info may be null. The user's fields are copied out under the lock so UpdataUserState
            // below runs without holding stateLock, and found stays false for an unknown user.
            if (const ZentoConferenceEngineUser* user = info ? info->GetUser(state.userId) : nullptr) {
                found = true;
                id = user->m_pUserId ? user->m_pUserId : "";
                name = user->m_pUserName ? user->m_pUserName : "";
                audio = user->m_audioState;
                camera = user->m_cameraState;
                share = user->m_screenShareState;
            }
        }
        if (found) {
            // Unpublish events go out before the departure itself. Example: audio publishing,
            // camera not publishing, share sharing gives UNPUBLISH_AUDIO, UNPUBLISH_VIDEO_SHARE,
            // then MEMBER_LEFT.
            if (audio != MEDIA_NOT_PUBLISHING) UpdataUserState(UNPUBLISH_AUDIO, id, name, true, false, "");
            if (camera != MEDIA_NOT_PUBLISHING) UpdataUserState(UNPUBLISH_VIDEO_CAMERA, id, name, true, false, "");
            if (share == SHARE_SHARING) UpdataUserState(UNPUBLISH_VIDEO_SHARE, id, name, true, false, "");
        }
    }
    // Every translated event, departures included, ends in this single UpdataUserState call.
    UpdataUserState(event, state.userId, state.userName, true, false, state.extInfo);
}

void Room::OnEngineError(ZentoRTCEngine* media, uint32_t errorCode, const std::string& reason) {
    if (!media) {
        ZLOG(logger, LOG_ERROR, "Recv OnEngineError error params null ignore!!!!");
        return;
    }
    ZLOG(logger, LOG_ERROR, "OnEngineError errorCode %d reason: %s", static_cast<int>(errorCode), reason.c_str());
    const uint64_t tag = MediaTag();
    if (!tag) {
        ZLOG(logger, LOG_DEBUG, "OnEngineError of a media session that has ended, ignored");
        return;
    }
    sequence.Post([this, errorCode, reason, tag] {
        if (MediaCurrent(tag)) HandleEngineError(errorCode, reason);
    });
}

void Room::HandleEngineError(uint32_t errorCode, const std::string& reason) {
    // Any code not matched by the branches below is reported as room error 1, for example 500 or
    // 600.
    int code = 1;
    if (errorCode == 501 || errorCode == 502) {
        // A broken session counts only in a meeting (state 3) or while rebuilding one (4).
        const int roomState = CurrentState();
        // In any other room state, 501 and 502 are logged and dropped without reporting an error.
        if (roomState != ROOM_STATE_IN_ROOM && roomState != ROOM_STATE_RECONNECTING) {
            ROOM_LOG("OnEngineError", LOG_DEBUG, "recv conf signal error %d in room state %d, ignored",
                     static_cast<int>(errorCode), roomState);
            return;
        }
        if (errorCode == 501) {
            ROOM_LOG("OnEngineError", LOG_DEBUG, "recv conf signal interrupt error");
        } else {
            ROOM_LOG("OnEngineError", LOG_DEBUG, "recv conf signal be close event for close room");
        }
        // Both 501 and 502 move the room to reconnecting instead of reporting an error.
        UpdateRoomState(ROOM_STATE_RECONNECTING, true);
        return;
    }
    if (errorCode >= 503 && errorCode <= 515) {
        // Maps 503…515 onto 9…21. Example: 503 − 494 = 9, and 515 gives 21.
        code = static_cast<int>(errorCode) - 494;
    } else if (errorCode == 516 || errorCode == 517) {
        const bool send = errorCode == 516;
        ROOM_LOG("OnEngineError", LOG_DEBUG, send ? "recv conf send transport interrupted" : "recv conf recv transport interrupted");
        std::lock_guard lock(stateLock);
        if (!info) return;
        // m_mediaFailure is checked and set under stateLock, so only the first 516 or 517 reports
        // error 26. Later ones only log a warning.
        if (info->m_mediaFailure) {
            if (send) {
                ROOM_LOG("OnEngineError", LOG_WARN,
                         "Recv media send transport interrupted event,conf already report media failed state ignore!!!!");
            } else {
                ROOM_LOG("OnEngineError", LOG_WARN,
                         "Recv media recv transport interrupted event,conf already report media failed state ignore!!!!");
            }
            return;
        }
        info->m_mediaFailure = 1;
        ReportRoomError(26, reason);
        return;
    }
    ReportRoomError(code, reason);
}

void Room::OnEngineJoined(ZentoRTCEngine* media, std::vector<ZentoRTCEngineMember*>* members) {
    if (!media) {
        ZLOG(logger, LOG_ERROR, "Recv OnEngineJoined error params null ignore!!!!");
        return;
    }
    std::vector<Member> copies;
    if (members) {
        for (const ZentoRTCEngineMember* member : *members) {
            // Null member pointers are skipped, and a null vector gives an empty member list.
            if (!member) continue;
            copies.push_back({member->userId, member->userName, member->extInfo, member->publishAudio,
                              member->publishCamera, member->publishShare});
        }
    }
    ZLOG(logger, LOG_DEBUG, "OnEngineJoined joinMembers count: %d", static_cast<int>(copies.size()));
    const uint64_t tag = MediaTag();
    if (!tag) {
        ZLOG(logger, LOG_DEBUG, "OnEngineJoined of a media session that has ended, ignored");
        return;
    }
    // The copied list is moved into the task, and the session tag is checked again in HandleJoined
    // when the task runs.
    sequence.Post([this, copies = std::move(copies), tag] { HandleJoined(copies, tag); });
}

void Room::HandleJoined(const std::vector<Member>& members, uint64_t tag) {
    if (!MediaCurrent(tag)) return;
    // The path is chosen by the room state at handling time. While reconnecting, the event is a
    // rejoin; while joining, a first join. In any other state, such as a second joined event once
    // already in the room, it is logged and ignored.
    const int roomState = CurrentState();
    if (roomState == ROOM_STATE_RECONNECTING) {
        HandleRejoin(members);
    } else if (roomState == ROOM_STATE_JOINING) {
        HandleFirstJoin(members);
    } else {
        ROOM_LOG("OnEngineJoined", LOG_DEBUG, "OnEngineJoined in room state %d, ignored", roomState);
    }
}

void Room::StoreMember(const Member& member) {
    // The publish flags become stored states. If room info is gone, the new record is deleted
    // here; otherwise it is handed to SetUser.
    auto* user = new ZentoConferenceEngineUser(member.userId, member.userName, member.extInfo);
    user->m_audioState = member.audio ? MEDIA_PUBLISHING : MEDIA_NOT_PUBLISHING;
    user->m_cameraState = member.camera ? MEDIA_PUBLISHING : MEDIA_NOT_PUBLISHING;
    user->m_screenShareState = member.share ? SHARE_SHARING : SHARE_NOT_SHARING;
    std::lock_guard lock(stateLock);
    if (info) {
        info->SetUser(member.userId, user);
    } else {
        delete user;
    }
}

void Room::HandleFirstJoin(const std::vector<Member>& members) {
    // The room becomes in-room before members are stored or reported, so the host sees the state
    // change first.
    UpdateRoomState(ROOM_STATE_IN_ROOM, true);
    bool publishAudio, publishVideo;
    std::string userId, userName, extInfo;
    {
        // The local profile is copied under the lock, and everything after runs without stateLock.
        std::lock_guard lock(stateLock);
        publishAudio = profile->m_bPublishAudio;
        publishVideo = profile->m_bPublishVideo;
        userId = profile->m_userId;
        userName = profile->m_userName;
        extInfo = profile->m_extendedInfo;
    }
    for (const Member& member : members) {
        // Each member is stored before its publishing is reported.
        StoreMember(member);
        ReportMemberPublishing(member);
    }
    UpdataUserState(MEMBER_JOINED, userId, userName, true, false, extInfo);
    // Publishing follows the local user's own record, so the stream tasks' updates of that record
    // are never lost to it (nor reset by it).
    if (publishAudio && EnablePublishAudioStream(true) != 0) {
        ROOM_LOG("OnEngineJoined", LOG_ERROR, "Publish audio stream failed,device not available");
        // Failures do not stop the join: audio reports 10, camera reports 11, and GetRoomInfo
        // still runs.
        ReportRoomError(10, "dev not available");
    }
    if (publishVideo && EnablePublishVideoStream(true) != 0) {
        ROOM_LOG("OnEngineJoined", LOG_ERROR, "Publish camera stream failed,device not available");
        ReportRoomError(11, "dev not available");
    }
    GetRoomInfo();
}

void Room::ReapplyDisplay(const std::string& key) {
    VideoDisplay display;
    {
        // The display entry is copied under the lock and applied after the lock is released.
        std::lock_guard lock(stateLock);
        display = displays[key];
    }
    SetVideoDisPlay(display);
}

void Room::HandleRejoin(const std::vector<Member>& members) {
    // Resets the reconnect attempt counter once the rejoin arrives.
    attempts.exchange(0);
    std::string userId, userName, extInfo;
    Recovery snapshot;
    uint8_t mask;
    bool external;
    VideoOption share;
    {
        // The profile, recovery snapshot, resume mask, render mode and share options are read
        // under one lock, so they are consistent with one another.
        std::lock_guard lock(stateLock);
        userId = profile->m_userId;
        userName = profile->m_userName;
        extInfo = profile->m_extendedInfo;
        snapshot = recovery;
        mask = resumeMask;
        external = externalRender;
        share = shareOptions;
    }
    UpdateRoomState(ROOM_STATE_IN_ROOM, true);
    UpdataUserState(MEMBER_JOINED, userId, userName, false, false, extInfo);

    // resumeMask bits select what is resumed: 1 audio, 2 camera, 4 share. Example: mask 5 resumes
    // audio and share but not camera.
    const bool audio = (mask & 1) && snapshot.audioState != MEDIA_NOT_PUBLISHING;
    // The audio stream is republished only if it had been published. Loopback recording is
    // restored separately under the same audio condition.
    if (audio && snapshot.audioStreamPublished && EnablePublishAudioStream(true) != 0) {
        ROOM_LOG("OnEngineJoined", LOG_ERROR, "recovery published audio stream failed,device not available");
        ReportRoomError(10, "dev not available");
    }
    if (audio && snapshot.loopbackEnabled && EnableLoopbackRecording(true) != 0) {
        ROOM_LOG("OnEngineJoined", LOG_ERROR, "recovery loopback audio stream failed,device not available");
        ReportRoomError(23, "dev not available");
    }
    if ((mask & 2) && snapshot.cameraState != MEDIA_NOT_PUBLISHING) {
        // Unless rendering is external, the local view is reapplied before the stream is published
        // again.
        if (!external) ReapplyDisplay(userId + "camera");
        if (EnablePublishVideoStream(true) != 0) {
            ROOM_LOG("OnEngineJoined", LOG_ERROR, "recovery published camera stream failed,device not available");
            ReportRoomError(11, "dev not available");
        }
    }
    if ((mask & 4) && snapshot.shareState == SHARE_SHARING) {
        if (!external) ReapplyDisplay(userId + "share");
        // Share restarts with the share options saved before the break; a failure reports 11, the
        // same code as the camera.
        if (StartScreenShare(share) != 0) {
            ROOM_LOG("OnEngineJoined", LOG_ERROR, "recovery published share stream failed");
            ReportRoomError(11, "dev not available");
        }
    }
    // Room info is requested before remote members are reconciled.
    GetRoomInfo();

    for (const Member& member : members) {
        StoreMember(member);
        const auto before = snapshot.subscriptions.find(member.userId);
        // Members with no subscription recorded before the break are reported as fresh publishers.
        if (before == snapshot.subscriptions.end()) {
            ReportMemberPublishing(member);
            continue;
        }
        const Subscription& was = before->second;
        // Audio.
        if (member.audio && !was.audio) {
            ReportMemberPublishing({member.userId, member.userName, "", true, false, false});
        } else if (!member.audio && was.audio) {
            UpdataUserState(UNPUBLISH_AUDIO, member.userId, member.userName, true, false, "");
        } else if (member.audio) {
            EnableSubscribeAudioStream(true, member.userId);
        }
        // Camera.
        if (member.camera && !was.camera) {
            ReportMemberPublishing({member.userId, member.userName, "", false, true, false});
        } else if (!member.camera && was.camera) {
            UpdataUserState(UNPUBLISH_VIDEO_CAMERA, member.userId, member.userName, true, false, "");
        } else if (member.camera) {
            if (!external) ReapplyDisplay(member.userId + "camera");
            // The remembered stream type is restored before the camera subscription is renewed.
            if (const auto type = snapshot.streamTypes.find(member.userId); type != snapshot.streamTypes.end()) {
                SetRemoteVideoStreamType(member.userId, type->second);
            }
            EnableSubscribeVideoStream(true, member.userId, true);
        }
        // Share.
        if (member.share && !was.share) {
            ReportMemberPublishing({member.userId, member.userName, "", false, false, true});
        } else if (!member.share && was.share) {
            UpdataUserState(UNPUBLISH_VIDEO_SHARE, member.userId, member.userName, true, false, "");
        } else if (member.share) {
            if (!external) ReapplyDisplay(member.userId + "share");
            EnableSubscribeVideoStream(true, member.userId, false);
        }
    }
    // Members subscribed before the break who did not come back are reported as gone.
    for (const std::string& key : snapshot.subscriptionOrder) {
        // This runs after every returning member was stored, so only absentees and empty keys
        // match. The key stands in for both id and name.
        if (key.empty() || !IsMember(key)) UpdataUserState(MEMBER_LEFT, key, key, true, true, "");
    }
}

}  // namespace Zento::ConferenceEngine
