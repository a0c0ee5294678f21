// ZentoConferenceEngineImpl: creation, log and server configuration, Init/UnInit, the monitor
// and data-channel callbacks and the audio-device type table.
#include "engine/facade/ZentoConferenceEngineImpl.h"

#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <chrono>
#include <string_view>

#include "common/logging/Log.h"
#include "engine/http/HttpAPI.h"
#include "engine/room/EventChannel.h"
#include "engine/util/Masking.h"
#include "engine/util/Teardowns.h"
#include "engine/util/ZentoExceptionHandler.h"
#include "platform/Connectivity.h"

using namespace Zento::ConferenceEngine;

namespace {

// Used by Init only when the caller passes a null password; an empty password is kept as given. It
// is logged only through MaskedSecret.
constexpr const char* kDefaultPassword = "480275";
// Upper bound in bytes for SetUserExtendedInfo, measured with strlen: 512 bytes pass and 513 are
// refused.
constexpr size_t kMaxExtendedInfo = 512;
// How long UnInit and destruction wait for the teardown before they return (it goes on after).
constexpr auto kShutdownLimit = std::chrono::milliseconds(900);

// A null path counts as absent, so SetLogFilePath(nullptr) returns false before the log is
// touched. F_OK tests existence only, not permissions.
bool Exists(const char* path) { return path && access(path, F_OK) == 0; }

// "http://" or "https://" followed by no white space, checked in one pass at any length (a
// regular expression recurses per character and overflows the stack on long texts).
bool LooksLikeServiceAddress(std::string_view text) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        // substr clamps at the text's end, so a text shorter than the scheme compares unequal
        // instead of throwing.
        if (text.substr(0, scheme.size()) != scheme) continue;
        const std::string_view rest = text.substr(scheme.size());
        return std::none_of(rest.begin(), rest.end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        });
    }
    return false;
}

// What sign-in sends about this machine, as the process's identity reader found it.
Zento::DeviceIdentity DeviceIdentityOf(Zento::SingleTaskManager& manager) {
    // A manager without an identity reader yields a default-constructed identity, and construction
    // still succeeds.
    const Zento::PCInfoManager* identity = manager.GetPCInfoManager();
    return identity ? identity->Identity() : Zento::DeviceIdentity{};
}

}  // namespace

// Member order matters here. dependencies is initialised first, so taskManager and http read
// this->dependencies (the moved-in copy), not the moved-from parameter. http then uses the already
// bound taskManager.
ZentoConferenceEngineImpl::ZentoConferenceEngineImpl(ZentoConferenceEngineEvent* sink,
                                                     ZentoEngineDependencies dependencies)
    : dependencies(std::move(dependencies)),
      taskManager(this->dependencies.taskManager ? *this->dependencies.taskManager
                                                 : Zento::SingleTaskManager::GetInstance()),
      engineLog(std::make_shared<Zento::Logger>()),
      http(std::make_shared<HttpAPI>(engineLog, DeviceIdentityOf(taskManager),
                                     this->dependencies.settings ? *this->dependencies.settings
                                                                 : Zento::Settings::Process())),
      events(std::make_shared<EventChannel>(sink)) {
    ZLOG(engineLog, Zento::LOG_DEBUG, "SetEventCallBack %p", static_cast<void*>(sink));
}

ZentoConferenceEngineImpl::~ZentoConferenceEngineImpl() {
    // Shutdown is passed true, so destruction also stops the task manager if this engine had
    // registered with it.
    engineLog->Close();
    Shutdown(true);
}

void ZentoConferenceEngineImpl::Shutdown(bool stopTaskManager) {
    // One deadline is shared by the event-channel close and the wait on the teardown. The whole
    // call therefore waits about 900 ms at most, not that much per step.
    const auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
    // What could still call the host stops first: the monitors (RemoveListener waits for a
    // callback in flight), the REST calls in flight, the room's own threads (told to end, not yet
    // joined); then the event channel forgets the sink and waits for sink calls on other threads.
    if (listening.exchange(false)) {
        // listening was just swapped to false, so only the first of repeated or concurrent
        // Shutdowns gets here. It does so only if a successful Init had registered.
        taskManager.RemoveListener(this);
        if (stopTaskManager) taskManager.Stop();
    }
    http->CancelInFlight();
    DataChannel channel;
    {
        std::lock_guard lock(dataChannelMutex);
        // The channel is moved out under the lock, which leaves the member empty. Its stop then
        // runs later without dataChannelMutex held.
        channel = std::move(dataChannel);
    }
    std::shared_ptr<Room> old;
    {
        std::lock_guard lock(roomMutex);
        // From here CurrentRoom returns null, so WithRoom calls get ZENTO_ERR_NOT_INITIALIZED
        // while the old room closes.
        old = std::move(room);
    }
    // BeginClose runs synchronously here, and the blocking Close is left to the teardown thread.
    if (old) old->BeginClose();
    events->Close(deadline);

    // The slow part (leaving, stopping the media engine and the clients, joining the threads)
    // needs nothing of this object. From inside a callback it is not waited for: it may wait for
    // that very callback to return.
    auto done = Zento::Teardowns::Instance().Start(
        [channel = std::make_shared<DataChannel>(std::move(channel)), old = std::move(old),
         channelOfEvents = events]() mutable {
            // The lambda holds its own references to the room and the event channel. It keeps
            // running correctly if destruction returns before it finishes.
            channel->Stop();
            if (old) old->Close();
            old.reset();
            channelOfEvents->Close();  // joins the event worker once a sink call on it has returned
        });
    // Inside an event-channel delivery the wait is skipped. Elsewhere it is bounded by the shared
    // deadline, and either way the teardown continues after return.
    if (!EventChannel::InDelivery()) done.wait_until(deadline);
}

void ZentoConferenceEngineImpl::DataChannel::Stop() {
    // client is null when no channel was created, and then only the resets happen. The client is
    // stopped before the relay it reports to is released.
    if (client) client->StopLPSClient();
    client.reset();
    relay.reset();
}

void ZentoConferenceEngineImpl::DataRelay::OnEventDataMessage(std::string message) {
    // The descriptor was captured when the relay was built. Messages therefore carry the room
    // description from channel creation, not a later one.
    events->Post([room = descriptor, message = std::move(message)](ZentoConferenceEngineEvent& sink) {
        sink.OnDataMessageReceived(room, message.c_str());
    });
}

std::shared_ptr<Room> ZentoConferenceEngineImpl::CurrentRoom() {
    std::lock_guard lock(roomMutex);
    return room;
}

int ZentoConferenceEngineImpl::RoomState() {
    const std::shared_ptr<Room> current = CurrentRoom();
    return current ? current->Session().roomState : static_cast<int>(ROOM_STATE_IDLE);
}

// The returned pointer is not kept alive by this call. It is valid only until UnInit or another
// Init replaces the room.
Room* ZentoConferenceEngineImpl::RoomForTesting() { return CurrentRoom().get(); }

// The room is drained first and the event channel flushed after it, so events the room posted
// while draining are delivered too.
void ZentoConferenceEngineImpl::WaitIdle() {
    if (const std::shared_ptr<Room> current = CurrentRoom()) current->WaitIdle();
    events->Flush();
}

bool ZentoConferenceEngineImpl::SetLogFilePath(const char* path) {
    if (!Exists(path)) return false;
    // The root path is set only once. A later call with another existing path keeps the first root
    // but still reopens the log and moves the common log.
    if (engineLog->RootPath().empty() && Exists(path)) engineLog->SetRootPath(path);
    engineLog->Open("", "");
    const std::string folder(path);
    const size_t slash = folder.rfind('/');
    // The common log goes to the parent of path. "/var/log/app" gives "/var/log", "/a/b/" gives
    // "/a/b", a path without a slash is used whole, and "/logs" gives an empty folder because the
    // slash is at index 0.
    const std::string common = slash == std::string::npos ? folder : folder.substr(0, slash);
    ZLOG(engineLog, Zento::LOG_DEBUG, "Set log file path(%s)-common log file path(%s)", path, common.c_str());
    taskManager.OpenCommonLog(common);
    Zento::ZentoExceptionHandler::SetLogFileRootPath(common);
    return true;
}

int ZentoConferenceEngineImpl::SetRootHost(const char* rootHost) {
    // The host can be changed only before a successful Init or after UnInit, which clears
    // initialised.
    if (initialised) {
        ZLOG(engineLog, Zento::LOG_ERROR, "SDK already inited!!!");
        return ZENTO_ERR_NOT_ALLOWED;
    }
    if (!rootHost || !*rootHost) {
        ZLOG(engineLog, Zento::LOG_ERROR, "SetRootHost error param is null ignore!!!");
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    if (!LooksLikeServiceAddress(rootHost)) {
        ZLOG(engineLog, Zento::LOG_ERROR,
             "SetRootHost error param pRootHost format is error please use http/https://domain:port(ip:port)");
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    ZLOG(engineLog, Zento::LOG_DEBUG, "SetRootHost %s", rootHost);
    http->SetRootHost(rootHost);
    return ZENTO_OK;
}

void ZentoConferenceEngineImpl::Init(const char* userId, const char* userName, const char* password,
                                     std::function<void(int)> onResult) {
    // Each early exit calls onResult exactly once. The null-id check comes first, so even an
    // initialised engine rejects a null userId.
    if (!userId || !*userId) {
        ZLOG(engineLog, Zento::LOG_ERROR, "Init failed userId is null return");
        onResult(ZENTO_ERR_INVALID_ARGUMENT);
        return;
    }
    // A repeated Init reports success without looking at the new user id or password.
    if (initialised) {
        ZLOG(engineLog, Zento::LOG_WARN, "SDK already init ignore!!!");
        onResult(ZENTO_OK);
        return;
    }
    if (!Zento::Platform::InternetConnected()) {
        ZLOG(engineLog, Zento::LOG_ERROR, "Init failed can't connect network");
        onResult(ZENTO_ERR_NO_NETWORK);
        return;
    }
    // The room has a REST client of its own, so that its end cuts only its own calls.
    auto fresh = std::make_shared<Room>(http->Clone(), engineLog, dependencies.room);
    std::shared_ptr<Room> replaced;
    {
        std::lock_guard lock(roomMutex);
        replaced = std::move(room);
        room = fresh;
    }
    if (replaced) {
        replaced->BeginClose();
        Zento::Teardowns::Instance().Start([replaced = std::move(replaced)]() mutable {
            replaced->Close();
            replaced.reset();
        });
    }

    const std::string pwd = password ? password : kDefaultPassword;
    {
        std::lock_guard lock(descriptorMutex);
        // The local uid for data-channel descriptors is set before the room's Init, whether or not
        // that succeeds.
        dataDescriptor.m_localUid = userId;
    }
    ZLOG(engineLog, Zento::LOG_DEBUG, "Init userId(%s) userName(%s) pwd(%s)", userId, userName ? userName : "",
         Zento::MaskedSecret(pwd).c_str());
    // A null or empty userName falls back to the id, so ("u1", "") shows as "u1".
    const std::string displayName = userName && *userName ? userName : userId;
    int code = ZENTO_ERR_NOT_INITIALIZED;
    // code is captured by reference, so the room must report before its Init returns. Because code
    // starts at ZENTO_ERR_NOT_INITIALIZED, a room Init that never calls back counts as a failure.
    fresh->Init(userId, displayName, pwd, [&](int result) { code = result; }, events);
    if (code == ZENTO_OK) {
        // Only on success are the task manager started, the device table filled and the listener
        // added. listening stops a second registration.
        initialised.exchange(true);
        taskManager.Start();
        GetAudioDeviceInfo();
        if (!listening.exchange(true)) taskManager.AddListener(this);
    }
    onResult(code);
}

int ZentoConferenceEngineImpl::UnInit() {
    if (!initialised) {
        ZLOG(engineLog, Zento::LOG_WARN, "SDK already unint, ignore!!!");
        return ZENTO_OK;
    }
    ZLOG(engineLog, Zento::LOG_DEBUG, "UnInit");
    // Cleared before Shutdown, so calls that check initialised are refused during teardown and
    // SetRootHost is accepted again afterwards.
    initialised.exchange(false);
    Shutdown(true);
    http->SetRootHost("");
    {
        std::lock_guard lock(deviceTableMutex);
        // emplace never overwrites an entry, so without this clear a later Init would keep stale
        // device entries.
        audioDevices.clear();
    }
    ZLOG(engineLog, Zento::LOG_DEBUG, "UnInit end");
    return ZENTO_OK;
}

int ZentoConferenceEngineImpl::SetUserExtendedInfo(const char* extInfo) {
    if (!initialised) {
        ZLOG(engineLog, Zento::LOG_ERROR, "SetUserExtendedInfo error SDK has't init!!!");
        return ZENTO_ERR_NOT_INITIALIZED;
    }
    if (!extInfo || !*extInfo) {
        ZLOG(engineLog, Zento::LOG_ERROR, "SetUserExtendedInfo error params null return");
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    const size_t length = std::strlen(extInfo);
    if (length > kMaxExtendedInfo) {
        ZLOG(engineLog, Zento::LOG_ERROR,
             "SetUserExtendedInfo error params extInfo(%d) invalid, greater than 512 byte return",
             static_cast<int>(length));
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    ZLOG(engineLog, Zento::LOG_DEBUG, "Set user extented info %s", extInfo);
    // Returns the room's result, or ZENTO_ERR_NOT_INITIALIZED if UnInit removed the room after the
    // initialised check.
    return WithRoom([&](Room& r) { return r.SetUserExtendedInfo(extInfo); });
}

// Returns a copy, so callers such as OnNoNetwork's post hold no lock afterwards.
ConfRoom ZentoConferenceEngineImpl::DataDescriptor() {
    std::lock_guard lock(descriptorMutex);
    return dataDescriptor;
}

void ZentoConferenceEngineImpl::OnVideoDeviceStateChanged(bool plugged) {
    ZLOG(engineLog, Zento::LOG_DEBUG, "OnVideoDeviceStateChange %s", plugged ? "plugged" : "unplugged");
    const int state = plugged ? DEVICE_PLUGGED_IN : DEVICE_UNPLUGGED;
    events->Post([state](ZentoConferenceEngineEvent& sink) { sink.OnVideoDeviceStateChange(state); });
}

void ZentoConferenceEngineImpl::OnAudioDeviceStateChanged(std::string deviceId, int deviceType, bool plugged) {
    ZLOG(engineLog, Zento::LOG_DEBUG, "OnAudioDeviceStateChange devId %s  %s", deviceId.c_str(),
         plugged ? "plugged" : "unplugged");
    // The check comes before GetAudioDeviceType, which may re-enumerate devices, so nothing is
    // enumerated once events are closed.
    if (!events->IsOpen()) return;
    // plugged is passed as refresh. A newly plugged, unknown device triggers re-enumeration so its
    // type can be found, while an unplugged one never does.
    const int type = GetAudioDeviceType(deviceId, deviceType, plugged);
    const int state = plugged ? DEVICE_PLUGGED_IN : DEVICE_UNPLUGGED;
    events->Post([type, state](ZentoConferenceEngineEvent& sink) { sink.OnAudioDeviceStateChange(type, state); });
}

void ZentoConferenceEngineImpl::OnAudioDefaultDeviceChanged(std::string deviceId, uint16_t deviceType, int role) {
    ZLOG(engineLog, Zento::LOG_DEBUG, "OnAudioDefaultDeviceChanged devId %s type %d(1:cap;2:render) role %d",
         deviceId.c_str(), deviceType, role);
    if (events->IsOpen()) {
        // This path never refreshes, so a device missing from the table with deviceType 0 reports
        // AUDIO_DEVICE_UNKNOWN.
        const int type = GetAudioDeviceType(deviceId, deviceType, false);
        events->Post([type](ZentoConferenceEngineEvent& sink) { sink.OnAudioDefaultDeviceChanged(type); });
    }
    // Loopback recording is restarted only for playback default changes, and the result is
    // discarded.
    if (initialised && deviceType == AUDIO_DEVICE_PLAYBACK) {
        WithRoom([&](Room& r) { return r.RestartLoopbackRecording(role); });
    }
}

void ZentoConferenceEngineImpl::OnNoNetwork(std::string reason) {
    ZLOG(engineLog, Zento::LOG_DEBUG, "OnNoNetwork current device no invalid net connection(%s)", reason.c_str());
    // Posted only while initialised. The descriptor is copied at post time.
    if (!initialised) return;
    events->Post([room = DataDescriptor(), reason](ZentoConferenceEngineEvent& sink) {
        sink.OnRoomError(room, ZENTO_ERR_NO_NETWORK, reason.c_str());
    });
}

void ZentoConferenceEngineImpl::GetAudioDeviceInfo() {
    ZLOG(engineLog, Zento::LOG_DEBUG, "GetAudioDeviceInfo");
    std::vector<AudioDeviceInfo> devices;
    // Both lists are collected before the table lock is taken, so enumeration runs unlocked.
    // emplace keeps an existing entry for a guid.
    EnumAudioCaptureDevice(&devices);
    EnumSpeakerDevice(&devices);
    std::lock_guard lock(deviceTableMutex);
    for (const auto& device : devices) audioDevices.emplace(device.guid, device);
}

int ZentoConferenceEngineImpl::GetAudioDeviceType(const std::string& guid, int dataFlow, bool refresh) {
    ZLOG(engineLog, Zento::LOG_DEBUG, "Get device([guid:%s][adt:%d]) type", guid.c_str(), dataFlow);
    // A nonzero flow from the monitor is returned as the type directly, so 2 returns 2. Only 0
    // consults the table.
    if (dataFlow != 0) return dataFlow;
    bool known;
    {
        std::lock_guard lock(deviceTableMutex);
        known = audioDevices.count(guid) != 0;
    }
    // The lock is released before the refresh because GetAudioDeviceInfo takes the same
    // non-recursive mutex itself.
    if (refresh && !known) GetAudioDeviceInfo();
    std::lock_guard lock(deviceTableMutex);
    const auto entry = audioDevices.find(guid);
    return entry == audioDevices.end() ? AUDIO_DEVICE_UNKNOWN : entry->second.type;
}
