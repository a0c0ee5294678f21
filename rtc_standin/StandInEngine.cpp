/*
 * Connects a host's API calls to a room session for presence and signalling, an SFU media
 * connection made only once the session announces one, a synthetic camera, a share capturer and
 * the audio side. Host callbacks are queued on the serial `events` queue and run in posting order,
 * except video frames, which reach the sink directly on the thread that produced them.
 * `sessionLock` guards the session pointer: Join and Leave hold it exclusively, and other calls
 * hold it shared. `mutex` guards settings, publishing flags, wishes, levels and the latest frames.
 * A ticker thread wakes every 100 ms to report the active speaker, volumes and stats, and to
 * resend a still share picture.
 */
#include "rtc_standin/StandInEngine.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/logging/Log.h"
#include "rtc_standin/AudioSide.h"
#include "rtc_standin/SfuMedia.h"
#include "rtc_standin/ShareSource.h"
#include "rtc_standin/Snapshot.h"

namespace Zento::RTCStandIn {
namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kStatsPeriod = std::chrono::seconds(2);
constexpr auto kLevelFreshFor = std::chrono::seconds(1);
// A member's level must reach this value before it is reported as the active speaker.
constexpr int kSpeakingLevel = 16;
constexpr auto kShareRefresh = std::chrono::seconds(1);

// Member event kinds and states as the header lists them.
enum MemberEvent : int {
    kJoined = 0,
    kLeft = 1,
    kPublishAudio = 2,
    kPublishCamera = 3,
    kPublishShare = 4,
    kUnpublishAudio = 5,
    kUnpublishCamera = 6,
    kUnpublishShare = 7,
    kKickedOut = 8,
    kLoggedInElsewhere = 9,
};
// Used as the state value in both audio and video state callbacks; ReportHiddenShare also sends
// kStateOff, with error code 1, for a hidden shared window.
constexpr uint8_t kStateOn = 1;
constexpr uint8_t kStateOff = 4;

// A null C string becomes empty, so the later empty() checks refuse both a null pointer and "".
std::string Text(const char* value) { return value ? value : ""; }

// Every kind other than Camera maps to "share". The result is appended to a user id to key
// `latest`, e.g. "u1" with Camera gives "u1camera".
const char* SourceText(VideoKind kind) { return kind == VideoKind::Camera ? "camera" : "share"; }

// Only exact lowercase names match. "camera-preview" gives nullopt, so subscriptions and snapshots
// of the preview are refused.
std::optional<VideoKind> KindOfSource(const std::string& source) {
    if (source == "camera") return VideoKind::Camera;
    if (source == "share") return VideoKind::Share;
    return std::nullopt;
}

// Set while the host's frame callback runs on this thread (the camera's or the SFU delivery's): what
// would join that thread is handed to the reaper instead.
thread_local bool insideFrameCallback = false;

// Rounded up: a stream of a few hundred bits a second shows as 1 kbit/s, not as nothing.
uint16_t Kbps(uint64_t bytes, std::chrono::milliseconds over) {
    // The span is treated as at least 1 ms so the division never hits zero. Bits per millisecond
    // equal kbit/s: 250 bytes over 2000 ms is 2000 bits, and (2000 + 1999) / 2000 gives 1. The
    // result is capped at 65535 so it fits in uint16_t.
    const uint64_t ms = uint64_t(std::max<int64_t>(over.count(), 1));
    return static_cast<uint16_t>(std::min<uint64_t>((bytes * 8 + ms - 1) / ms, 65535));
}

// Rounded, but any loss at all shows as at least 1 %.
uint16_t Percent(uint64_t part, uint64_t whole) {
    // No loss or no packets gives 0. For 1 lost of 1000, (100 + 500) / 1000 is 0, which the clamp
    // raises to 1. For 3 of 7, (300 + 3) / 7 gives 43.
    if (!part || !whole) return 0;
    return static_cast<uint16_t>(std::clamp<uint64_t>((part * 100 + whole / 2) / whole, 1, 100));
}

}  // namespace

// Camera and share frames both enter OnLocalFrame on their producers' threads. The ticker starts
// last, once `share` and `audio`, which it uses, exist.
StandInEngine::StandInEngine(ZentoRTCEngineEvent* sinkValue)
    : sink(sinkValue),
      logger(std::make_shared<Logger>("ZentoRTCEngine")),
      camera([this](const I420Picture& picture, uint32_t sequence) {
          OnLocalFrame(VideoKind::Camera, picture, sequence);
      }),
      share(std::make_unique<ShareSource>(
          logger, [this](const I420Picture& picture, uint32_t sequence) {
              OnLocalFrame(VideoKind::Share, picture, sequence);
          })),
      audio(std::make_unique<AudioSide>(logger)) {
    // Both stamps start at construction, so the first stats and the first volume report come one
    // full period later.
    lastStats = lastVolumes = std::chrono::steady_clock::now();
    ticker = std::thread(&StandInEngine::RunTicker, this);
}

StandInEngine::~StandInEngine() {
    // Producers first, then the room, then the queue: no callback runs once this returns.
    {
        // The flag is set under tickerMutex so the wait predicate in RunTicker sees it. The notify
        // wakes the ticker at once, without waiting up to one more tick.
        std::lock_guard lock(tickerMutex);
        tickerStopping = true;
    }
    tickerWake.notify_all();
    if (ticker.joinable()) ticker.join();
    // Leave closes the session and drops the SFU media. Any close it deferred to the reaper is run
    // when the reaper stops with Pending::Run.
    Leave();
    reaper.Stop(SerialTaskQueue::Pending::Run);
    camera.Stop();
    share->Stop();
    audio.reset();
    // Callbacks still queued for the host are discarded rather than run. The logger is closed last
    // because every step above may log.
    events.Stop(SerialTaskQueue::Pending::Drop);
    ZLOG(logger, LOG_INFO, "~StandInEngine");
    logger->Close();
}

// Returns a copy of the pointer taken under the shared lock, so the caller keeps that session
// alive even if Leave swaps it out meanwhile.
std::shared_ptr<RoomSession> StandInEngine::Session() const {
    std::shared_lock lock(sessionLock);
    return session;
}

// Without a sink, tasks are never queued, so each task below may call through `sink` without
// checking it.
void StandInEngine::Post(std::function<void()> task) {
    if (sink) events.Post(std::move(task));
}

// `reason` is captured by value because the task runs later, on the events queue.
void StandInEngine::PostError(uint32_t code, const std::string& reason) {
    ZLOG(logger, LOG_ERROR, "OnEngineError %u %s", code, reason.c_str());
    Post([this, code, reason] { sink->OnEngineError(this, code, reason); });
}

// `member` is copied into the task, so the caller's Presence may change or go away before the
// callback runs.
void StandInEngine::PostMemberState(const Presence& member, int event) {
    Post([this, member, event] {
        ZentoRTCEngineMemberState state;
        state.userId = member.userId;
        state.userName = member.userName;
        state.extInfo = member.extInfo;
        state.event = event;
        sink->OnEngineMemberState(this, &state);
    });
}

// Callers pass sourceKind 1 for the camera and 2 for the share.
void StandInEngine::PostVideoState(const std::string& user, uint8_t value, uint8_t sourceKind) {
    Post([this, user, value, sourceKind] {
        ZentoRTCEngineVideoState state;
        state.userId = user;
        state.state = value;
        state.sourceKind = sourceKind;
        sink->OnEngineVideoStateChanged(this, &state);
    });
}

bool StandInEngine::SetLogPath(const char* folder) {
    // A null or empty folder is refused. An error creating the directory is ignored here; a folder
    // that cannot be used shows up as a failed Open.
    if (!folder || !*folder) return false;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // The log is closed before the root changes, so the next Open writes into the new folder.
    logger->Close();
    logger->SetRootPath(folder);
    if (!logger->Open("", "")) return false;
    char version[64];
    GetVersion(version, sizeof version);
    ZLOG(logger, LOG_INFO, "SetLogPath %s version %s (stand-in media engine)", folder, version);
    return true;
}

// A null name is stored as empty. Join later replaces the id, and the name too if the join
// parameters carry one.
bool StandInEngine::SetUser(const char* id, const char* name) {
    if (!id || !*id) return false;
    std::lock_guard lock(mutex);
    userId = id;
    userName = Text(name);
    ZLOG(logger, LOG_INFO, "SetUser %s %s", userId.c_str(), userName.c_str());
    return true;
}

bool StandInEngine::Join(const JoinParams* params) {
    // Checks run from cheapest to costliest: required ids, then the server URL. Only after the
    // Join line is logged are ids with '/', '+' or '#' refused.
    if (!params || params->meetingId.empty() || params->userId.empty()) {
        ZLOG(logger, LOG_ERROR, "Join refused: meeting id or user id missing");
        return false;
    }
    const auto server = ParseRoomServerUrl(params->roomServerUrl);
    if (!server) {
        ZLOG(logger, LOG_ERROR, "Join refused: bad room server url %s", params->roomServerUrl.c_str());
        return false;
    }
    ZLOG(logger, LOG_INFO, "Join meeting %s user %s server %s rejoin %d", params->meetingId.c_str(),
         params->userId.c_str(), params->roomServerUrl.c_str(), params->rejoin ? 1 : 0);
    if (params->meetingId.find_first_of("/+#") != std::string::npos ||
        params->userId.find_first_of("/+#") != std::string::npos) {
        ZLOG(logger, LOG_ERROR, "Join refused: meeting and user ids must not contain '/', '+' or '#'");
        return false;
    }
    // The exclusive lock is held through Open, so a second concurrent Join waits and then finds
    // the session. Session callbacks made meanwhile must not block on this lock, which is why
    // OnSfu only tries it.
    std::unique_lock swap(sessionLock);
    if (session) {
        ZLOG(logger, LOG_ERROR, "Join refused: already in a room");
        return false;
    }
    RoomSession::Identity identity;
    identity.server = *server;
    // When the variable is unset, caFile keeps its default value.
    if (const char* bundle = std::getenv("ZENTO_TLS_CA_BUNDLE")) identity.caFile = bundle;
    identity.meetingId = params->meetingId;
    identity.userId = params->userId;
    identity.password = params->session;
    identity.userName = params->userName;
    identity.extInfo = params->extInfo;
    {
        // Per-stay state is reset so that flags and subscription wishes from an earlier stay do
        // not carry over into this one. The reset stays in effect even if Open fails below.
        std::lock_guard lock(mutex);
        userId = params->userId;
        sessionToken = params->session;
        if (!params->userName.empty()) userName = params->userName;
        publishingAudio = publishingCamera = publishingShare = loopbackRecording = false;
        streamTypes.clear();
        wantedVideo.clear();
        wantedAudio.clear();
        levels.clear();
        activeSpeaker.clear();
    }
    Presence initial;
    {
        std::lock_guard lock(mutex);
        // The initial presence carries the dual flag, so members know from the start whether a
        // half-size camera stream exists.
        initial.dual = dualStream;
    }
    // The engine itself receives the session's events through the RoomSession::Listener methods
    // below.
    RoomSession::Listener& listener = *this;
    auto fresh = std::make_shared<RoomSession>(listener, logger);
    std::string why;
    // On failure `session` stays null and the reason in `why` is dropped; the caller only sees
    // false.
    if (!fresh->Open(identity, initial, &why)) return false;
    session = std::move(fresh);
    return true;
}

bool StandInEngine::Leave() {
    std::shared_ptr<RoomSession> old;
    {
        std::unique_lock swap(sessionLock);
        // The session is moved out under the exclusive lock and the lock is released at once, so
        // other calls from here on see no session.
        old = std::move(session);
    }
    {
        std::lock_guard lock(mutex);
        // Publishing flags are cleared before the producers are stopped, so a frame that arrives
        // late is not sent.
        publishingCamera = publishingShare = publishingAudio = loopbackRecording = false;
    }
    audio->WantMeter(AudioSide::kPublishing, false);
    share->Stop();
    // With publishing off, the camera keeps running only if the preview is on.
    UpdateCamera();
    std::shared_ptr<SfuMedia> oldMedia;
    {
        std::lock_guard lock(mutex);
        oldMedia = std::move(media);
    }
    // In the frame-callback case, `oldMedia` is moved into the reaper task, so the reset below
    // only releases media on the normal path.
    if (insideFrameCallback) {
        // Called from a frame callback: this thread may be one the old session or media would join.
        // They stop delivering now and are closed on the reaper once this callback has returned.
        if (oldMedia) oldMedia->Halt();
        if (old || oldMedia) {
            reaper.Post([old, oldMedia = std::move(oldMedia)]() mutable {
                oldMedia.reset();
                if (old) old->Close();
            });
        }
    }
    // The media is released outside `mutex`.
    oldMedia.reset();  // joins its threads; its callbacks take the mutex
    bool indication;
    {
        std::lock_guard lock(mutex);
        indication = volumeIndication;
    }
    // Without an SFU the meter measures the microphone for the indication again.
    if (indication) audio->WantMeter(AudioSide::kIndication, true);
    // With no session, Leave still succeeds and leaves `latest` as it was.
    if (!old) return true;
    ZLOG(logger, LOG_INFO, "Leave");
    // Inside a frame callback, Close was handed to the reaper above. The latest frames are cleared
    // so a snapshot after leaving finds none.
    if (!insideFrameCallback) old->Close();
    std::lock_guard lock(mutex);
    latest.clear();
    return true;
}

// ---- Room session events -------------------------------------------------------------------------

void StandInEngine::OnRoomJoined(const std::vector<Presence>& present) {
    // The records are built inside the task, and only afterwards are their addresses taken. This
    // way no later push_back moves them, and the pointer list stays valid for the whole callback.
    Post([this, present] {
        std::vector<ZentoRTCEngineMember> records;
        for (const auto& p : present) {
            records.push_back({p.userId, p.userName, p.clientId, p.extInfo, p.audio, p.camera, p.share});
        }
        std::vector<ZentoRTCEngineMember*> list;
        for (auto& record : records) list.push_back(&record);
        sink->OnEngineJoined(this, &list);
    });
}

void StandInEngine::OnMemberJoined(const Presence& member) {
    // A joined event is followed by one publish event per medium the member already sends, so the
    // host sees the same sequence as for a member who publishes after joining.
    PostMemberState(member, kJoined);
    if (member.audio) PostMemberState(member, kPublishAudio);
    if (member.camera) PostMemberState(member, kPublishCamera);
    if (member.share) PostMemberState(member, kPublishShare);
}

void StandInEngine::OnMemberChanged(const Presence& before, const Presence& now) {
    // A change of the dual flag only matters while that user's camera is wanted at low quality.
    // Then the subscription follows now.dual, falling back to full size when the member stops
    // sending the half-size stream.
    if (before.dual != now.dual && WantedQuality(now.userId) == StreamQuality::Low) {
        // Its half-size camera came or went: receive the stream it sends now.
        if (const auto sfu = Media()) sfu->SetLowStream(now.userId, now.dual);
    }
    if (before.audio != now.audio) PostMemberState(now, now.audio ? kPublishAudio : kUnpublishAudio);
    if (before.camera != now.camera) PostMemberState(now, now.camera ? kPublishCamera : kUnpublishCamera);
    if (before.share != now.share) PostMemberState(now, now.share ? kPublishShare : kUnpublishShare);
}

void StandInEngine::OnMemberLeft(const Presence& last) {
    {
        std::lock_guard lock(mutex);
        // Dropping the member's levels and both stored frames keeps a departed member from being
        // reported as speaker or snapshotted.
        levels.erase(last.userId);
        for (const char* source : {"camera", "share"}) latest.erase(last.userId + source);
    }
    PostMemberState(last, kLeft);
}

void StandInEngine::OnRemoved(RoomSession::Removal why) {
    // The removal is reported as a member event about the local user's own id and name.
    Presence self;
    {
        std::lock_guard lock(mutex);
        self.userId = userId;
        self.userName = userName;
    }
    switch (why) {
        case RoomSession::Removal::Kicked:
            ZLOG(logger, LOG_WARN, "Kicked out of the room");
            PostMemberState(self, kKickedOut);
            break;
        case RoomSession::Removal::LoggedInElsewhere:
            ZLOG(logger, LOG_WARN, "Logged in elsewhere");
            PostMemberState(self, kLoggedInElsewhere);
            break;
        case RoomSession::Removal::Closed:
            // Error 502 is reported when the room was closed, and 501 when the server was lost.
            PostError(502, "the room was closed");
            break;
    }
}

void StandInEngine::OnServerLost(const std::string& why) { PostError(501, why); }

void StandInEngine::OnSfu(const std::string& url, const std::string& room) {
    SfuMedia::Identity identity;
    bool camera = false, screen = false, microphone = false, suppress = false, dual = false, loopback = false;
    int kbps = 0, scene = 0;
    {
        std::lock_guard lock(mutex);
        if (media) return;  // one SFU a stay; a changed announcement takes effect on the next join
        // The settings are read in one locked step and the SFU is built outside the lock, because
        // its construction and Start may take time.
        identity = {url, room, userId, sessionToken};
        camera = publishingCamera;
        dual = dualStream;
        scene = shareSceneMode;
        screen = publishingShare;
        microphone = publishingAudio;
        loopback = loopbackRecording;
        suppress = noiseSuppression;
        kbps = bitrateKbps;
    }
    ZLOG(logger, LOG_INFO, "Media through the SFU at %s", url.c_str());
    auto fresh = std::make_shared<SfuMedia>(
        identity,
        [this](const std::string& from, VideoKind kind, int width, int height, const uint8_t* i420) {
            KeepLatest(from + SourceText(kind), width, height, i420);
            Deliver(from, SourceText(kind), width, height, i420);
        },
        [this](uint32_t code, const std::string& why) { PostError(code, why); }, logger);
    // Noise suppression and the share scene are set before Start. Media that was already published
    // before the announcement is then published through the SFU.
    fresh->SetNoiseSuppression(suppress);
    fresh->SetShareScene(scene);
    fresh->Start();
    if (microphone) fresh->PublishAudio(true, audio->SelectedDevice(AudioSide::Direction::Capture));
    if (loopback) fresh->SetLoopback(true, audio->SelectedDevice(AudioSide::Direction::Playback));
    if (camera) fresh->Publish(VideoKind::Camera, true, kbps);
    // The trailing true selects the half-size camera stream, sent only while dual stream is
    // enabled.
    if (camera && dual) fresh->Publish(VideoKind::Camera, true, kbps, true);
    if (screen) fresh->Publish(VideoKind::Share, true, kbps);
    std::set<std::pair<std::string, VideoKind>> moving;
    std::set<std::string> heard;
    {
        std::lock_guard lock(mutex);
        // Setting `media` and reading the wishes under one lock pairs with SubscribeVideo and
        // SubscribeAudio, which read `media` and update the wishes under the same lock. Each wish
        // is either copied here or finds the SFU there.
        media = fresh;
        moving = wantedVideo;
        heard = wantedAudio;
    }
    // The sound sent is measured on its way from now on: no second capture of the microphone.
    audio->WantMeter(AudioSide::kPublishing, false);
    audio->WantMeter(AudioSide::kIndication, false);
    // The announcement came after the stay began (a restarted room server has lost the retained
    // one until the service sends it again): the videos and sound asked for so far start now.
    if (!heard.empty()) {
        const auto speaker = audio->SelectedDevice(AudioSide::Direction::Playback);
        // Every member heard so far is subscribed through the currently selected playback device.
        for (const auto& id : heard) fresh->SubscribeAudio(id, true, speaker);
    }
    if (moving.empty()) return;
    ZLOG(logger, LOG_INFO, "SFU announced during the stay: %zu remote videos start", moving.size());
    // A Join or Leave holding the session exclusively may wait for this thread: then the member
    // table is not read and the full-size cameras are received.
    std::shared_lock swap(sessionLock, std::try_to_lock);
    // When the lock is not obtained, `current` is null and every camera is subscribed at full
    // size.
    const RoomSession* current = swap.owns_lock() ? session.get() : nullptr;
    for (const auto& [id, kind] : moving) {
        fresh->Subscribe(id, kind, true, kind == VideoKind::Camera && current && WantsLowStream(*current, id));
    }
}

std::shared_ptr<SfuMedia> StandInEngine::Media() const {
    // The copy keeps the SFU alive for the caller even if Leave drops `media` right after.
    std::lock_guard lock(mutex);
    return media;
}

// ---- Local media ---------------------------------------------------------------------------------

void StandInEngine::OnLocalFrame(VideoKind kind, const I420Picture& picture, uint32_t sequence) {
    bool send = false, dual = false, show = false;
    std::string self;
    {
        std::lock_guard lock(mutex);
        self = userId;
        // Sending depends on the flag of the frame's kind. Only the camera is shown as a preview.
        send = kind == VideoKind::Camera ? publishingCamera : publishingShare;
        dual = dualStream;
        show = kind == VideoKind::Camera && preview;
    }
    // The local user's own frames are stored too, so TakeSnapshot works on the local user.
    KeepLatest(self + SourceText(kind), picture.width, picture.height, picture.data.data());
    if (kind == VideoKind::Share) {
        std::lock_guard lock(mutex);
        // The time and sequence of the last share frame feed ResendStillShare. A resend passes
        // through here again and resets the time, so resends come at most once per kShareRefresh.
        lastShareFrameAt = std::chrono::steady_clock::now();
        lastShareSequence = sequence;
    }
    if (send) {
        if (const auto sfu = Media()) {
            sfu->SendFrame(kind, picture);
            // With dual stream on, each camera frame is also sent as a half-size copy on the
            // second stream.
            if (dual && kind == VideoKind::Camera) sfu->SendFrame(kind, HalfSize(picture), true);
        }
    }
    // The preview is handed over under the source name "camera-preview", separate from the sent
    // camera.
    if (show) Deliver(self, "camera-preview", picture.width, picture.height, picture.data.data());
}

void StandInEngine::Deliver(const std::string& from, const char* source, int width, int height,
                            const uint8_t* i420) {
    {
        std::lock_guard lock(mutex);
        // Both external rendering and frame delivery must be on, and a sink must be set.
        if (!externalRender || !deliverFrames || !sink) return;
    }
    ZentoRTCEngineVideoFrame frame;
    frame.width = static_cast<uint16_t>(width);
    frame.height = static_cast<uint16_t>(height);
    frame.dataLength = static_cast<uint32_t>(I420Size(width, height));
    frame.sourceType = source;
    // The frame points at the caller's buffer, which is only valid during the callback.
    frame.data = i420;
    // The thread-local flag marks only this thread, so a Leave called by the host from inside this
    // callback defers the joins that could deadlock here.
    insideFrameCallback = true;
    sink->OnEngineMemberVideoFrame(this, from, &frame);
    insideFrameCallback = false;
}

void StandInEngine::KeepLatest(const std::string& key, int width, int height, const uint8_t* i420) {
    std::lock_guard lock(mutex);
    auto& slot = latest[key];
    slot.width = width;
    slot.height = height;
    // The whole picture is copied, because the producer may reuse its buffer after the call.
    slot.data.assign(i420, i420 + I420Size(width, height));
}

void StandInEngine::UpdateCamera() {
    std::string self;
    int width, height, fps;
    bool wanted;
    {
        std::lock_guard lock(mutex);
        // The camera is wanted while either the preview or camera publishing is on. It starts with
        // the size and fps in effect at this moment.
        wanted = preview || publishingCamera;
        self = userId;
        width = cameraWidth;
        height = cameraHeight;
        fps = cameraFps;
    }
    if (wanted) {
        camera.Start(self, width, height, fps);
    } else {
        camera.Stop();
    }
}

bool StandInEngine::SetVideoSource(const VideoOption& option, bool switching) {
    ZLOG(logger, LOG_INFO, "SetVideoSource devId %u devType %u resolution %u fps %u switching %d", option.devId,
         unsigned{option.devType}, unsigned{option.resolution}, unsigned{option.fps}, switching ? 1 : 0);
    // devType 1 is the camera; 2 and 3 go to the share source; any other value is refused.
    if (option.devType == 1) {
        bool running;
        {
            std::lock_guard lock(mutex);
            // The resolution is a height. For 720, the height is 720 and the width 960; for 481,
            // the height is 480 and the width (641 & ~1) is 640. An out-of-range value keeps the
            // old size, and the call still returns true.
            if (option.resolution >= 90 && option.resolution <= 2160) {
                cameraHeight = option.resolution & ~1;
                cameraWidth = (option.resolution * 4 / 3) & ~1;
            }
            // An fps of 0 keeps the old rate; higher values are capped at 60.
            if (option.fps > 0) cameraFps = std::min<int>(option.fps, 60);
            running = camera.Running();
        }
        // A camera that is not running picks up the new size when it next starts.
        if (running) UpdateCamera();
        return true;
    }
    if (option.devType == 2 || option.devType == 3) return share->Update(option);
    return false;
}

bool StandInEngine::SetParameter(int key, const char* value) {
    const std::string text = Text(value);
    ZLOG(logger, LOG_INFO, "SetParameter %d %s", key, text.c_str());
    if (key == kProvokeErrorKey) {
        char* end = nullptr;
        const long code = std::strtol(text.c_str(), &end, 10);
        // The text is "<code> [reason]", and only codes 503 to 517 are accepted. "505 disk full"
        // posts 505 with "disk full". "505" or "505x" posts 505 with the default reason. Text with
        // no leading digits is refused.
        if (end == text.c_str() || code < 503 || code > 517) return false;
        const std::string reason = *end == ' ' ? std::string(end + 1) : "provoked for a test";
        PostError(static_cast<uint32_t>(code), reason);
        return true;
    }
    bool restart = false;
    {
        std::lock_guard lock(mutex);
        if (key == 1) {
            int width = 0, height = 0;
            char tail = 0;
            // The %c catches trailing text: "640x480p" scans three items and is refused. "641x481"
            // is accepted and rounded to 640x480.
            if (std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &tail) != 2 || width < 16 || height < 16 ||
                width > 3840 || height > 2160) {
                return false;
            }
            cameraWidth = width & ~1;
            cameraHeight = height & ~1;
        } else if (key == 2) {
            // atoi gives 0 for text that is not a number, so such text falls under the 1 to 60
            // check.
            const int fps = std::atoi(text.c_str());
            if (fps < 1 || fps > 60) return false;
            cameraFps = fps;
        } else if (key == 3) {
            const int kbps = std::atoi(text.c_str());
            if (kbps < 0) return false;
            bitrateKbps = kbps;
            // The bitrate reaches a live SFU at once and needs no camera restart.
            if (media) media->SetBitrate(kbps);
            return true;
        } else {
            return false;
        }
        // Only a new camera size or fps gets here, and the camera restarts only if it is already
        // running.
        restart = camera.Running();
    }
    if (restart) UpdateCamera();
    return true;
}

bool StandInEngine::SetShareSceneMode(int mode) {
    // Only modes 1 and 2 are accepted. The mode is stored for an SFU announced later and applied
    // to a current one.
    if (mode != 1 && mode != 2) return false;
    {
        std::lock_guard lock(mutex);
        shareSceneMode = mode;
    }
    if (const auto sfu = Media()) sfu->SetShareScene(mode);
    return true;
}

bool StandInEngine::SetDisplayView(void* view, const char* user, const char* source) {
    // Built-in rendering draws nothing here; the view is accepted so that hosts can run unchanged.
    ZLOG(logger, LOG_INFO, "SetDisplayView %p %s %s", view, Text(user).c_str(), Text(source).c_str());
    const std::string text = Text(source);
    // Only these three source names are accepted; the view pointer is only logged.
    return text == "camera" || text == "camera-preview" || text == "share";
}

bool StandInEngine::StartPreview() {
    {
        std::lock_guard lock(mutex);
        preview = true;
    }
    UpdateCamera();
    return true;
}

bool StandInEngine::StopPreview() {
    {
        std::lock_guard lock(mutex);
        preview = false;
    }
    // Stopping the preview leaves the camera running while it is published.
    UpdateCamera();
    return true;
}

bool StandInEngine::WantsLowStream(const RoomSession& room, const std::string& user) const {
    // Low quality is chosen only when it is wanted and the member advertises a half-size stream. A
    // user the room does not know gets full size.
    if (WantedQuality(user) != StreamQuality::Low) return false;
    const auto member = room.Member(user);
    return member && member->dual;  // else the member sends only the full-size one
}

StreamQuality StandInEngine::WantedQuality(const std::string& user) const {
    std::lock_guard lock(mutex);
    const auto it = streamTypes.find(user);
    // A per-user type overrides the default. Type 1 means low; any other stored type means high.
    const int type = it != streamTypes.end() ? it->second : defaultStreamType;
    return type == 1 ? StreamQuality::Low : StreamQuality::High;
}

bool StandInEngine::SetDefaultRemoteStreamType(int streamType) {
    if (streamType != 1 && streamType != 2) return false;
    std::lock_guard lock(mutex);
    // Existing subscriptions keep their quality. The new default is read when a camera is next
    // subscribed, or when a member's dual flag changes.
    defaultStreamType = streamType;
    return true;
}

int StandInEngine::EnableAINS(bool enable) {
    {
        std::lock_guard lock(mutex);
        noiseSuppression = enable;
    }
    // Always returns 0. The setting is kept for an SFU announced later.
    if (const auto sfu = Media()) sfu->SetNoiseSuppression(enable);
    return 0;
}

bool StandInEngine::EnableDualStream(bool enable) {
    bool camera;
    int kbps;
    {
        std::lock_guard lock(mutex);
        dualStream = enable;
        camera = publishingCamera;
        kbps = bitrateKbps;
    }
    // The half-size stream is published or withdrawn only while the camera is published. The
    // presence update lets receivers switch in OnMemberChanged. Returns true even outside a room.
    if (const auto sfu = Media(); sfu && camera) sfu->Publish(VideoKind::Camera, enable, kbps, true);
    std::shared_lock lock(sessionLock);
    if (session) session->UpdatePresence(&Presence::dual, enable);
    return true;
}

bool StandInEngine::SetRemoteStreamType(const char* user, int streamType) {
    const std::string id = Text(user);
    if (id.empty() || (streamType != 1 && streamType != 2)) return false;
    std::shared_lock swap(sessionLock);
    // The shared lock held from here keeps `*session` valid for WantsLowStream below.
    if (!session || !session->IsMember(id)) return false;
    {
        std::lock_guard lock(mutex);
        streamTypes[id] = streamType;
    }
    if (const auto sfu = Media()) sfu->SetLowStream(id, WantsLowStream(*session, id));
    return true;
}

bool StandInEngine::PublishAudio(bool enable) {
    std::shared_lock swap(sessionLock);
    if (!session || !session->Joined()) return false;
    const auto sfu = Media();
    // With an SFU, enabling requires a selected capture device, where an empty name means none is
    // selected.
    if (sfu && enable && audio->SelectedDevice(AudioSide::Direction::Capture).empty()) return false;
    // The local meter runs only without an SFU. Its failure refuses enabling only; disabling goes
    // ahead regardless.
    if (!audio->WantMeter(AudioSide::kPublishing, enable && !sfu) && enable) return false;
    std::string self;
    bool anyAudio;
    {
        std::lock_guard lock(mutex);
        publishingAudio = enable;
        // The audio presence stays on while either the microphone or loopback recording is
        // published.
        anyAudio = publishingAudio || loopbackRecording;
        self = userId;
    }
    if (sfu) sfu->PublishAudio(enable, audio->SelectedDevice(AudioSide::Direction::Capture));
    session->UpdatePresence(&Presence::audio, anyAudio);
    Post([this, self, enable] {
        ZentoRTCEngineAudioState state;
        state.userId = self;
        state.state = enable ? kStateOn : kStateOff;
        sink->OnEngineAudioStateChanged(this, &state);
    });
    return true;
}

bool StandInEngine::PublishVideo(bool enable, const VideoOption* option) {
    std::shared_lock swap(sessionLock);
    if (!session || !session->Joined()) return false;
    std::string self;
    {
        std::lock_guard lock(mutex);
        self = userId;
    }
    // A null option means the camera; otherwise the option describes a share.
    if (!option) {
        int kbps;
        bool dual;
        {
            std::lock_guard lock(mutex);
            publishingCamera = enable;
            kbps = bitrateKbps;
            dual = dualStream;
        }
        if (const auto sfu = Media()) {
            sfu->Publish(VideoKind::Camera, enable, kbps);
            // The half-size stream follows the camera, but only while dual stream is on.
            sfu->Publish(VideoKind::Camera, enable && dual, kbps, true);
        }
        session->UpdatePresence(&Presence::camera, enable);
        // As for the share below, the lock is released before the camera is started or stopped.
        swap.unlock();
        UpdateCamera();
        PostVideoState(self, enable ? kStateOn : kStateOff, 1);
        return true;
    }
    // The capturer's thread takes the session lock for every frame: start and stop it without.
    swap.unlock();
    if (enable) {
        if (!share->Start(*option)) return false;
    } else {
        share->Stop();
    }
    int kbps;
    {
        std::lock_guard lock(mutex);
        publishingShare = enable;
        shareHidden = false;
        kbps = bitrateKbps;
    }
    if (const auto sfu = Media()) sfu->Publish(VideoKind::Share, enable, kbps);
    // The lock is taken again, and the session checked again, since a Leave may have run while it
    // was released.
    swap.lock();
    if (session) session->UpdatePresence(&Presence::share, enable);
    swap.unlock();
    PostVideoState(self, enable ? kStateOn : kStateOff, 2);
    return true;
}

bool StandInEngine::SubscribeAudio(bool enable, const char* user) {
    std::shared_lock swap(sessionLock);
    ZLOG(logger, LOG_INFO, "SubscribeAudio %d %s", enable ? 1 : 0, Text(user).c_str());
    // Sound arrives only through an SFU; without one the wish is kept until one is announced.
    const bool ok = session && (!enable || session->IsMember(Text(user)));
    std::shared_ptr<SfuMedia> sfu;
    {
        // As for video: an SFU announced later takes over the members heard so far.
        std::lock_guard lock(mutex);
        sfu = media;
        if (ok && enable) {
            wantedAudio.insert(Text(user));
        } else if (!enable) {
            wantedAudio.erase(Text(user));
        }
    }
    if (ok && sfu) sfu->SubscribeAudio(Text(user), enable, audio->SelectedDevice(AudioSide::Direction::Playback));
    return ok;
}

bool StandInEngine::SubscribeVideo(bool enable, const char* user, const char* source) {
    const std::string id = Text(user);
    const auto kind = KindOfSource(Text(source));
    ZLOG(logger, LOG_INFO, "SubscribeVideo %d %s %s", enable ? 1 : 0, id.c_str(), Text(source).c_str());
    if (!kind || id.empty()) return false;
    std::shared_lock swap(sessionLock);
    if (!session) return false;
    std::shared_ptr<SfuMedia> sfu;
    {
        // Read together with the record of what is wanted, so an SFU announced meanwhile either
        // sees this stream in the record or is seen here.
        std::lock_guard lock(mutex);
        sfu = media;
        if (enable) {
            wantedVideo.emplace(id, *kind);
        } else {
            wantedVideo.erase({id, *kind});
        }
    }
    // Without an SFU the wish is kept until one is announced.
    const bool ok = !enable || (session->Joined() && session->IsMember(id));
    if (ok && sfu) sfu->Subscribe(id, *kind, enable, *kind == VideoKind::Camera && WantsLowStream(*session, id));
    if (enable && !ok) {
        std::lock_guard lock(mutex);
        wantedVideo.erase({id, *kind});
    }
    if (ok && !enable) {
        std::lock_guard lock(mutex);
        // After an unsubscribe, the stored frame is dropped, so a snapshot of it reports that no
        // frame exists.
        latest.erase(id + SourceText(*kind));
    }
    return ok;
}

bool StandInEngine::EnableExternalRender(bool enable, bool deliver) {
    std::lock_guard lock(mutex);
    // Deliver hands frames to the host only when both flags are set.
    externalRender = enable;
    deliverFrames = deliver;
    return true;
}

bool StandInEngine::EnableLoopbackRecording(bool enable) {
    std::shared_lock swap(sessionLock);
    if (!session || !session->Joined()) return false;
    bool anyAudio;
    {
        std::lock_guard lock(mutex);
        loopbackRecording = enable;
        anyAudio = publishingAudio || loopbackRecording;
    }
    if (const auto sfu = Media()) sfu->SetLoopback(enable, audio->SelectedDevice(AudioSide::Direction::Playback));
    // Audio presence reflects the microphone or loopback recording, whichever is on.
    session->UpdatePresence(&Presence::audio, anyAudio);
    return true;
}

bool StandInEngine::RestartLoopbackRecording(int role) {
    // The role is only logged. The result tells whether loopback recording is on.
    ZLOG(logger, LOG_INFO, "RestartLoopbackRecording role %d", role);
    bool on;
    {
        std::lock_guard lock(mutex);
        on = loopbackRecording;
    }
    // Records the speaker selected now.
    if (const auto sfu = Media(); sfu && on) sfu->SetLoopback(true, audio->SelectedDevice(AudioSide::Direction::Playback));
    return on;
}

bool StandInEngine::EnableVolumeIndication(bool enable, int intervalMs) {
    // The local meter is wanted only without an SFU; a failure refuses enabling only.
    if (!audio->WantMeter(AudioSide::kIndication, enable && !Media()) && enable) return false;
    std::lock_guard lock(mutex);
    volumeIndication = enable;
    // No interval: once a second.
    volumeIntervalMs = intervalMs <= 0 ? 1000 : std::max(100, intervalMs);
    return true;
}

bool StandInEngine::TakeSnapshot(const char* user, const char* source, const char* filePath) {
    const std::string id = Text(user);
    const std::string sourceText = Text(source);
    const std::string path = Text(filePath);
    ZLOG(logger, LOG_INFO, "TakeSnapshot %s %s %s", id.c_str(), sourceText.c_str(), path.c_str());
    // Arguments are checked here. The file is written on the events queue, and the outcome arrives
    // through OnEngineSnapshotTaken, so true only means the request was queued.
    if (id.empty() || !KindOfSource(sourceText) || ImageFormatOf(path) == ImageFormat::None) return false;
    Post([this, id, sourceText, path] {
        LatestFrame frame;
        {
            std::lock_guard lock(mutex);
            const auto it = latest.find(id + sourceText);
            // The frame is copied under the lock and written without it, so producers are not held
            // up by file I/O.
            if (it != latest.end()) frame = it->second;
        }
        int error = 0;
        if (frame.data.empty()) {
            error = 1;  // no frame of that user and source yet
        } else if (!WriteImage(path, frame.data.data(), frame.width, frame.height)) {
            error = 2;  // the file could not be written
        }
        // Error 1 means no stored frame and error 2 a write failure. In either case the reported
        // size is 0x0.
        if (error) frame.width = frame.height = 0;
        sink->OnEngineSnapshotTaken(this, id, sourceText, path, frame.width, frame.height, error);
    });
    return true;
}

// ---- Devices ------------------------------------------------------------------------------------

bool StandInEngine::EnumAudioCaptureDevices(std::vector<ZentoRTCEngineAudioDevice>* devices) {
    return devices && audio->ListDevices(AudioSide::Direction::Capture, *devices);
}

bool StandInEngine::EnumAudioPlaybackDevices(std::vector<ZentoRTCEngineAudioDevice>* devices) {
    return devices && audio->ListDevices(AudioSide::Direction::Playback, *devices);
}

bool StandInEngine::SelectAudioCaptureDevice(int deviceId, bool switching) {
    ZLOG(logger, LOG_INFO, "SelectAudioCaptureDevice %d switching %d", deviceId, switching ? 1 : 0);
    if (!audio->Select(AudioSide::Direction::Capture, deviceId)) return false;
    if (const auto sfu = Media()) sfu->SetMicrophoneDevice(audio->SelectedDevice(AudioSide::Direction::Capture));
    return true;
}

bool StandInEngine::SelectAudioPlaybackDevice(int deviceId, bool switching) {
    ZLOG(logger, LOG_INFO, "SelectAudioPlaybackDevice %d switching %d", deviceId, switching ? 1 : 0);
    if (!audio->Select(AudioSide::Direction::Playback, deviceId)) return false;
    if (const auto sfu = Media()) sfu->SetSpeaker(audio->SelectedDevice(AudioSide::Direction::Playback));
    return true;
}

int StandInEngine::GetAudioCaptureVolume(uint32_t* volume) {
    return audio->GetVolume(AudioSide::Direction::Capture, volume);
}

int StandInEngine::SetAudioCaptureVolume(uint32_t volume) {
    return audio->SetVolume(AudioSide::Direction::Capture, volume);
}

int StandInEngine::GetAudioPlaybackVolume(uint32_t* volume) {
    return audio->GetVolume(AudioSide::Direction::Playback, volume);
}

int StandInEngine::SetAudioPlaybackVolume(uint32_t volume) {
    return audio->SetVolume(AudioSide::Direction::Playback, volume);
}

int StandInEngine::StartSpeakerTest(const char* wavPath) { return audio->StartSpeakerTest(Text(wavPath)); }

int StandInEngine::StopSpeakerTest() { return audio->StopSpeakerTest(); }

int StandInEngine::StartLoopbackTest(uint32_t intervalMs) {
    const int result = audio->StartLoopbackTest();
    if (result == 0) {
        std::lock_guard lock(mutex);
        loopbackTest = true;
        // The interval is clamped to 100 to 10000 ms, so 50 becomes 100. While the test runs, Tick
        // reports volumes on this interval and uses the meter's own level.
        loopbackTestIntervalMs = int(std::clamp<uint32_t>(intervalMs, 100, 10000));
    }
    return result;
}

int StandInEngine::StopLoopbackTest() {
    const int result = audio->StopLoopbackTest();
    std::lock_guard lock(mutex);
    // The flag is cleared even when stopping the audio test fails.
    loopbackTest = false;
    return result;
}

bool StandInEngine::EnumCameras(std::vector<ZentoRTCEngineCameraDevice>* devices) {
    if (!devices) return false;
    std::vector<std::string> nodes;
    // If /dev cannot be read, the list holds only the synthetic camera.
    if (DIR* dir = opendir("/dev")) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "video", 5) == 0) nodes.push_back(std::string("/dev/") + entry->d_name);
        }
        closedir(dir);
    }
    // Sorting is by text, so /dev/video10 comes before /dev/video2. New ids continue after the
    // entries the vector already holds.
    std::sort(nodes.begin(), nodes.end());
    // The synthetic pattern is what every device gives: the stand-in does not read V4L2 devices.
    int id = int(devices->size());
    devices->push_back({id++, "synthetic", "Test pattern camera"});
    for (const auto& node : nodes) devices->push_back({id++, node, node});
    return true;
}

bool StandInEngine::EnumScreensAndWindows(std::vector<ZentoRTCEngineScreenSource>* sources) {
    return sources && ShareSource::List(*sources);
}

// ---- Ticker --------------------------------------------------------------------------------------

void StandInEngine::ResendStillShare(std::chrono::steady_clock::time_point now) {
    // Capture gives frames only when the picture changes; members who subscribe later still get one.
    I420Picture picture;
    uint32_t sequence;
    {
        std::lock_guard lock(mutex);
        // A resend happens only while sharing, and only after a second without a new share frame.
        if (!publishingShare || now - lastShareFrameAt < kShareRefresh) return;
        const auto it = latest.find(userId + "share");
        if (it == latest.end() || it->second.data.empty()) return;
        picture.width = it->second.width;
        picture.height = it->second.height;
        // The pixels are copied out under the lock, because OnLocalFrame takes `mutex` itself.
        picture.data = it->second.data;
        sequence = lastShareSequence;
    }
    OnLocalFrame(VideoKind::Share, picture, sequence);
}

void StandInEngine::ReportHiddenShare(std::chrono::steady_clock::time_point now) {
    std::string self;
    {
        std::lock_guard lock(mutex);
        if (!publishingShare || now - lastWindowCheck < kShareRefresh) return;
        // The window check is throttled to once per kShareRefresh.
        lastWindowCheck = now;
        self = userId;
    }
    // WindowHidden is queried outside the lock. Afterwards, sharing is checked again, since it may
    // have stopped meanwhile, and only a change is reported.
    const bool hidden = share->WindowHidden();
    {
        std::lock_guard lock(mutex);
        if (!publishingShare || hidden == shareHidden) return;
        shareHidden = hidden;
    }
    ZLOG(logger, hidden ? LOG_WARN : LOG_INFO, "Shared window %s", hidden ? "hidden" : "visible again");
    // The share stream stalls while nothing can be seen: video state 4 with error 1, 1 when it is back.
    Post([this, self, hidden] {
        ZentoRTCEngineVideoState state;
        state.userId = self;
        state.state = hidden ? kStateOff : kStateOn;
        state.sourceKind = 2;
        state.errorCode = hidden ? 1 : 0;
        sink->OnEngineVideoStateChanged(this, &state);
    });
}

void StandInEngine::RunTicker() {
    pthread_setname_np(pthread_self(), "rtc-ticker");
    std::unique_lock lock(tickerMutex);
    // wait_for returns true once tickerStopping is set, which ends the loop; a timeout returns
    // false and runs a tick. The lock is released during Tick so the destructor can set the flag.
    while (!tickerWake.wait_for(lock, kTick, [&] { return tickerStopping; })) {
        lock.unlock();
        Tick(std::chrono::steady_clock::now());
        lock.lock();
    }
}

void StandInEngine::Tick(std::chrono::steady_clock::time_point now) {
    const auto sfu = Media();
    std::optional<SfuMedia::Levels> measured;
    if (sfu) measured = sfu->TakeLevels();
    // The local meter's level is the default. Through an SFU it is replaced by the measured sent
    // level, except during the loopback test.
    int ownLevel = audio->Level();
    std::string self, speaker;
    int speakerLevel = 0;
    // lastStats and lastVolumes are written only at construction and on this thread, so they are
    // read here without `mutex`.
    bool indicate, statsDue = now - lastStats >= kStatsPeriod, volumesDue;
    std::vector<ZentoRTCEngineVolume> volumes;
    {
        std::lock_guard lock(mutex);
        self = userId;
        // Through an SFU: the level of the sound sent (the meter runs only for the loopback test)
        // and of each member's sound as it arrives. Without one, only the local meter's own level.
        if (measured) {
            if (!loopbackTest) ownLevel = measured->sent;
            for (const auto& [id, level] : measured->heard) levels[id] = {level, now};
        }
        indicate = volumeIndication || loopbackTest;
        // When both volume indication and the loopback test are on, the indication's interval is
        // used.
        const int interval = volumeIndication ? volumeIntervalMs : loopbackTestIntervalMs;
        volumesDue = indicate && now - lastVolumes >= std::chrono::milliseconds(interval);
        // Levels older than a second are erased. The loudest fresh level names the speaker: with
        // levels of 20 and 30, the one at 30 wins. If the top level is below 16, no speaker is
        // chosen.
        for (auto it = levels.begin(); it != levels.end();) {
            if (now - it->second.at > kLevelFreshFor) {
                it = levels.erase(it);
                continue;
            }
            if (it->second.level > speakerLevel) {
                speaker = it->first;
                speakerLevel = it->second.level;
            }
            if (volumesDue) volumes.push_back({it->first, it->second.level});
            ++it;
        }
        if (speakerLevel < kSpeakingLevel) speaker.clear();
        // A speaker is reported only when it differs from the last one reported. A quiet spell
        // does not reset activeSpeaker, so the same member speaking again is not reported again.
        if (speaker == activeSpeaker) speaker.clear();
        else if (!speaker.empty()) activeSpeaker = speaker;
    }
    ResendStillShare(now);
    ReportHiddenShare(now);
    // The shared lock is held to the end, so the session used for stats stays valid.
    std::shared_lock swap(sessionLock);
    const bool inRoom = session && session->Joined();
    if (!speaker.empty() && inRoom) {
        Post([this, speaker, speakerLevel] { sink->OnEngineActiveSpeaker(this, speaker, speakerLevel); });
    }
    if (volumesDue) {
        lastVolumes = now;
        // The local user's own level is put first in the volume list.
        volumes.insert(volumes.begin(), ZentoRTCEngineVolume{self, ownLevel});
        Post([this, volumes]() mutable { sink->OnEngineAudioVolumeIndication(this, &volumes); });
    }
    if (statsDue) {
        // The span measures the time actually elapsed, not the nominal period. The stamp advances
        // even outside a room.
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastStats);
        lastStats = now;
        if (!inRoom) return;
        // The session's round trip is used unless the SFU reports one that is zero or more.
        int roundTripMs = session->RoundTripMs();
        session->SendPing();
        ZentoRTCEngineStats stats;
        if (sfu) {
            // Media goes through the SFU: its connections' own figures.
            const auto media = sfu->TakeCounters();
            stats.txBitrate = Kbps(media.bytesSent, span);
            stats.rxBitrate = Kbps(media.bytesReceived, span);
            stats.txPacketLossRate = Percent(media.packetsLostSending, media.packetsSent);
            // Loss received is lost over expected: with 990 received and 10 lost, (1000 + 500) /
            // 1000 gives 1 %.
            stats.rxPacketLossRate = Percent(media.packetsLost, media.packetsReceived + media.packetsLost);
            if (media.roundTripMs >= 0) roundTripMs = media.roundTripMs;
        }
        // A negative round trip reports as 0, and the value is capped to fit uint16_t.
        stats.netDelay = uint16_t(std::clamp(roundTripMs, 0, 65535));
        Post([this, stats]() mutable { sink->OnEngineRtcStats(this, &stats); });
    }
}

}  // namespace Zento::RTCStandIn
