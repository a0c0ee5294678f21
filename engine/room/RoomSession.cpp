// Room: sign-in, join, leave and the reconnect loop; the room's life and its owned threads.
#include <cstring>
#include <future>
#include <optional>

#include "engine/http/HttpAPI.h"
#include "engine/monitors/SingleTaskManager.h"
#include "engine/room/EventChannel.h"
#include "engine/room/Room.h"
#include "engine/room/RoomLog.h"
#include "engine/util/Masking.h"

namespace Zento::ConferenceEngine {
namespace {

// Fills only the dependencies the caller left empty. The media factory defaults to
// ZentoRTCEngine::CreateRTCEngine, and the network check defaults to the SingleTaskManager network
// monitor; any supplied ones are kept unchanged.
RoomDependencies WithDefaults(RoomDependencies dependencies) {
    if (!dependencies.createMediaEngine) dependencies.createMediaEngine = &ZentoRTCEngine::CreateRTCEngine;
    if (!dependencies.networkAvailable) {
        dependencies.networkAvailable = [] {
            return SingleTaskManager::GetInstance().GetNetworkMonitor().IsNetworkAvailable();
        };
    }
    return dependencies;
}

// "host:port" split at the first ':'; without one both stay empty.
void SplitAddress(const std::string& address, std::string& host, std::string& port) {
    // Only the first colon splits. With a second colon, the port string keeps it and everything
    // after it.
    const size_t colon = address.find(':');
    // The output strings are left untouched here, not cleared, so they stay empty only if they
    // came in empty.
    if (colon == std::string::npos) return;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
}

}  // namespace

Room::Room(std::shared_ptr<HttpAPI> http, std::shared_ptr<Logger> logger, RoomDependencies dependencies)
    : http(std::move(http)), logger(std::move(logger)), dependencies(WithDefaults(std::move(dependencies))) {
    // The option records leave device id and type to their users; start from a camera and a screen.
    cameraOptions.devId = 0;
    cameraOptions.devType = VIDEO_DEVICE_CAMERA;
    shareOptions.devId = 0;
    shareOptions.devType = VIDEO_DEVICE_SCREEN;
    // Uses this->logger and this->dependencies because the constructor parameters with the same
    // names have already been moved from.
    shareDocMonitor = std::make_unique<ShareDocMonitor>(this, this->logger, ShareDocMonitor::kDefaultPeriod,
                                                        this->dependencies.windows);
}

// Close does nothing the second time, so an explicit Close followed by destruction is fine.
Room::~Room() { Close(); }

// Sets closing and reconnectStop under reconnectMutex, the lock the reconnect loop's conditions
// and wait predicate read them under. It then wakes the loop, stops the HTTP client and closes the
// media session tag.
void Room::BeginClose() {
    {
        std::lock_guard wake(reconnectMutex);
        closing = true;
        reconnectStop = true;
    }
    reconnectWake.notify_all();
    http->Stop();
    CloseMediaSession();
}

// closeMutex together with the closed flag make the body run once. The order matters: the epoch
// bump makes joins in flight give up, the reconnect thread is joined before the queues stop, and
// the host channel is dropped before the engine is released.
void Room::Close() {
    std::lock_guard once(closeMutex);
    if (closed) return;
    ZLOG(logger, LOG_DEBUG, "~Room");
    BeginClose();
    {
        std::lock_guard state(stateLock);
        // Any RunJoin, JoinWithRoom or Reconnect holding the old epoch now sees it as stale and
        // stops.
        ++roomEpoch;
    }
    // Also sets reconnectClosed, so no reconnect loop can start after this point.
    StopReconnectThread();
    // A join or stream task in flight finishes; what is still queued is dropped.
    lookups.Stop(SerialTaskQueue::Pending::Drop);
    tasks.Stop(SerialTaskQueue::Pending::Drop);
    sequence.Stop(SerialTaskQueue::Pending::Drop);
    // A host's leave still queued was dropped with the tasks: its media leave happens here.
    if (LeaveRoom() != ZENTO_OK && leavePending.exchange(false)) {
        std::lock_guard room(roomLock);
        LeaveMedia(0);
    }
    {
        std::lock_guard state(stateLock);
        // Emit checks events under the same lock, so after this point nothing more reaches the
        // host.
        events.reset();
    }
    ZLOG(logger, LOG_DEBUG, "~e");
    ReleaseMediaEngine();
    ZLOG(logger, LOG_DEBUG, "~l");
    if (pushClient) pushClient->StopLPSClient();
    if (shareDocMonitor) shareDocMonitor->Stop();
    // Set last, so a Close that returns early sees a room whose whole shutdown has finished.
    closed = true;
}

// Returns ZENTO_OK at once when already signed in, ignoring the new credentials. Otherwise it
// stores a cached profile and the channel, then asks the server for the profile. onResult is
// called exactly once on every path, on the calling thread.
void Room::Init(const std::string& userId, const std::string& userName, const std::string& password,
                const std::function<void(int)>& onResult, std::shared_ptr<EventChannel> channel) {
    if (userId.empty() || password.empty()) {
        ZLOG(logger, LOG_ERROR, "Init error params return");
        onResult(ZENTO_ERR_INVALID_ARGUMENT);
        return;
    }
    if (signedIn) {
        ZLOG(logger, LOG_WARN, "Init uid %s username %s password %s already init", userId.c_str(), userName.c_str(),
             MaskedSecret(password).c_str());
        onResult(ZENTO_OK);
        return;
    }
    ZLOG(logger, LOG_DEBUG, "Init uid %s username %s password %s", userId.c_str(), userName.c_str(),
         MaskedSecret(password).c_str());
    auto cached = std::make_unique<UserInfo>(userId, userName, password, logger);
    // The cached session is read before the profile is moved into the shared field.
    const std::string cachedSession = cached->m_session;
    {
        std::lock_guard state(stateLock);
        profile = std::move(cached);
        descriptor.m_localUid = userId;
        events = std::move(channel);
    }

    // The callback writes these locals by reference, and they are read as soon as GetProfile
    // returns. If the callback never ran, code stays at invalid argument and Init fails.
    int code = ZENTO_ERR_INVALID_ARGUMENT;
    std::unique_ptr<UserInfo> signedInProfile;
    http->GetProfile(userId, userName, password, cachedSession, [&](UserInfo* record, int result) {
        code = result;
        if (result == ZENTO_OK && record) signedInProfile = std::make_unique<UserInfo>(*record);
    });
    if (code == ZENTO_OK && signedInProfile) {
        // The session is saved before the new profile is published under stateLock.
        signedInProfile->SaveSession();
        {
            std::lock_guard state(stateLock);
            profile = std::move(signedInProfile);
            info = std::make_unique<ZentoConferenceEngineInfo>();
        }
        pushClient = std::make_unique<LongPushServiceClient>(this, logger);
        InstallMediaEngine();
        // The buffer is zeroed first, so the logged version is terminated even if nothing is
        // written into it.
        char version[260] = {};
        ZentoRTCEngine::GetVersion(version, sizeof version);
        ZLOG(logger, LOG_INFO, "Init successful,rtcEngine version %s", version);
        // Signed in only once the room information, the push client and the media engine exist,
        // so a meeting call made meanwhile is refused instead of meeting a missing object.
        signedIn = true;
    } else if (code == ZENTO_OK) {
        // A success result that arrives without a record is still treated as a failed sign-in.
        code = ZENTO_ERR_INVALID_ARGUMENT;
    }
    onResult(code);
}

// Allowed only while idle or closed. The stored text reaches the media join, because JoinWithRoom
// copies m_extendedInfo into the join parameters.
int Room::SetUserExtendedInfo(std::string extInfo) {
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "SetUserExtendedInfo error sdk has't init yet!!!!");
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    std::lock_guard state(stateLock);
    const int roomState = info->m_conferenceState;
    if (roomState != ROOM_STATE_IDLE && roomState != ROOM_STATE_CLOSED) {
        ZLOG(logger, LOG_ERROR, "SetUserExtendedInfo error exist running conference!!!ignore!!!!");
        return ZENTO_ERR_CONFERENCE_RUNNING;
    }
    ZLOG(logger, LOG_DEBUG, "SetUserExtendedInfo extinfo %s", extInfo.c_str());
    profile->m_extendedInfo = std::move(extInfo);
    return ZENTO_OK;
}

// The state check, the epoch bump and the switch to joining happen in one locked section. A second
// concurrent JoinRoom therefore sees ROOM_STATE_JOINING and is refused. The call returns ZENTO_OK
// before any lookup; the outcome later reaches the host as events.
int Room::JoinRoom(std::string roomId) {
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "JoinRoom error sdk has't init yet!!!!");
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    uint64_t epoch = 0;
    {
        std::lock_guard state(stateLock);
        const int roomState = info->m_conferenceState;
        if (roomState != ROOM_STATE_IDLE && roomState != ROOM_STATE_CLOSED) {
            ZLOG(logger, LOG_ERROR, "JoinRoom error exist running conference!!!ignore!!!!");
            return ZENTO_ERR_CONFERENCE_RUNNING;
        }
        // This epoch identifies the join; any later leave, close or join bumps it.
        epoch = ++roomEpoch;
        info->m_roomId = roomId;
        descriptor.m_roomId = roomId;
        UpdateRoomState(ROOM_STATE_JOINING, true);
    }
    // The lookup runs on the lookups queue, apart from the task worker that does the media join.
    lookups.Post([this, epoch] { RunJoin(epoch); });
    return ZENTO_OK;
}

// Reads the room id and session under the lock, then asks the server for the room. Results are
// read right after GetRoom returns. The media join is then queued on tasks with the room copy.
void Room::RunJoin(uint64_t epoch) {
    std::string roomId, session;
    {
        std::lock_guard state(stateLock);
        if (roomEpoch != epoch) return;  // left (or closed) before the lookup began
        roomId = info->m_roomId;
        session = profile->m_session;
    }
    std::optional<RoomInfo> found;
    const int code = http->GetRoom(roomId, false, session, [&](RoomInfo* room, int result) {
        if (result == ZENTO_OK && room) found = *room;
        return result;
    });
    // The media join runs on the task worker, behind a leave asked for before it.
    const auto finish = [this, epoch](int result) {
        // The room state becomes 3 when the media engine reports the join; a join the host
        // left (or a room being destroyed) reports nothing more.
        if (result == ZENTO_OK || closing) return;
        std::lock_guard state(stateLock);
        if (roomEpoch != epoch) return;
        // Clearing the room id and going back to idle lets a later JoinRoom pass its
        // idle-or-closed check.
        info->m_roomId.clear();
        UpdateRoomState(ROOM_STATE_IDLE, false);
        // The reason is the failing code as decimal text. For example, a lookup that returns
        // success but no room ends here with ZENTO_ERR_INVALID_ARGUMENT as the reason.
        ReportRoomError(ZENTO_ERR_MEDIA_JOIN_REFUSED, std::to_string(result));
    };
    if (code != ZENTO_OK || !found) {
        finish(code != ZENTO_OK ? code : ZENTO_ERR_INVALID_ARGUMENT);
        return;
    }
    // The room copy moves into the task. mutable lets JoinWithRoom get a non-const pointer to that
    // copy.
    tasks.Post([this, epoch, finish, room = std::move(*found)]() mutable {
        finish(JoinWithRoom(&room, ZENTO_OK, false, epoch));
    });
}

// Serves both the first join and each reconnect (rejoin true). The epoch is checked twice: before
// storing the room's addresses, and again after starting the push connection, which runs with no
// lock held.
int Room::JoinWithRoom(RoomInfo* room, int code, bool rejoin, uint64_t epoch) {
    if (code != ZENTO_OK) return code;
    if (!room) return ZENTO_ERR_INVALID_ARGUMENT;
    if (closing) {
        // The host ended the engine while the lookup was under way: joining now would show the
        // other members someone who is already gone.
        ZLOG(logger, LOG_DEBUG, "JoinRoom: the room is being destroyed, not joining the media session");
        return ZENTO_ERR_NOT_ALLOWED;
    }
    Zento::RTCEngine::JoinParams params;
    {
        std::lock_guard state(stateLock);
        if (roomEpoch != epoch) {
            ZLOG(logger, LOG_DEBUG, "JoinRoom: the room was left meanwhile, not joining the media session");
            return ZENTO_ERR_NOT_ALLOWED;
        }
        profile->m_meetingId = room->meetingId;
        profile->m_roomServer = room->roomServer;
        profile->m_lps = room->lps;
    }
    // The push connection starts before the media join, from the addresses just stored. A false
    // result (no push address) does not stop the join.
    StartConnectLPSServer();
    {
        std::lock_guard state(stateLock);
        if (roomEpoch != epoch) return ZENTO_ERR_NOT_ALLOWED;
        params.roomServerUrl = profile->m_roomServer;
        params.meetingId = profile->m_meetingId;
        params.userId = profile->m_userId;
        params.session = profile->m_session;
        params.userName = profile->m_userName;
        params.extInfo = profile->m_extendedInfo;
        params.publishAudio = profile->m_bPublishAudio;
        params.publishVideo = profile->m_bPublishVideo;
        params.subscribeAudio = profile->m_bSubscribeAudio;
        params.subscribeVideo = profile->m_bSubscribeVideo;
        params.rejoin = rejoin;
        // Opened with the epoch still current: a leave asked for from now on closes it.
        OpenMediaSession();
    }
    bool joined = false;
    // The join runs with no lock held, since it may block.
    WithEngine([&](ZentoRTCEngine& media) { joined = media.Join(&params); });
    // A refused join closes the tag opened above, so MediaTag reads 0 again.
    if (!joined) CloseMediaSession();
    return joined ? ZENTO_OK : ZENTO_ERR_MEDIA_JOIN_REFUSED;
}

// Copies the push address and credentials under the lock, then splits the address into host and
// port. Returns false only when there is no address; it returns true even when no push client
// exists.
bool Room::StartConnectLPSServer() {
    std::string lps, meetingId, userId, session;
    {
        std::lock_guard state(stateLock);
        lps = profile->m_lps;
        meetingId = profile->m_meetingId;
        userId = profile->m_userId;
        session = profile->m_session;
    }
    if (lps.empty()) {
        ZLOG(logger, LOG_DEBUG, "StartConnectLPSServer error serveraddr is null");
        return false;
    }
    std::string host, port;
    SplitAddress(lps, host, port);
    ZLOG(logger, LOG_DEBUG, "StartConnectLPSServer uid %s confId %s lpsServer %s host %s port %s", userId.c_str(),
         meetingId.c_str(), lps.c_str(), host.c_str(), port.c_str());
    if (pushClient) pushClient->StartLPSClient(meetingId, host, port, userId, session);
    return true;
}

void Room::StopConnectLPSServer() {
    if (!pushClient) {
        ZLOG(logger, LOG_DEBUG, "StopConnectLPSServer error m_pLPSServerClient is null");
        return;
    }
    ZLOG(logger, LOG_DEBUG, "StopConnectLPSServer");
    pushClient->StopLPSClient();
}

// Leaves without blocking. The state becomes closed and the epoch is bumped at once, so a join in
// flight sees itself as stale. The media session and in-flight requests are cut now, and the
// engine leave is queued on tasks.
void Room::PostLeaveRoom() {
    // A reconnect loop ends at once instead of after its wait.
    {
        std::lock_guard wake(reconnectMutex);
        reconnectStop = true;
    }
    reconnectWake.notify_all();
    uint64_t epoch = 0;
    bool leaving = false;
    {
        std::lock_guard state(stateLock);
        if (signedIn && info) {
            const int roomState = info->m_conferenceState;
            if (roomState == ROOM_STATE_JOINING || roomState == ROOM_STATE_IN_ROOM ||
                roomState == ROOM_STATE_RECONNECTING) {
                ZLOG(logger, LOG_DEBUG, "LeaveRoom");
                info->m_conferenceState = ROOM_STATE_CLOSED;
                epoch = ++roomEpoch;
                leaving = true;
                leavePending = true;
            }
        }
    }
    // Nothing active: the queued LeaveRoom only logs why it refuses.
    if (!leaving) {
        tasks.Post([this] { LeaveRoom(); });  // logs why there is nothing to leave
        return;
    }
    CloseMediaSession();
    http->CancelInFlight();  // a lookup or room-details request of the meeting being left
    tasks.Post([this, epoch] {
        std::lock_guard room(roomLock);
        // exchange(false) lets exactly one of this task and Close's fallback take the leave; the
        // other finds false and skips it.
        if (leavePending.exchange(false)) LeaveMedia(epoch);
    });
}

// Work posted here shares the queue with join lookups, so it runs in order with them.
void Room::PostLookup(std::function<void()> work) { lookups.Post(std::move(work)); }

// Leaves synchronously under roomLock, which Reconnect holds for a whole attempt, so a leave
// during a reconnect waits for that attempt to end. Returns ZENTO_ERR_NOT_ALLOWED when no meeting
// is joining, in the room or reconnecting.
int Room::LeaveRoom() {
    // A reconnect loop ends at once instead of after its wait.
    {
        std::lock_guard wake(reconnectMutex);
        reconnectStop = true;
    }
    reconnectWake.notify_all();
    std::lock_guard room(roomLock);
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "LeaveRoom error sdk has't init yet!!!!");
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    uint64_t epoch = 0;
    {
        std::lock_guard state(stateLock);
        const int roomState = info->m_conferenceState;
        if (roomState != ROOM_STATE_JOINING && roomState != ROOM_STATE_IN_ROOM &&
            roomState != ROOM_STATE_RECONNECTING) {
            ZLOG(logger, LOG_ERROR, "LeaveRoom error current conf already closed or not start!!!!");
            return ZENTO_ERR_NOT_ALLOWED;
        }
        ZLOG(logger, LOG_DEBUG, "LeaveRoom");
        info->m_conferenceState = ROOM_STATE_CLOSED;
        epoch = ++roomEpoch;
    }
    // A PostLeaveRoom task still queued will now find false and not leave a second time.
    leavePending = false;
    CloseMediaSession();
    LeaveMedia(epoch);
    return ZENTO_OK;
}

// Epoch 0 (from Close) never counts as a join since. For example, a leave bumped the epoch to 5,
// then JoinRoom made it 6 and set joining: the room id and joining state are kept. The profile's
// addresses are cleared only when no join came since.
void Room::LeaveMedia(uint64_t epoch) {
    WithEngine([](ZentoRTCEngine& media) { media.Leave(); });
    shareDocMonitor->Stop();
    StopConnectLPSServer();
    std::lock_guard state(stateLock);
    // A join asked for since the leave keeps its room id and state; the attendees, the
    // subscriptions and the meeting's addresses belong to the meeting left.
    const bool joinSince = epoch != 0 && roomEpoch != epoch && info->m_conferenceState == ROOM_STATE_JOINING;
    if (!joinSince) {
        profile->m_meetingId.clear();
        profile->m_roomServer.clear();
        profile->m_lps.clear();
    }
    if (joinSince) {
        const std::string roomId = info->m_roomId;
        info->Clear();
        info->m_roomId = roomId;
        info->m_conferenceState = ROOM_STATE_JOINING;
    } else {
        info->Clear();
    }
    // Subscriptions and stream types are cleared in both cases.
    subscriptions.clear();
    subscriptionOrder.clear();
    streamTypes.clear();
}

// mediaSession is a counter that is odd while a session is open. Opening advances it only from
// even, and closing advances it only from odd, so repeated calls do nothing. Example: 0 → open
// gives 1 → close gives 2 → open gives 3.
void Room::OpenMediaSession() {
    uint64_t current = mediaSession.load();
    // On failure, compare_exchange_weak reloads current, so the parity is checked again after a
    // racing change.
    while ((current & 1) == 0 && !mediaSession.compare_exchange_weak(current, current + 1)) {
    }
}

void Room::CloseMediaSession() {
    uint64_t current = mediaSession.load();
    while ((current & 1) == 1 && !mediaSession.compare_exchange_weak(current, current + 1)) {
    }
}

// Returns the odd counter while open, otherwise 0. The counter only grows, so two sessions never
// share a tag.
uint64_t Room::MediaTag() const {
    const uint64_t current = mediaSession.load();
    return (current & 1) ? current : 0;
}

// Does nothing once closing or after StopReconnectThread. When a thread object is still held, it
// is taken out and joined, or detached if this is that thread, before a new loop starts.
void Room::StartReconnectThread() {
    std::unique_lock wake(reconnectMutex);
    if (closing || reconnectClosed) return;
    if (reconnectThread.joinable()) {
        // The previous loop has ended or is ending (the room left state 4 since). It is taken
        // out before the lock is let go, so only one thread ever joins it.
        std::thread previous = std::move(reconnectThread);
        reconnectStop = true;
        wake.unlock();
        reconnectWake.notify_all();
        // Calling join on the calling thread itself would throw std::system_error with
        // resource_deadlock_would_occur.
        if (previous.get_id() != std::this_thread::get_id()) {
            previous.join();
        } else {
            previous.detach();  // the loop itself broke the session again: it ends right after
        }
        wake.lock();
        // Checked again because the lock was let go while joining; another caller may have started
        // a loop or closed meanwhile.
        if (closing || reconnectClosed || reconnectThread.joinable()) return;
    }
    reconnectStop = false;
    reconnectAgain = false;
    // Set under the mutex before the thread exists, so a ReconnectAgain from here on asks this
    // loop to retry instead of starting another.
    reconnectRunning = true;
    reconnectThread = std::thread([this] { ReconnectLoop(); });
}

// Asks a running loop for one more attempt; otherwise starts a loop.
void Room::ReconnectAgain() {
    {
        std::lock_guard wake(reconnectMutex);
        if (reconnectRunning) {
            reconnectAgain = true;
            return;
        }
    }
    StartReconnectThread();
}

// Permanent: reconnectClosed stops any later start. Called from the loop's own thread, it leaves
// the thread object in place instead of joining itself.
void Room::StopReconnectThread() {
    std::unique_lock wake(reconnectMutex);
    reconnectStop = true;
    reconnectClosed = true;
    std::thread finishing;
    if (reconnectThread.joinable() && reconnectThread.get_id() != std::this_thread::get_id()) {
        finishing = std::move(reconnectThread);
    }
    wake.unlock();
    reconnectWake.notify_all();
    if (finishing.joinable()) finishing.join();
}

// Reconnect returns 0 (rejoined), -1 (try again) or -2 (give up). A 0 ends the loop unless
// reconnectAgain was set during that attempt. Both -1 and a 0 with reconnectAgain wait
// dependencies.reconnectDelay and retry, and -2 ends the loop.
void Room::ReconnectLoop() {
    // reconnectRunning goes false under the same lock as the decision to end, so a session that
    // breaks afterwards always finds either this loop going on or none (and starts one).
    std::unique_lock wake(reconnectMutex);
    while (!reconnectStop && !closing && signedIn) {
        reconnectAgain = false;
        wake.unlock();
        // The snapshot is taken only while no attempt has been counted. An attempt stopped by the
        // network check returns -1 before counting, so the next attempt still takes the snapshot.
        const int result = Reconnect(attempts.load() == 0);
        wake.lock();
        if (result == 0 && !reconnectAgain) break;
        if (result != 0 && result != -1) break;
        if (result == 0) {
            ROOM_LOG("ReconnectLoop", LOG_ERROR, "Reconnect: the rejoined session broke before it was joined, try again");
        } else {
            ROOM_LOG("ReconnectLoop", LOG_ERROR, "Reconnect to confenrece failed, after 3 seconds try again!!");
        }
        // wait_for with a predicate returns true when reconnectStop was set, ending the loop at
        // once; on timeout it returns false and the loop retries.
        if (reconnectWake.wait_for(wake, dependencies.reconnectDelay, [this] { return reconnectStop; })) break;
    }
    reconnectRunning = false;
    wake.unlock();
    ROOM_LOG("ReconnectLoop", LOG_INFO, "Reconnect thread finished!!");
}

// Holds roomLock for the whole attempt. It tears down the session, engine, push client and
// monitor, installs a fresh engine, restores the room id and state and the remembered settings,
// then looks up the room again and rejoins through JoinWithRoom with rejoin true.
int Room::Reconnect(bool takeSnapshot) {
    std::lock_guard room(roomLock);
    if (!signedIn) {
        ZLOG(logger, LOG_ERROR, "Reconnect error sdk has't init yet!!!!");
        return -2;
    }
    const int roomState = CurrentState();
    if (roomState != ROOM_STATE_RECONNECTING) {
        ZLOG(logger, LOG_ERROR, "Reconnect error current conf state(%d) error!!return!!!!", roomState);
        return -2;
    }
    if (!dependencies.networkAvailable()) {
        ZLOG(logger, LOG_ERROR, "Reconnect error no network!!!!");
        return -1;
    }
    const int attempt = ++attempts;
    std::string session;
    uint64_t epoch = 0;
    {
        std::lock_guard state(stateLock);
        epoch = roomEpoch;
        ZLOG(logger, LOG_DEBUG, "Start reconnect to conference(%s),attempts times(%d)", info->m_roomId.c_str(), attempt);
        if (takeSnapshot) {
            savedRoomId = info->m_roomId;
            savedRoomState = info->m_conferenceState;
            savedRoom = {profile->m_meetingId, profile->m_roomServer, profile->m_lps};
            // If the local user is not listed, the attempt gives up with -2, which ends the loop.
            const ZentoConferenceEngineUser* self = info->GetUser(profile->m_userId);
            if (!self) {
                ZLOG(logger, LOG_ERROR, "Reconnect error current userInfo is null error!!return!!!!");
                return -2;
            }
            recovery.audioState = self->m_audioState;
            recovery.cameraState = self->m_cameraState;
            recovery.shareState = self->m_screenShareState;
            recovery.audioStreamPublished = profile->m_bAudioStreamPublished;
            recovery.loopbackEnabled = profile->m_bLoopbackEnabled;
            recovery.subscriptions = subscriptions;
            recovery.subscriptionOrder = subscriptionOrder;
            recovery.streamTypes = streamTypes;
        }
        // Cleared on every attempt; the first attempt's copies stay in recovery.
        subscriptions.clear();
        subscriptionOrder.clear();
        streamTypes.clear();
        session = profile->m_session;
    }
    CloseMediaSession();
    WithEngine([](ZentoRTCEngine& media) { media.Leave(); });
    StopConnectLPSServer();
    shareDocMonitor->Stop();
    {
        std::lock_guard state(stateLock);
        profile->m_meetingId.clear();
        profile->m_roomServer.clear();
        profile->m_lps.clear();
        info->Clear();
    }
    ReleaseMediaEngine();
    // Checked between release and install, so a Close that releases its engine never finds a new
    // one installed behind it.
    if (closing) return -2;
    InstallMediaEngine();
    std::string roomId;
    {
        std::lock_guard state(stateLock);
        // Left meanwhile (the host's leave waits for this attempt): nothing to restore.
        if (roomEpoch != epoch) return -2;
        // Restores the values saved by the first attempt, so later attempts restore the same id
        // and state even though every attempt clears info above.
        info->m_roomId = savedRoomId;
        info->m_conferenceState = savedRoomState;
        roomId = savedRoomId;
    }
    // Called with no lock held, because each setter takes stateLock itself and calls the engine.
    ReapplySettings();

    const int result = http->GetRoom(roomId, true, session, [this, epoch](RoomInfo* found, int code) {
        return JoinWithRoom(found, code, true, epoch);
    });
    if (closing) return -2;
    {
        std::lock_guard state(stateLock);
        if (roomEpoch != epoch) return -2;
    }
    // Success gives 0. No network and any other code give -1, so the loop retries. A meeting that
    // no longer exists gives -2 after queueing the close.
    switch (result) {
    case ZENTO_OK:
        ZLOG(logger, LOG_DEBUG, "Reconnect exec successful");
        return 0;
    case ZENTO_ERR_NO_NETWORK:
        ZLOG(logger, LOG_ERROR, "Reconnect error local network unavailable!!!Try again later");
        return -1;
    case ZENTO_ERR_MEETING_NOT_EXIST:
        ZLOG(logger, LOG_ERROR, "Reconnect error current conference already close!!return!!!!");
        {
            std::lock_guard state(stateLock);
            // Left meanwhile, or the push close came during the lookup: its leave and report are on
            // their way, and the room must not be put back to joining behind them.
            if (roomEpoch != epoch || closeReportedByPush) return -2;
            // Checked and set in the same locked section as closeReportedByPush.
            closeReportedByRejoin = true;
        }
        UpdateRoomState(ROOM_STATE_JOINING, false);
        ROOM_LOG("UpdateRoomState", LOG_DEBUG, "UpdateRoomState state %d and %s Event", ROOM_STATE_CLOSED, "Push");
        // Queued on tasks, so the leave and the closed report run after this attempt releases
        // roomLock.
        tasks.Post([this] { LeaveThenReport(ROOM_STATE_CLOSED, true); });
        return -2;
    default:
        return -1;
    }
}

// Copies every remembered setting under one lock, then re-applies each through its public setter,
// which stores it again on success. The setters' results are not checked, so a refused one leaves
// the new engine at its default.
void Room::ReapplySettings() {
    bool render, dual, ains;
    VideoOption camera;
    int capture, playback, streamType, scene;
    {
        std::lock_guard state(stateLock);
        render = externalRender;
        camera = cameraOptions;
        capture = captureDeviceId;
        playback = playbackDeviceId;
        dual = dualStream;
        streamType = defaultStreamType;
        scene = sceneMode;
        ains = noiseSuppression;
    }
    EnableExternalRender(render);
    SetCameraDevice(camera);
    SetAudioCaptureDevice(capture);
    SetSpeakerDevice(playback);
    EnableDualStreamMode(dual);
    SetRemoteDefaultVideoStreamType(streamType);
    SetScreenShareSceneMode(scene);
    EnableAINSMode(ains);
}

// The factory may return null; the engine then stays empty and WithEngine calls do nothing. Log
// path and user are set before the engine is published under engineMutex, so no caller sees it
// half set up.
void Room::InstallMediaEngine() {
    std::string userId, userName;
    {
        std::lock_guard state(stateLock);
        userId = profile->m_userId;
        userName = profile->m_userName;
    }
    ZentoRTCEngine* created = dependencies.createMediaEngine(this);
    if (created) {
        // With no logger, the log path is an empty string.
        created->SetLogPath(logger ? logger->RootPath().c_str() : "");
        created->SetUser(userId.c_str(), userName.c_str());
    }
    std::unique_ptr<ZentoRTCEngine> replaced;
    {
        std::lock_guard lock(engineMutex);
        replaced = std::move(engine);
        engine.reset(created);
    }
    if (replaced) {
        // Not expected (Release comes first), but never deleted under a user.
        std::unique_lock lock(engineMutex);
        engineIdle.wait(lock, [this] { return engineUsers == 0; });
        lock.unlock();
        replaced.reset();
    }
}

// Used by Close and by each reconnect attempt. From here until InstallMediaEngine, WithEngine
// returns false.
void Room::ReleaseMediaEngine() {
    std::unique_ptr<ZentoRTCEngine> old;
    {
        std::unique_lock lock(engineMutex);
        old = std::move(engine);
        // Calls into it that are under way end first; new ones find no engine.
        engineIdle.wait(lock, [this] { return engineUsers == 0; });
    }
    // Outside the lock: the engine's destructor waits for its callbacks, which may call the room.
    old.reset();
}

// Returns false without running work when no engine is installed. Otherwise the use count keeps
// ReleaseMediaEngine from deleting the engine while work runs.
bool Room::WithEngine(const std::function<void(ZentoRTCEngine&)>& work) {
    ZentoRTCEngine* media = nullptr;
    {
        std::lock_guard lock(engineMutex);
        if (!engine) return false;
        media = engine.get();
        ++engineUsers;
    }
    // No lock is held across the call: it may block (a join, a leave, a camera stopping) while
    // the media engine's threads deliver frames to a host that calls the engine again.
    struct User {
        Room& room;
        // Runs even if work throws, so the count always drops and a waiting release is woken.
        ~User() {
            std::lock_guard lock(room.engineMutex);
            if (--room.engineUsers == 0) room.engineIdle.notify_all();
        }
    } user{*this};
    work(*media);
    return true;
}

// Before sign-in there is no info, so the state reads as idle.
int Room::CurrentState() const {
    std::lock_guard state(stateLock);
    return info ? static_cast<int>(info->m_conferenceState) : static_cast<int>(ROOM_STATE_IDLE);
}

bool Room::IsMember(const std::string& userId) const {
    std::lock_guard state(stateLock);
    return info && info->ContainsUser(userId);
}

// All fields are copied under one lock, so they belong to the same moment. Before sign-in they
// stay empty.
Room::SessionView Room::Session() const {
    std::lock_guard state(stateLock);
    SessionView view;
    if (profile) {
        view.userId = profile->m_userId;
        view.meetingId = profile->m_meetingId;
        view.session = profile->m_session;
        view.lps = profile->m_lps;
    }
    if (info) {
        view.roomId = info->m_roomId;
        view.roomState = info->m_conferenceState;
    }
    return view;
}

// The descriptor is copied when the event is emitted, so the host sees the room as it was then.
// Events are dropped while no channel is set, before Init or after Close.
void Room::Emit(std::function<void(ZentoConferenceEngineEvent&, const ConfRoom&)> call) {
    std::lock_guard state(stateLock);
    if (!events) return;
    events->Post([call = std::move(call), room = descriptor](ZentoConferenceEngineEvent& sink) { call(sink, room); });
}

// The reason is copied into the call, so its c_str is still valid when the channel delivers it.
void Room::ReportRoomError(int code, const std::string& reason) {
    Emit([code, reason](ZentoConferenceEngineEvent& sink, const ConfRoom& room) {
        sink.OnRoomError(room, code, reason.c_str());
    });
}

// Posts a marker to each queue and waits for it. A queue running the caller is skipped, since
// waiting on itself would never end, and a queue whose Post returns false is not waited on.
// Repeating the pass four times also covers work one queue hands to another, such as a lookup
// posting its media join to tasks. The channel is flushed last.
void Room::WaitIdle() {
    for (int round = 0; round < 4; ++round) {
        for (SerialTaskQueue* queue : {&sequence, &lookups, &tasks}) {
            if (queue->IsCurrent()) continue;
            auto done = std::make_shared<std::promise<void>>();
            auto future = done->get_future();
            if (queue->Post([done] { done->set_value(); })) future.wait();
        }
    }
    std::shared_ptr<EventChannel> channel;
    {
        std::lock_guard state(stateLock);
        channel = events;
    }
    if (channel) channel->Flush();
}

}  // namespace Zento::ConferenceEngine
