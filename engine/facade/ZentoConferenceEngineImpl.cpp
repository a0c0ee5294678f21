// ZentoConferenceEngineImpl: creation, log and server configuration, Init/UnInit, the monitor
// and data-channel callbacks and the audio-device type table.
#include "engine/facade/ZentoConferenceEngineImpl.h"

#include <unistd.h>

#include <cstring>
#include <regex>

#include "common/logging/Log.h"
#include "engine/http/HttpAPI.h"
#include "engine/room/EventChannel.h"
#include "engine/util/Masking.h"
#include "engine/util/ZentoExceptionHandler.h"
#include "platform/Connectivity.h"

using namespace Zento::ConferenceEngine;

namespace {

constexpr const char* kDefaultPassword = "480275";
constexpr size_t kMaxExtendedInfo = 512;

bool Exists(const char* path) { return path && access(path, F_OK) == 0; }

// What sign-in sends about this machine, as the process's identity reader found it.
Zento::DeviceIdentity DeviceIdentityOf(Zento::SingleTaskManager& manager) {
    const Zento::PCInfoManager* identity = manager.GetPCInfoManager();
    return identity ? identity->Identity() : Zento::DeviceIdentity{};
}

}  // namespace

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
    engineLog->Close();
    Shutdown(true);
}

void ZentoConferenceEngineImpl::Shutdown(bool stopTaskManager) {
    // Producers first: the monitors (RemoveListener waits for a callback in flight), the data
    // channel and the room with all its threads; then the event channel forgets the sink.
    if (listening.exchange(false)) {
        taskManager.RemoveListener(this);
        if (stopTaskManager) taskManager.Stop();
    }
    std::unique_ptr<Zento::DataChannelLPSClient> channel;
    {
        std::lock_guard lock(dataChannelMutex);
        channel = std::move(dataChannel);
    }
    if (channel) channel->StopLPSClient();
    channel.reset();
    std::unique_ptr<Room> old;
    {
        std::unique_lock guard(roomGuard);
        old = std::move(room);
    }
    old.reset();
    events->Close();
}

Room* ZentoConferenceEngineImpl::RoomForTesting() {
    std::shared_lock guard(roomGuard);
    return room.get();
}

void ZentoConferenceEngineImpl::WaitIdle() {
    {
        std::shared_lock guard(roomGuard);
        if (room) room->WaitIdle();
    }
    events->Flush();
}

bool ZentoConferenceEngineImpl::SetLogFilePath(const char* path) {
    if (!Exists(path)) return false;
    if (engineLog->RootPath().empty() && Exists(path)) engineLog->SetRootPath(path);
    engineLog->Open("", "");
    const std::string folder(path);
    const size_t slash = folder.rfind('/');
    const std::string common = slash == std::string::npos ? folder : folder.substr(0, slash);
    ZLOG(engineLog, Zento::LOG_DEBUG, "Set log file path(%s)-common log file path(%s)", path, common.c_str());
    taskManager.OpenCommonLog(common);
    Zento::ZentoExceptionHandler::SetLogFileRootPath(common);
    return true;
}

int ZentoConferenceEngineImpl::SetRootHost(const char* rootHost) {
    if (initialised) {
        ZLOG(engineLog, Zento::LOG_ERROR, "SDK already inited!!!");
        return ZENTO_ERR_NOT_ALLOWED;
    }
    if (!rootHost || !*rootHost) {
        ZLOG(engineLog, Zento::LOG_ERROR, "SetRootHost error param is null ignore!!!");
        return ZENTO_ERR_INVALID_ARGUMENT;
    }
    static const std::regex pattern("^http[s]{0,1}://[^\\s]*");
    if (!std::regex_match(rootHost, pattern)) {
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
    if (!userId || !*userId) {
        ZLOG(engineLog, Zento::LOG_ERROR, "Init failed userId is null return");
        onResult(ZENTO_ERR_INVALID_ARGUMENT);
        return;
    }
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
    auto fresh = std::make_unique<Room>(http, engineLog, dependencies.room);
    std::unique_ptr<Room> replaced;
    {
        std::unique_lock guard(roomGuard);
        replaced = std::move(room);
        room = std::move(fresh);
    }
    replaced.reset();

    const std::string pwd = password ? password : kDefaultPassword;
    {
        std::lock_guard lock(descriptorMutex);
        dataDescriptor.m_localUid = userId;
    }
    ZLOG(engineLog, Zento::LOG_DEBUG, "Init userId(%s) userName(%s) pwd(%s)", userId, userName ? userName : "",
         Zento::MaskedSecret(pwd).c_str());
    const std::string displayName = userName && *userName ? userName : userId;
    int code = ZENTO_ERR_NOT_INITIALIZED;
    {
        std::shared_lock guard(roomGuard);
        if (room) room->Init(userId, displayName, pwd, [&](int result) { code = result; }, events);
    }
    if (code == ZENTO_OK) {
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
    initialised.exchange(false);
    Shutdown(true);
    http->SetRootHost("");
    {
        std::lock_guard lock(deviceTableMutex);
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
    return WithRoom([&](Room& r) { return r.SetUserExtendedInfo(extInfo); });
}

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
    if (!events->IsOpen()) return;
    const int type = GetAudioDeviceType(deviceId, deviceType, plugged);
    const int state = plugged ? DEVICE_PLUGGED_IN : DEVICE_UNPLUGGED;
    events->Post([type, state](ZentoConferenceEngineEvent& sink) { sink.OnAudioDeviceStateChange(type, state); });
}

void ZentoConferenceEngineImpl::OnAudioDefaultDeviceChanged(std::string deviceId, uint16_t deviceType, int role) {
    ZLOG(engineLog, Zento::LOG_DEBUG, "OnAudioDefaultDeviceChanged devId %s type %d(1:cap;2:render) role %d",
         deviceId.c_str(), deviceType, role);
    if (events->IsOpen()) {
        const int type = GetAudioDeviceType(deviceId, deviceType, false);
        events->Post([type](ZentoConferenceEngineEvent& sink) { sink.OnAudioDefaultDeviceChanged(type); });
    }
    if (initialised && deviceType == AUDIO_DEVICE_PLAYBACK) {
        WithRoom([&](Room& r) { return r.RestartLoopbackRecording(role); });
    }
}

void ZentoConferenceEngineImpl::OnNoNetwork(std::string reason) {
    ZLOG(engineLog, Zento::LOG_DEBUG, "OnNoNetwork current device no invalid net connection(%s)", reason.c_str());
    if (!initialised) return;
    events->Post([room = DataDescriptor(), reason](ZentoConferenceEngineEvent& sink) {
        sink.OnRoomError(room, ZENTO_ERR_NO_NETWORK, reason.c_str());
    });
}

void ZentoConferenceEngineImpl::OnEventDataMessage(std::string message) {
    if (!initialised) return;
    events->Post([room = DataDescriptor(), message = std::move(message)](ZentoConferenceEngineEvent& sink) {
        sink.OnDataMessageReceived(room, message.c_str());
    });
}

void ZentoConferenceEngineImpl::GetAudioDeviceInfo() {
    ZLOG(engineLog, Zento::LOG_DEBUG, "GetAudioDeviceInfo");
    std::vector<AudioDeviceInfo> devices;
    EnumAudioCaptureDevice(&devices);
    EnumSpeakerDevice(&devices);
    std::lock_guard lock(deviceTableMutex);
    for (const auto& device : devices) audioDevices.emplace(device.guid, device);
}

int ZentoConferenceEngineImpl::GetAudioDeviceType(const std::string& guid, int dataFlow, bool refresh) {
    ZLOG(engineLog, Zento::LOG_DEBUG, "Get device([guid:%s][adt:%d]) type", guid.c_str(), dataFlow);
    if (dataFlow != 0) return dataFlow;
    bool known;
    {
        std::lock_guard lock(deviceTableMutex);
        known = audioDevices.count(guid) != 0;
    }
    if (refresh && !known) GetAudioDeviceInfo();
    std::lock_guard lock(deviceTableMutex);
    const auto entry = audioDevices.find(guid);
    return entry == audioDevices.end() ? AUDIO_DEVICE_UNKNOWN : entry->second.type;
}
