/*
 * Implements the conference engine API for tests. Each method appends its name and arguments to a
 * call log and answers from a process-wide JSON script, which can also inject exceptions, device
 * lists, room state and the Init result. Dispatch turns a JSON event into a sink callback, and
 * Raise, Pour, BenchStart and DeliverFrame each drive it from a different thread arrangement.
 * StopWorkers, called by UnInit and the destructor, joins every worker and waits for detached
 * benchmark threads. CreateConfEngine and DestroyConfEngine build and delete these engines, and
 * LiveEngines counts those still alive.
 */
#include "node_binding/tests/fake/FakeEngine.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

using nlohmann::json;
using Zento::ConferenceEngine::ConfRoom;

namespace fake {

namespace {

// Guards script, which the test thread replaces while engine threads and worker threads read it.
std::mutex scriptMutex;
// Keys read: throws, results, initResult, microphones, speakers, cameras, screens, volume, room
// and attendees.
json script = json::object();
// Rises in the constructor and falls in the destructor, so tests can check that every engine
// created was destroyed.
std::atomic<int> liveEngines{0};

// Returns a copy, so callers read it without holding the lock while SetScript may replace it.
json Script() {
    std::lock_guard lock(scriptMutex);
    return script;
}

// A null pointer is recorded as JSON null rather than as a string, so the call log tells the two
// apart.
json Text(const char* text) { return text ? json(text) : json(nullptr); }

// The recorded keys mirror VideoOption's fields, with excludeWindowList stored as "exclude".
json Option(const Zento::ConferenceEngine::VideoOption& option) {
    return {{"devId", option.devId},         {"devType", option.devType}, {"resolution", option.resolution},
            {"fps", option.fps},             {"bitrate", option.bitrate}, {"exclude", option.excludeWindowList}};
}

// A value that is not a string copies nothing; at most N-1 bytes are copied, so with N = 8,
// "abcdefghij" becomes "abcdefg".
template <size_t N>
void CopyField(char (&field)[N], const json& value) {
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    std::strncpy(field, text.c_str(), N - 1);
}

// Byte i is (seed + i) % 251; with seed 7 the bytes run 7, 8, 9 and wrap to 0 at i = 244, giving a
// pattern tests can check.
void FillPixels(uint8_t* data, size_t length, int seed) {
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>((seed + i) % 251);
    }
}

// Entries without a "type" get defaultType; a missing key yields an empty list.
std::vector<Zento::ConferenceEngine::AudioDeviceInfo> ScriptedAudioDevices(const char* key, int defaultType) {
    std::vector<Zento::ConferenceEngine::AudioDeviceInfo> devices;
    for (const auto& entry : Script().value(key, json::array())) {
        Zento::ConferenceEngine::AudioDeviceInfo device;
        device.id = entry.value("id", 0);
        CopyField(device.guid, entry.value("guid", json()));
        CopyField(device.name, entry.value("name", json()));
        device.isSystemDefault = entry.value("isSystemDefault", false);
        device.type = entry.value("type", defaultType);
        devices.push_back(device);
    }
    return devices;
}

}  // namespace

// Replaces the whole script at once; each engine sees the new one at its next read.
void SetScript(const json& next) {
    std::lock_guard lock(scriptMutex);
    script = next;
}

int LiveEngines() { return liveEngines.load(); }

FakeEngine::FakeEngine(ZentoConferenceEngineEvent* sink) : sink(sink) { ++liveEngines; }

// Workers are stopped before the count drops, so LiveEngines reaches zero only once no worker can
// still call the sink.
FakeEngine::~FakeEngine() {
    StopWorkers();
    --liveEngines;
}

// The entry is logged before the throws check, so a call that throws still appears; for example
// EnablePublish(true, false) logs ["EnablePublish", true, false] and returns
// results.EnablePublish, or 0 when unscripted.
template <typename... Args>
int FakeEngine::Record(const char* name, Args&&... args) {
    json call = json::array({name, json(std::forward<Args>(args))...});
    {
        std::lock_guard lock(callsMutex);
        calls.push_back(std::move(call));
    }
    const json script = Script();
    // {"throws": {"JoinRoom": "text"}}: the call fails with a C++ exception, as a broken engine might.
    const json throws = script.value("throws", json::object());
    if (throws.contains(name)) {
        throw std::runtime_error(throws[name].get<std::string>());
    }
    const json results = script.value("results", json::object());
    return results.value(name, 0);
}

// Hands back everything logged so far and starts an empty log, so each test sees only the calls
// made since its last drain.
json FakeEngine::DrainCalls() {
    std::lock_guard lock(callsMutex);
    json drained = std::move(calls);
    calls = json::array();
    return drained;
}

// stopping is set first so the Pour and BenchStart loops end; the list is swapped out under the
// lock and joined outside it, then the wait covers detached per-event threads counted in
// outstanding.
void FakeEngine::StopWorkers() {
    stopping = true;
    std::vector<std::thread> joining;
    {
        std::lock_guard lock(workersMutex);
        joining.swap(workers);
    }
    for (auto& worker : joining) {
        worker.join();
    }
    std::unique_lock lock(outstandingMutex);
    outstandingDone.wait(lock, [this] { return outstanding == 0; });
}

// An event has the form {"event": name, "room": [two strings], "args": [...]}. A missing room
// becomes two empty strings, unknown names are ignored and nothing happens without a sink.
void FakeEngine::Dispatch(const json& event) {
    if (!sink) {
        return;
    }
    const std::string name = event.value("event", "");
    const json room = event.value("room", json::array({"", ""}));
    const ConfRoom confRoom{room.at(0).get<std::string>(), room.at(1).get<std::string>()};
    const json args = event.value("args", json::array());
    // A null argument becomes an empty std::string.
    auto s = [&](size_t i) { return args.at(i).is_null() ? std::string() : args.at(i).get<std::string>(); };
    // A null argument becomes a null pointer; otherwise the text is kept in a caller-provided
    // string that lives until Dispatch returns, so the pointer stays valid during the callback.
    auto cs = [&](size_t i, std::string& keep) -> const char* {
        if (args.at(i).is_null()) {
            return nullptr;
        }
        keep = args.at(i).get<std::string>();
        return keep.c_str();
    };
    auto n = [&](size_t i) { return args.at(i).get<int>(); };
    // Separate buffers let OnCustomMessage pass three string pointers that do not overwrite each
    // other.
    std::string a, b, c;
    if (name == "OnRtcStats") {
        ZentoConferenceEngineRTCStats stats;
        // Each stat is narrowed to uint16_t, so 70000 arrives as 4464.
        stats.m_nTxBitrate = static_cast<uint16_t>(n(0));
        stats.m_nRxBitrate = static_cast<uint16_t>(n(1));
        stats.m_nTxPacketLossRate = static_cast<uint16_t>(n(2));
        stats.m_nRxPacketLossRate = static_cast<uint16_t>(n(3));
        stats.m_nNetDelay = static_cast<uint16_t>(n(4));
        sink->OnRtcStats(confRoom, &stats);
    } else if (name == "OnAudioStateChanged") {
        sink->OnAudioStateChanged(confRoom, cs(0, a), n(1));
    } else if (name == "OnVideoStateChanged") {
        sink->OnVideoStateChanged(confRoom, cs(0, a), n(1), n(2), n(3));
    } else if (name == "OnActiveSpeaker") {
        sink->OnActiveSpeaker(confRoom, cs(0, a), n(1));
    } else if (name == "OnRoomMemberStateChange") {
        sink->OnRoomMemberStateChange(confRoom, cs(0, a), n(1));
    } else if (name == "OnRoomStateChange") {
        sink->OnRoomStateChange(confRoom, n(0));
    } else if (name == "OnRoomMemberVideoFrame") {
        // args: user, width, height, source type, pixel seed
        Frame frame(static_cast<uint16_t>(n(1)), static_cast<uint16_t>(n(2)),
                    static_cast<Zento::ConferenceEngine::VideoSourceType>(n(3)));
        // Sizes follow width * height * 3 / 2, so 64x48 gives 4608 bytes; a zero size still
        // allocates one byte so data is never null.
        const size_t length = static_cast<size_t>(frame.width) * frame.height * 3 / 2;
        frame.data = new uint8_t[length ? length : 1];
        FillPixels(frame.data, length, n(4));
        sink->OnRoomMemberVideoFrame(confRoom, cs(0, a), &frame);
    } else if (name == "OnRoomError") {
        sink->OnRoomError(confRoom, n(0), cs(1, a));
    } else if (name == "OnCustomMessage") {
        sink->OnCustomMessage(confRoom, cs(0, a), cs(1, b), cs(2, c));
    } else if (name == "OnAudioDeviceStateChange") {
        sink->OnAudioDeviceStateChange(n(0), n(1));
    } else if (name == "OnAudioDefaultDeviceChanged") {
        sink->OnAudioDefaultDeviceChanged(n(0));
    } else if (name == "OnVideoDeviceStateChange") {
        sink->OnVideoDeviceStateChange(n(0));
    } else if (name == "OnNetworkQuality") {
        sink->OnNetworkQuality(confRoom, cs(0, a), n(1), n(2));
    } else if (name == "OnSnapshotTaken") {
        sink->OnSnapshotTaken(confRoom, cs(0, a), n(1), cs(2, b), n(3), n(4), n(5));
    } else if (name == "OnAudioVolumeIndication") {
        std::vector<AudioVolumeInfo> volumes;
        // args[0] is a list of [user, volume] pairs.
        for (const auto& entry : args.at(0)) {
            volumes.push_back({entry.at(0).get<std::string>(), entry.at(1).get<int>()});
        }
        sink->OnAudioVolumeIndication(confRoom, &volumes);
    } else if (name == "OnDataMessageReceived") {
        // Unlike the cases above, a null argument arrives as an empty string, not a null pointer.
        sink->OnDataMessageReceived(confRoom, s(0).c_str());
    }
}

// The callback runs on a thread other than the caller's, but the join means it has finished when
// Raise returns.
void FakeEngine::Raise(const json& event) {
    std::thread thread([this, event] { Dispatch(event); });
    thread.join();
}

// Worker t sends as user "pour<t>" with frame source type t % 3 and loops until StopWorkers sets
// stopping; a member-state change is added when i is 0, 50, 100 and so on.
void FakeEngine::Pour(int threads) {
    std::lock_guard lock(workersMutex);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            const std::string user = "pour" + std::to_string(t);
            for (int i = 0; !stopping; ++i) {
                Dispatch({{"event", "OnActiveSpeaker"}, {"room", {"r", "me"}}, {"args", {user, i}}});
                Dispatch({{"event", "OnAudioVolumeIndication"}, {"room", {"r", ""}},
                          {"args", json::array({json::array({json::array({user, i})})})}});
                Dispatch({{"event", "OnRoomMemberVideoFrame"}, {"room", {"r", "me"}}, {"args", {user, 64, 48, t % 3, i}}});
                if (i % 50 == 0) {
                    Dispatch({{"event", "OnRoomMemberStateChange"}, {"room", {"r", "me"}}, {"args", {user, 2}}});
                }
            }
        });
    }
}

// With threadPerEvent false, the worker calls the sink itself; otherwise each event gets a
// detached thread, counted in outstanding before the thread starts so StopWorkers cannot see zero
// too early.
void FakeEngine::BenchStart(bool threadPerEvent, int count) {
    std::lock_guard lock(workersMutex);
    workers.emplace_back([this, threadPerEvent, count] {
        const ConfRoom room{"bench-room", "bench-user"};
        for (int i = 0; i < count && !stopping; ++i) {
            if (!threadPerEvent) {
                sink->OnActiveSpeaker(room, "speaker", i);
                continue;
            }
            {
                std::lock_guard guard(outstandingMutex);
                ++outstanding;
            }
            std::thread([this, room, i] {
                sink->OnActiveSpeaker(room, "speaker", i);
                std::lock_guard guard(outstandingMutex);
                if (--outstanding == 0) {
                    outstandingDone.notify_all();
                }
            }).detach();
        }
    });
}

// The frame and its seed-7 pixels are reused while width and height stay the same, and only the
// source type is updated; the sink is called on the caller's thread.
void FakeEngine::DeliverFrame(const std::string& userId, int width, int height, int sourceType) {
    if (!benchFrame || benchFrame->width != width || benchFrame->height != height) {
        benchFrame = std::make_unique<Frame>(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                             static_cast<Zento::ConferenceEngine::VideoSourceType>(sourceType));
        const size_t length = static_cast<size_t>(width) * height * 3 / 2;
        benchFrame->data = new uint8_t[length];
        FillPixels(benchFrame->data, length, 7);
    }
    benchFrame->sourceType = static_cast<Zento::ConferenceEngine::VideoSourceType>(sourceType);
    sink->OnRoomMemberVideoFrame(ConfRoom{"bench-room", "bench-user"}, userId.c_str(), benchFrame.get());
}

// true only when the scripted result is 0.
bool FakeEngine::SetLogFilePath(const char* path) { return Record("SetLogFilePath", Text(path)) == 0; }
int FakeEngine::SetRootHost(const char* rootHost) { return Record("SetRootHost", Text(rootHost)); }

// initResult is read at call time, and the callback runs on a worker thread that StopWorkers
// joins.
void FakeEngine::Init(const char* userId, const char* userName, const char* password,
                      std::function<void(int)> onResult) {
    Record("Init", Text(userId), Text(userName), Text(password));
    const int result = Script().value("initResult", 0);
    // The result arrives on an engine thread, as it does after a real sign-in.
    std::lock_guard lock(workersMutex);
    workers.emplace_back([onResult = std::move(onResult), result] { onResult(result); });
}

// Workers are joined before the call is recorded, so a pending Init callback has finished before
// UnInit returns.
int FakeEngine::UnInit() {
    StopWorkers();
    return Record("UnInit");
}

int FakeEngine::SetUserExtendedInfo(const char* extInfo) { return Record("SetUserExtendedInfo", Text(extInfo)); }
int FakeEngine::EnablePublish(bool audio, bool video) { return Record("EnablePublish", audio, video); }
int FakeEngine::EnableSubscribe(bool audio, bool video) { return Record("EnableSubscribe", audio, video); }
int FakeEngine::EnableExternalRender(bool enable) { return Record("EnableExternalRender", enable); }

// The list is replaced with the scripted microphones, whereas EnumCameraDevice and
// EnumScreenAndWindow append to what the caller passes.
int FakeEngine::EnumAudioCaptureDevice(std::vector<AudioDeviceInfo>* devices) {
    *devices = ScriptedAudioDevices("microphones", Zento::ConferenceEngine::AUDIO_DEVICE_CAPTURE);
    return Record("EnumAudioCaptureDevice");
}

int FakeEngine::EnumSpeakerDevice(std::vector<AudioDeviceInfo>* devices) {
    *devices = ScriptedAudioDevices("speakers", Zento::ConferenceEngine::AUDIO_DEVICE_PLAYBACK);
    return Record("EnumSpeakerDevice");
}

int FakeEngine::EnumCameraDevice(std::vector<CameraDeviceInfo>* devices) {
    for (const auto& entry : Script().value("cameras", json::array())) {
        CameraDeviceInfo device;
        device.id = entry.value("id", 0);
        CopyField(device.guid, entry.value("guid", json()));
        CopyField(device.name, entry.value("name", json()));
        devices->push_back(device);
    }
    return Record("EnumCameraDevice");
}

// Any non-empty thumbnail is reported as 2x1 whatever its byte count, in a malloc'd copy.
int FakeEngine::EnumScreenAndWindow(std::vector<ScreenShareDeviceInfo>* devices) {
    for (const auto& entry : Script().value("screens", json::array())) {
        ScreenShareDeviceInfo device;
        device.id = entry.value("id", 0u);
        device.type = entry.value("type", 1);
        CopyField(device.name, entry.value("name", json()));
        const auto thumbnail = entry.value("thumbnail", std::vector<uint8_t>());
        if (!thumbnail.empty()) {
            device.thumbnailWidth = 2;
            device.thumbnailHeight = 1;
            device.thumbnailData = static_cast<uint8_t*>(std::malloc(thumbnail.size()));
            std::memcpy(device.thumbnailData, thumbnail.data(), thumbnail.size());
            device.thumbnailDataLength = static_cast<uint32_t>(thumbnail.size());
        }
        devices->push_back(device);
    }
    return Record("EnumScreenAndWindow");
}

// Recorded as a bit set: audio 1, video 2, share 4, so audio with share is logged as 5.
int FakeEngine::SetReconnectResumedMediaType(ResumedMediaType* type) {
    return Record("SetReconnectResumedMediaType", (type->audio ? 1 : 0) | (type->video ? 2 : 0) | (type->videoShare ? 4 : 0));
}
int FakeEngine::SetAudioCaptureDevice(int deviceId) { return Record("SetAudioCaptureDevice", deviceId); }
int FakeEngine::SetSpeakerDevice(int deviceId) { return Record("SetSpeakerDevice", deviceId); }
// Both volume getters read the same "volume" key.
int FakeEngine::GetAudioCaptureDeviceVolume(uint32_t* volume) {
    *volume = Script().value("volume", 0u);
    return Record("GetAudioCaptureDeviceVolume");
}
int FakeEngine::SetAudioCaptureDeviceVolume(uint32_t volume) { return Record("SetAudioCaptureDeviceVolume", volume); }
int FakeEngine::GetSpeakerDeviceVolume(uint32_t* volume) {
    *volume = Script().value("volume", 0u);
    return Record("GetSpeakerDeviceVolume");
}
int FakeEngine::SetSpeakerDeviceVolume(uint32_t volume) { return Record("SetSpeakerDeviceVolume", volume); }
int FakeEngine::StartSpeakerDeviceTest(const char* wavPath) { return Record("StartSpeakerDeviceTest", Text(wavPath)); }
int FakeEngine::StopSpeakerDeviceTest() { return Record("StopSpeakerDeviceTest"); }
int FakeEngine::StartAudioDeviceLoopbackTest(uint32_t interval) { return Record("StartAudioDeviceLoopbackTest", interval); }
int FakeEngine::StopAudioDeviceLoopbackTest() { return Record("StopAudioDeviceLoopbackTest"); }
int FakeEngine::SetVideoQuality(int quality) { return Record("SetVideoQuality", quality); }
int FakeEngine::SetCameraDevice(const VideoOption& option) { return Record("SetCameraDevice", Option(option)); }
// Only the display's userId is recorded.
int FakeEngine::SetVideoDisPlay(const VideoDisplay& display) { return Record("SetVideoDisPlay", display.userId); }
int FakeEngine::StartPreview() { return Record("StartPreview"); }
int FakeEngine::StopPreview() { return Record("StopPreview"); }
int FakeEngine::SetRemoteDefaultVideoStreamType(int type) { return Record("SetRemoteDefaultVideoStreamType", type); }
int FakeEngine::EnableDualStreamMode(bool enable) { return Record("EnableDualStreamMode", enable); }
int FakeEngine::SetRemoteVideoStreamType(const char* userId, int type) {
    return Record("SetRemoteVideoStreamType", Text(userId), type);
}
int FakeEngine::EnableAINSMode(bool enable) { return Record("EnableAINSMode", enable); }
int FakeEngine::JoinRoom(const char* roomId) { return Record("JoinRoom", Text(roomId)); }
int FakeEngine::LeaveRoom() { return Record("LeaveRoom"); }
int FakeEngine::SetScreenShareSceneMode(int mode) { return Record("SetScreenShareSceneMode", mode); }
int FakeEngine::UpdateScreenShareSrcInfo(const VideoOption& option) {
    return Record("UpdateScreenShareSrcInfo", Option(option));
}
int FakeEngine::StartScreenShare(const VideoOption& option) { return Record("StartScreenShare", Option(option)); }
int FakeEngine::StopScreenShare() { return Record("StopScreenShare"); }
int FakeEngine::EnablePublishAudioStream(bool enable) { return Record("EnablePublishAudioStream", enable); }
int FakeEngine::EnablePublishVideoStream(bool enable) { return Record("EnablePublishVideoStream", enable); }
int FakeEngine::EnableSubscribeAudioStream(bool enable, const char* userId) {
    return Record("EnableSubscribeAudioStream", enable, Text(userId));
}
int FakeEngine::EnableSubscribeVideoStream(bool enable, const char* userId, bool camera) {
    return Record("EnableSubscribeVideoStream", enable, Text(userId), camera);
}
int FakeEngine::EnableLoopbackRecording(bool enable) { return Record("EnableLoopbackRecording", enable); }
int FakeEngine::EnableAudioVolumeIndication(bool enable, int cycleMs) {
    return Record("EnableAudioVolumeIndication", enable, cycleMs);
}
int FakeEngine::TakeSnapshot(const char* userId, int sourceType, const char* filePath) {
    return Record("TakeSnapshot", Text(userId), sourceType, Text(filePath));
}
int FakeEngine::MuteAudio(bool mute, const char* userId) { return Record("MuteAudio", mute, Text(userId)); }
int FakeEngine::MuteVideo(bool mute, const char* userId) { return Record("MuteVideo", mute, Text(userId)); }
int FakeEngine::KickOut(const char* userId) { return Record("KickOut", Text(userId)); }
int FakeEngine::MuteRoom(bool mute) { return Record("MuteRoom", mute); }
int FakeEngine::CloseRoom() { return Record("CloseRoom"); }

// The call is logged once; the attendees come from the script through GetRoomInfo.
std::vector<ZentoConferenceEngineUser> FakeEngine::GetRoomAttendees() {
    Record("GetRoomAttendees");
    return GetRoomInfo().GetRoomAttendees();
}

// Unscripted fields fall back to fixed values: room state 1, audio and video 2, share 1; each
// attendee's audio and camera 4, share 2.
ZentoConferenceEngineInfo FakeEngine::GetRoomInfo() {
    const json current = Script();
    ZentoConferenceEngineInfo info;
    const json room = current.value("room", json::object());
    info.m_conferenceState = room.value("state", 1);
    info.m_audioState = room.value("audio", 2);
    info.m_videoState = room.value("video", 2);
    info.m_shareState = room.value("share", 1);
    info.m_roomId = room.value("roomId", "");
    for (const auto& entry : current.value("attendees", json::array())) {
        auto* user = new ZentoConferenceEngineUser(entry.value("id", ""), entry.value("name", ""));
        user->m_audioState = entry.value("audio", 4);
        user->m_cameraState = entry.value("camera", 4);
        user->m_screenShareState = entry.value("share", 2);
        info.SetUser(entry.value("id", ""), user);
    }
    return info;
}

int FakeEngine::SendCustomMessage(const char* message, const char* target) {
    return Record("SendCustomMessage", Text(message), Text(target));
}
int FakeEngine::CreateDataChannel() { return Record("CreateDataChannel"); }
int FakeEngine::SubscribeData(const char* topic) { return Record("SubscribeData", Text(topic)); }
int FakeEngine::DeleteDataChannel() { return Record("DeleteDataChannel"); }

}  // namespace fake

// The factory builds a FakeEngine around the given sink, and DestroyConfEngine deletes it, which
// stops its workers.
ZentoConferenceEngine* ZentoConferenceEngine::CreateConfEngine(ZentoConferenceEngineEvent* event) {
    return new fake::FakeEngine(event);
}

void ZentoConferenceEngine::DestroyConfEngine(ZentoConferenceEngine* engine) { delete engine; }
