// Room: the room state machine, the attendee table and the room details from the meeting service.
// Every change is stored and its report posted under the state lock, so reports leave in the
// order of the changes; what must not run on the caller's thread (a leave) runs on the task worker.
#include "engine/http/HttpAPI.h"
#include "engine/session/RoomDetails.h"
#include "engine/room/Room.h"
#include "engine/room/RoomLog.h"

namespace Zento::ConferenceEngine {
namespace {

const char* PushText(bool push) { return push ? "Push" : "NoPush"; }

}  // namespace

// Decides everything under stateLock and acts after it is released. It returns true on every path,
// even when there is no room info. Only IDLE, IN_ROOM, JOINING and RECONNECTING store the
// conference state. CLOSED leaves it as it is, and MUTED and UNMUTED set only the room's audio
// flag.
bool Room::UpdateRoomState(int state, bool push) {
    ZLOG(logger, LOG_DEBUG, "UpdateRoomState state %d and %s Event", state, PushText(push));
    // These three flags carry work out of the lock, so the leave, the reconnect thread and
    // ReconnectAgain run without stateLock held.
    bool leave = false;
    bool reconnect = false;
    bool again = false;
    {
        std::lock_guard lock(stateLock);
        // With no room info nothing is stored or reported.
        if (!info) return true;
        switch (state) {
        case ROOM_STATE_IDLE:
        case ROOM_STATE_IN_ROOM:
            info->m_conferenceState = static_cast<uint8_t>(state);
            break;
        case ROOM_STATE_JOINING:
            info->m_conferenceState = static_cast<uint8_t>(state);
            // Clears both close markers. With closeReportedByRejoin false, the next CLOSED goes on
            // to the leave instead of being skipped at the check below.
            if (push) closeReportedByRejoin = closeReportedByPush = false;  // a join the host asked for
            break;
        case ROOM_STATE_RECONNECTING:
            // A second RECONNECTING while already reconnecting starts no new reconnect thread and
            // sends no report. ReconnectAgain runs instead.
            if (info->m_conferenceState == ROOM_STATE_RECONNECTING) {
                ZLOG(logger, LOG_DEBUG, "Current conference already start reconnect!!!ignore this state!!!");
                // No new report, but the session being rebuilt broke as well: the rejoin that made
                // it must not count as the end of the reconnect.
                again = true;
                break;
            }
            info->m_conferenceState = ROOM_STATE_RECONNECTING;
            reconnect = true;
            break;
        case ROOM_STATE_CLOSED:
            // A close already reported by the rejoin path returns at once: no leave, no report, no
            // media close.
            if (closeReportedByRejoin) {
                ZLOG(logger, LOG_DEBUG, "Current conference close already reported, ignore this state");
                return true;
            }
            closeReportedByPush = true;
            leave = true;
            break;
        case ROOM_STATE_MUTED:
            info->m_audioState = ROOM_FLAG_SET;
            break;
        case ROOM_STATE_UNMUTED:
            info->m_audioState = ROOM_FLAG_CLEAR;
            break;
        default:
            break;
        }
        // The report is emitted while stateLock is held, so reports keep the order of the stored
        // changes. The closed report is left to LeaveThenReport, and a repeated reconnecting is
        // not reported.
        if (push && !leave && !again) {
            Emit([state](ZentoConferenceEngineEvent& sink, const ConfRoom& room) { sink.OnRoomStateChange(room, state); });
        }
    }
    // The closed report follows the leave; the reconnecting report precedes the first attempt.
    // The media session ends now: what the media engine reports about it from here on (a 502
    // for the same close, say) is dropped.
    if (leave) {
        // The media session is closed on the caller's thread before the leave is queued. Media
        // reports that arrive while the leave waits on the worker are therefore already dropped.
        CloseMediaSession();
        tasks.Post([this, state, push] { LeaveThenReport(state, push); });
    }
    // The reconnecting report has already been emitted above, so it goes out before the thread
    // makes its first attempt.
    if (reconnect) StartReconnectThread();
    if (again) ReconnectAgain();
    return true;
}

// Runs on the task worker. LeaveRoom finishes before the closed report is emitted.
void Room::LeaveThenReport(int state, bool push) {
    LeaveRoom();
    if (push) {
        Emit([state](ZentoConferenceEngineEvent& sink, const ConfRoom& room) { sink.OnRoomStateChange(room, state); });
    }
}

// Returns false only when info or profile is missing, or when the user is unknown and force is
// false. Every other path returns true.
bool Room::UpdataUserState(int state, std::string userId, std::string userName, bool push, bool force,
                           std::string extInfo) {
    ZLOG(logger, LOG_DEBUG, "UpdataUserState user id:%s name:%s ext:%s state %d and %s event", userId.c_str(),
         userName.c_str(), extInfo.c_str(), state, PushText(push));
    // The lambda holds its own copies of state and userId, so it stays usable after it is copied
    // into the leave task posted below.
    const auto report = [this, state, userId] {
        Emit([state, userId](ZentoConferenceEngineEvent& sink, const ConfRoom& room) {
            sink.OnRoomMemberStateChange(room, userId.c_str(), state);
        });
    };
    bool leave = false;
    {
        std::lock_guard lock(stateLock);
        if (!info || !profile) return false;
        ZentoConferenceEngineUser* user = info->GetUser(userId);
        // A state for an unknown user is never applied to the table. Example: MEMBER_LEFT for an
        // absent id with force true reports (if push) and returns true. With force false it is
        // logged and false is returned.
        if (!user && state != MEMBER_JOINED) {
            if (force) {
                ZLOG(logger, LOG_WARN,
                     "Recv user id:%s state change to state %d,but user not in conf,now force push event!!!!!!",
                     userId.c_str(), state);
                if (push) report();
                return true;
            }
            ZLOG(logger, LOG_ERROR, "recv user id:%s state change to state %d,but user not in conf ignore!!!!!!",
                 userId.c_str(), state);
            return false;
        }
        // Read under the same lock as the table change, so the gate matches the profile at the
        // moment of the change.
        const bool audioOk = profile->m_bSubscribeAudio;
        const bool videoOk = profile->m_bSubscribeVideo;
        bool suppressed = false;
        // The gate only suppresses the report. The user's media state above it is stored either
        // way.
        const auto gate = [&](bool allowed, const char* line) {
            if (!allowed) {
                ZLOG(logger, LOG_WARN, "%s", line);
                suppressed = true;
            }
        };
        switch (state) {
        case MEMBER_JOINED:
            info->SetUser(userId, new ZentoConferenceEngineUser(userId, userName, extInfo));
            break;
        case MEMBER_LEFT:
            info->RemoveUser(userId);
            break;
        // The user is non-null from here down: a null user only gets past the check above with
        // MEMBER_JOINED.
        case PUBLISH_AUDIO:
            user->m_audioState = MEDIA_PUBLISHING;
            gate(audioOk, "local user can't subscriber audio ignore PUBLISH_AUDIO event");
            break;
        case PUBLISH_VIDEO_CAMERA:
            user->m_cameraState = MEDIA_PUBLISHING;
            gate(videoOk, "local user can't subscriber video ignore PUBLISH_VIDEO_CAMERA event");
            break;
        case PUBLISH_VIDEO_SHARE:
            user->m_screenShareState = SHARE_SHARING;
            gate(videoOk, "local user can't subscriber video ignore PUBLISH_VIDEO_SHARE event");
            break;
        case UNPUBLISH_AUDIO:
            user->m_audioState = MEDIA_NOT_PUBLISHING;
            gate(audioOk, "local user can't subscriber audio ignore UNPUBLISH_AUDIO event");
            break;
        case UNPUBLISH_VIDEO_CAMERA:
            user->m_cameraState = MEDIA_NOT_PUBLISHING;
            gate(videoOk, "local user can't subscriber video ignore UNPUBLISH_VIDEO_CAMERA event");
            break;
        case UNPUBLISH_VIDEO_SHARE:
            user->m_screenShareState = SHARE_NOT_SHARING;
            gate(videoOk, "local user can't subscriber video ignore UNPUBLISH_VIDEO_SHARE event");
            break;
        case AUDIO_MUTE:
            user->m_audioState = MEDIA_MUTED_BY_SELF;
            break;
        case AUDIO_UNMUTE:
        // Being unmuted by someone else restores the same state as unmuting oneself.
        case AUDIO_BE_UNMUTE:
            user->m_audioState = MEDIA_PUBLISHING;
            break;
        case AUDIO_BE_MUTE:
            user->m_audioState = MEDIA_MUTED_BY_OTHER;
            break;
        case VIDEO_MUTE:
            user->m_cameraState = MEDIA_MUTED_BY_SELF;
            break;
        case VIDEO_UNMUTE:
        case VIDEO_BE_UNMUTE:
            user->m_cameraState = MEDIA_PUBLISHING;
            break;
        case VIDEO_BE_MUTE:
            user->m_cameraState = MEDIA_MUTED_BY_OTHER;
            break;
        // Anyone kicked out is removed from the table, but the room is left only when the id is
        // the local user's.
        case MEMBER_KICKED_OUT:
            info->RemoveUser(userId);
            if (userId == profile->m_userId) {
                ZLOG(logger, LOG_DEBUG, "current user be kickout!!!!");
                leave = true;
            }
            break;
        // The room is left whatever userId names, and the table is not changed.
        case MEMBER_LOGGED_IN_ELSEWHERE:
            ZLOG(logger, LOG_DEBUG, "current user on remote repeat login!!!!");
            leave = true;
            break;
        default:
            break;
        }
        // Suppression never meets a leave, since only the publish cases can set it.
        if (suppressed) return true;
        // Non-leave changes are reported under stateLock, keeping the report order.
        if (!leave) {
            if (push) report();
            return true;
        }
    }
    // The local user's removal is reported after the room has been left.
    CloseMediaSession();
    // The member report is emitted only after LeaveRoom returns on the worker.
    tasks.Post([this, push, report] {
        LeaveRoom();
        if (push) report();
    });
    return true;
}

// The tag is taken on the caller's thread. The lookup runs on the lookups worker, and the reply is
// applied only if that same media session is still current.
void Room::GetRoomInfo() {
    ZLOG(logger, LOG_DEBUG, "GetRoomInfo");
    // The reply counts only for the media session it was asked for.
    const uint64_t tag = MediaTag();
    lookups.Post([this, tag] {
        std::string meetingId, session;
        {
            std::lock_guard lock(stateLock);
            // If the media session ended before the lookup ran, no request is made.
            if (!profile || !MediaCurrent(tag)) return;
            // The ids are copied under the lock, so the HTTP call is made without stateLock held.
            meetingId = profile->m_meetingId;
            session = profile->m_session;
        }
        http->GetRoomInfo(meetingId, session,
                          [this, tag](const std::string& text, int code) { ApplyRoomDetails(text, code, tag); });
    });
}

void Room::ApplyRoomDetails(const std::string& text, int code, uint64_t tag) {
    // Checked before parsing, and again under the lock below, because the session can end while
    // the text is read.
    if (!MediaCurrent(tag)) {
        ROOM_LOG("GetRoomInfo", LOG_DEBUG, "GetRoomInfo reply of a media session that has ended, ignored");
        return;
    }
    // A failed request leaves all room flags unchanged.
    if (code != 0) {
        ROOM_LOG("GetRoomInfo", LOG_ERROR, "GetRoomInfo error code %d", code);
        return;
    }
    ROOM_LOG("GetRoomInfo", LOG_DEBUG, "GetRoomInfo result errCode %d info %s", 0, text.c_str());
    const std::optional<RoomDetails> details = ReadRoomDetails(text);
    // Text that cannot be read as room details changes nothing.
    if (!details) return;
    std::lock_guard lock(stateLock);
    if (!info || !MediaCurrent(tag)) return;
    // Each optional is bound by reference into details, which outlives the loop.
    const std::pair<const std::optional<int>&, uint8_t*> flags[] = {{details->audioState, &info->m_audioState},
                                                                    {details->videoState, &info->m_videoState},
                                                                    {details->shareState, &info->m_shareState}};
    for (const auto& [value, field] : flags) {
        // An absent value leaves its flag alone, and any nonzero value sets it. Example: audio 2
        // sets SET, video 0 sets CLEAR, and an absent share value keeps the old flag.
        if (value) *field = *value != 0 ? ROOM_FLAG_SET : ROOM_FLAG_CLEAR;
    }
    // The attendee table follows the media engine's membership: the service's member list adds
    // nobody (a member it still lists may have left the media session long ago).
}

// Returns a copy taken under the lock, or an empty list when there is no room info.
std::vector<ZentoConferenceEngineUser> Room::GetRoomAttendees() const {
    std::lock_guard lock(stateLock);
    return info ? info->GetRoomAttendees() : std::vector<ZentoConferenceEngineUser>{};
}

// Without room info the caller gets a default-constructed value.
ZentoConferenceEngineInfo Room::GetRoomInfoCopy() const {
    ZentoConferenceEngineInfo copy;
    std::lock_guard lock(stateLock);
    if (info) copy = *info;
    return copy;
}

// Emits one report per stream the member publishes, in the order audio, camera, share. It does not
// touch the attendee table and does not apply the subscribe gate. Example: audio and share set
// gives PUBLISH_AUDIO, then PUBLISH_VIDEO_SHARE.
void Room::ReportMemberPublishing(const Member& member) {
    const std::pair<bool, int> streams[] = {
        {member.audio, PUBLISH_AUDIO}, {member.camera, PUBLISH_VIDEO_CAMERA}, {member.share, PUBLISH_VIDEO_SHARE}};
    for (const auto& [publishes, event] : streams) {
        if (!publishes) continue;
        if (event == PUBLISH_AUDIO) {
            ROOM_LOG("OnEngineJoined", LOG_DEBUG, "UpdataUserState user:%s state publish audio", member.userId.c_str());
        } else if (event == PUBLISH_VIDEO_CAMERA) {
            ROOM_LOG("OnEngineJoined", LOG_DEBUG, "UpdataUserState user:%s state publish video camera",
                     member.userId.c_str());
        } else {
            ROOM_LOG("OnEngineJoined", LOG_DEBUG, "UpdataUserState user:%s state publish video share",
                     member.userId.c_str());
        }
        // The member's id is copied into each report.
        Emit([userId = member.userId, event = event](ZentoConferenceEngineEvent& sink, const ConfRoom& room) {
            sink.OnRoomMemberStateChange(room, userId.c_str(), event);
        });
    }
}

}  // namespace Zento::ConferenceEngine
