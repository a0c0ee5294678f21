// Shared set-up of the room suites: a scripted meeting service on the HTTP test server, the
// scripted media engine, a recording sink behind a real event channel, a window-system double
// and a room over them, with helpers to sign in and to get into a room.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/logging/Logger.h"
#include "engine/http/HttpAPI.h"
#include "engine/room/EventChannel.h"
#include "engine/room/Room.h"
#include "platform/WindowSystem.h"
#include "test_support/ChildProcess.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/HttpTestServer.h"
#include "test_support/LogCapture.h"
#include "test_support/RecordingSink.h"
#include "test_support/ScriptedRTCEngine.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {

// The meeting service as the room meets it: one reply per endpoint, changeable per test.
class ScriptedMeetingService {
public:
    // Default replies let sign-in and a join succeed with no per-test set-up. The handler keys
    // replies by the part of the path after "/room", so "/x/room/get" is looked up as "/get". Any
    // path without a stored reply gets errcode 0 with empty data.
    ScriptedMeetingService() {
        Set("/profile/get", R"({"errcode":0,"errmsg":"ok","data":{"ss":"S1"}})");
        Set("/get", R"({"errcode":0,"errmsg":"ok","data":{"meetingId":"m1","roomServer":)"
                    R"({"host":"127.0.0.1","wssPort":"9","lps":""}}})");
        Set("/roomInfo/get", R"({"errcode":0,"errmsg":"ok","data":{}})");
        server.SetHandler([this](const HttpTestServer::Request& request) {
            std::unique_lock lock(mutex);
            const size_t at = request.path.find("/room/");
            // substr(at + 5) keeps the slash that follows "room", so "/v1/room/roomInfo/get"
            // becomes "/roomInfo/get". The loop below then folds a leading "//" down to one slash.
            std::string path = at == std::string::npos ? request.path : request.path.substr(at + 5);
            while (path.rfind("//", 0) == 0) path.erase(0, 1);
            // A request for the held path parks the server thread here. wait drops the mutex, so
            // Set, Hold and Release stay usable, and it wakes only once held no longer names this
            // path. holding counts the parked requests for Holding.
            if (path == held) {
                ++holding;
                released.wait(lock, [&] { return path != held; });
                --holding;
            }
            const auto reply = replies.find(path);
            return HttpTestServer::Reply{200, reply == replies.end() ? R"({"errcode":0,"errmsg":"ok","data":{}})"
                                                                     : reply->second};
        });
        EXPECT_TRUE(server.Start());
    }
    // Frees any parked request so the server's thread is not left waiting while the service is
    // torn down.
    ~ScriptedMeetingService() { Release(); }
    void Set(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex);
        replies[path] = body;
    }
    // Requests for path wait for their reply until Release: a request in flight while the test acts.
    void Hold(const std::string& path) {
        std::lock_guard lock(mutex);
        // Only one path is held at a time: a second Hold replaces the first. The path is the
        // shortened key the handler compares, such as "/get", not the full request path.
        held = path;
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            held.clear();
        }
        // Notified after the lock is dropped; every waiter then rechecks its own path against the
        // now empty held.
        released.notify_all();
    }
    // Tests poll this to know that a request has reached the server and is parked before they act.
    bool Holding() {
        std::lock_guard lock(mutex);
        return holding > 0;
    }
    // A reply with only an error code.
    void Fail(const std::string& path, int errcode) {
        Set(path, R"({"errcode":)" + std::to_string(errcode) + R"(,"errmsg":"no","data":{}})");
    }
    // Matches the end of the raw request path, not the shortened key, so Count("/get") also counts
    // "/profile/get" and "/roomInfo/get" requests.
    size_t Count(const std::string& suffix) const {
        size_t count = 0;
        for (const auto& request : server.Requests()) {
            if (request.path.size() >= suffix.size() &&
                request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                ++count;
            }
        }
        return count;
    }
    std::string Url() const { return server.Url(); }
    // Public so that a test can replace the handler outright, which also bypasses the scripted
    // replies and Hold.
    HttpTestServer server;

private:
    std::mutex mutex;
    std::condition_variable released;
    std::map<std::string, std::string> replies;
    std::string held;
    int holding = 0;
};

// Windows by id; a missing id is a window that does not exist.
class FakeWindows : public Platform::WindowSystem {
public:
    bool Available() override { return true; }
    std::optional<std::vector<Platform::TopLevelWindow>> TopLevelWindows() override {
        std::lock_guard lock(mutex);
        std::vector<Platform::TopLevelWindow> out;
        // std::map keeps ids sorted, so windows come out in ascending id order.
        for (const auto& [id, window] : windows) out.push_back(window);
        return out;
    }
    std::optional<Platform::TopLevelWindow> Window(uint32_t id) override {
        std::lock_guard lock(mutex);
        const auto found = windows.find(id);
        if (found == windows.end()) return std::nullopt;
        return found->second;
    }
    // No monitors are ever reported.
    std::vector<Platform::Monitor> Monitors() override { return {}; }
    // Replaces any window already stored under id, so a test can change a window's state between
    // two callbacks.
    void Put(uint32_t id, bool viewable, bool iconic) {
        std::lock_guard lock(mutex);
        Platform::TopLevelWindow window;
        window.id = id;
        window.viewable = viewable;
        window.iconic = iconic;
        windows[id] = window;
    }

private:
    std::mutex mutex;
    std::map<uint32_t, Platform::TopLevelWindow> windows;
};

class RoomTest : public ::testing::Test {
protected:
    using Room = ConferenceEngine::Room;

    // Points XDG_DATA_HOME at a fresh temp folder and the HTTP client at the scripted service.
    // Both happen before the room, which is built last from these dependencies.
    RoomTest() {
        env.Set("XDG_DATA_HOME", folder.Make("data"));
        http->SetRootHost(service.Url());
        ConferenceEngine::RoomDependencies dependencies;
        dependencies.createMediaEngine = ScriptedRTCEngine::Factory(script);
        // Read on every call, so a test can flip networkUp to cut or restore the network in the
        // middle of a reconnect.
        dependencies.networkAvailable = [this] { return networkUp.load(); };
        dependencies.windows = &windows;
        // A short reconnect delay keeps the retry loops of the recovery tests fast.
        dependencies.reconnectDelay = std::chrono::milliseconds(20);
        room = std::make_unique<Room>(http, log.Get(), dependencies);
    }
    // The room goes first, while the channel it writes to is still open. The channel is closed
    // after it, so nothing more reaches the sink.
    ~RoomTest() override {
        room.reset();
        events->Close();
    }

    // Returns -1 unless Init has called back before it returns, so a 0 here means the callback ran
    // during Init.
    int SignIn() {
        int code = -1;
        room->Init("u1", "Ann", "pw", [&](int result) { code = result; }, events);
        return code;
    }
    // Signs in and joins room "r1" with the script's members; the room is in state 3 after.
    void EnterRoom() {
        ASSERT_EQ(SignIn(), 0);
        ASSERT_EQ(room->JoinRoom("r1"), 0);
        // WaitIdle after the state event lets any follow-up work of the join finish before the
        // test clears the sink.
        ASSERT_TRUE(sink.WaitFor("RoomState 3"));
        room->WaitIdle();
    }
    // The engine the script created last; after a reconnect this is the new one.
    ZentoRTCEngine* Engine() { return script->Current(); }
    static bool Eventually(const std::function<bool()>& condition) {
        return WaitUntil(condition, std::chrono::seconds(10));
    }
    int State() { return room->Session().roomState; }
    // Compares by m_pUserId and returns nullptr when the user is absent. The tests only compare
    // the result with nullptr.
    const ZentoConferenceEngineUser* Find(const std::vector<ZentoConferenceEngineUser>& users, const std::string& id) {
        for (const auto& user : users) {
            if (id == user.m_pUserId) return &user;
        }
        return nullptr;
    }
    // userName is derived from the id, for example "u2" gets "u2-name".
    static ZentoRTCEngineMember Member(const std::string& id, bool audio, bool camera, bool share) {
        ZentoRTCEngineMember member;
        member.userId = id;
        member.userName = id + "-name";
        member.publishAudio = audio;
        member.publishCamera = camera;
        member.publishShare = share;
        return member;
    }

    // Members are built in declaration order, so the folder, environment, service and log exist
    // before http, sink before events, and windows before room. They are destroyed in reverse
    // order.
    TempDir folder;
    ScopedEnv env;
    ScopedConnectivity connectivity{true};
    ScriptedMeetingService service;
    LogCapture log;
    std::shared_ptr<ConferenceEngine::HttpAPI> http = std::make_shared<ConferenceEngine::HttpAPI>(log.Get(), DeviceIdentity{}, Settings::Read());
    std::shared_ptr<RTCScript> script = std::make_shared<RTCScript>();
    RecordingSink sink;
    std::shared_ptr<ConferenceEngine::EventChannel> events = std::make_shared<ConferenceEngine::EventChannel>(&sink);
    std::atomic<bool> networkUp{true};
    FakeWindows windows;
    std::unique_ptr<Room> room;
};

}  // namespace Zento::Testing
