// Room: push notifications from the meeting service and custom messages from other participants
// (handed to the room's event sequence, so they keep their arrival order), and the presentation
// auto-switch that moves a window share to the slide show of the same document and back.
#include "engine/push/PushRecords.h"
#include "engine/room/Room.h"
#include "engine/room/RoomLog.h"

namespace Zento::ConferenceEngine {

// Logs the notification, then posts to the event sequence a task holding its own copies of the
// type, the affected uid and the user list. The posted work never reads the notification object,
// so that object is needed only during this call.
void Room::OnEventLPSNotification(LPSClient::Notification* notification) {
    if (!notification) {
        ZLOG(logger, LOG_ERROR, "OnEventLPSNotification error pNoti is null return");
        return;
    }
    // The operator uid and the description appear only in this log line; the posted work carries
    // neither.
    const std::string text = "Noti type:" + notification->description + " roomId:" + notification->roomId +
                             " operatorUid:" + notification->operatorUid + " beOptedUid:" + notification->beOptedUid;
    ZLOG(logger, LOG_DEBUG, "OnEventLPSNotification noti %s", text.c_str());
    sequence.Post([this, kind = notification->type, uid = notification->beOptedUid, users = notification->users] {
        switch (kind) {
        case LPSClient::kAudioMute:
        case LPSClient::kAudioUnMute:
        case LPSClient::kAudioBeMute:
        case LPSClient::kAudioBeUnMute:
        case LPSClient::kVideoMute:
        case LPSClient::kVideoUnMute:
        case LPSClient::kVideoBeMute:
        case LPSClient::kVideoBeUnMute:
        case LPSClient::kKickOut:
            // The nine per-user kinds share one path: the kind value plus 8 is passed on, and
            // beOptedUid is given as both user arguments.
            UpdataUserState(kind + 8, uid, uid, true, false, "");
            break;
        case LPSClient::kRoomMute:
            // Each room-wide kind maps to exactly one room state; nothing else about the
            // notification is used.
            UpdateRoomState(ROOM_STATE_MUTED, true);
            break;
        case LPSClient::kRoomUnMute:
            UpdateRoomState(ROOM_STATE_UNMUTED, true);
            break;
        case LPSClient::kRoomClose:
            UpdateRoomState(ROOM_STATE_CLOSED, true);
            break;
        case LPSClient::kNetworkQuality:
            // One delivery raises every entry, in list order.
            Emit([users](ZentoConferenceEngineEvent& sink, const ConfRoom& room) {
                // The user list was copied into the sequence task and is copied again into this
                // call, so the host gets the list as it stood when the notification arrived.
                for (const auto& entry : users) sink.OnNetworkQuality(room, entry.uid.c_str(), entry.tx, entry.rx);
            });
            break;
        default:
            // Unknown kinds are only logged; nothing reaches the host for them.
            ROOM_LOG("OnEventLPSNotification", LOG_ERROR, "OnEventLPSNotification Error ignore");
            break;
        }
    });
}

// Follows the same pattern as notifications: content, source and destination are copied and
// posted. The text field is only logged and is never forwarded.
void Room::OnEventLPSMessage(LPSClient::Message* message) {
    if (!message) {
        ZLOG(logger, LOG_ERROR, "OnEventLPSMessage error msg is null return");
        return;
    }
    ZLOG(logger, LOG_DEBUG, "OnEventLPSMessage msg %s", message->text.c_str());
    // There are two hops. The sequence keeps this message in order with push notifications, and
    // Emit then hands it to the event channel with the room descriptor as it is at that moment.
    sequence.Post([this, content = message->content, src = message->src, dst = message->dst] {
        Emit([content, src, dst](ZentoConferenceEngineEvent& sink, const ConfRoom& room) {
            sink.OnCustomMessage(room, content.c_str(), src.c_str(), dst.c_str());
        });
    });
}

// Both window ids are taken as given; no check is made until the task runs.
void Room::OnStartPlay(int sourceWindowId, int playWindowId) {
    // Handled on the event sequence, in order with the meeting's other events.
    sequence.Post([this, sourceWindowId, playWindowId] { StartPlay(sourceWindowId, playWindowId); });
}

// Goes through the same sequence as OnStartPlay, so a stop posted after a start is handled after
// it.
void Room::OnStopPlay(int sourceWindowId, int playWindowId) {
    sequence.Post([this, sourceWindowId, playWindowId] { StopPlay(sourceWindowId, playWindowId); });
}

// Refuses unless signed in and in state ROOM_STATE_IN_ROOM, and only logs the refusal. Otherwise
// the share is pointed at the play window. The source id is used only for the log.
void Room::StartPlay(int sourceWindowId, int playWindowId) {
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "PPT start preview auto switch error, sdk has't init yet!!!!");
        return;
    }
    if (CurrentState() != ROOM_STATE_IN_ROOM) {
        ZLOG(logger, LOG_ERROR, "PPT start preview auto switch error, current conference not started!!!");
        return;
    }
    ZLOG(logger, LOG_DEBUG, "Recv ppt start preview auto switch from window(%d) to playWindow(%d)", sourceWindowId,
         playWindowId);
    // A failed switch is only logged; the host gets no event for it.
    if (!SwitchShareWindow(playWindowId)) ZLOG(logger, LOG_WARN, "Auto update share src to play window failed!!!");
}

// Reverses StartPlay by pointing the share back at the source window, under the same two checks.
void Room::StopPlay(int sourceWindowId, int playWindowId) {
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "PPT stop preview auto switch error, sdk has't init yet!!!!");
        return;
    }
    if (CurrentState() != ROOM_STATE_IN_ROOM) {
        ZLOG(logger, LOG_ERROR, "PPT stop preview auto switch error, current conference not started!!!");
        return;
    }
    ZLOG(logger, LOG_DEBUG, "Recv ppt stop preview auto switch from playWindow(%d) to window(%d)", playWindowId,
         sourceWindowId);
    if (!SwitchShareWindow(sourceWindowId)) ZLOG(logger, LOG_WARN, "Auto update share src to src window failed!!!");
}

// Builds the engine option from a copy of the stored share options and overrides only the device
// id. Calling this repeatedly never changes shareOptions itself.
bool Room::SwitchShareWindow(int windowId) {
    // The share options keep naming the window the user chose.
    Zento::RTCEngine::VideoOption option;
    {
        std::lock_guard lock(stateLock);
        // The copy is taken under stateLock so a concurrent setter cannot tear it. Passing false
        // leaves the exclude list out of the engine option.
        option = ToEngineOption(shareOptions, false);
    }
    option.devId = static_cast<uint32_t>(windowId);
    bool accepted = false;
    // With no engine installed, WithEngine runs nothing, accepted stays false, and the switch
    // reports failure.
    WithEngine([&](ZentoRTCEngine& media) { accepted = media.SetVideoSource(option, true); });
    return accepted;
}

}  // namespace Zento::ConferenceEngine
