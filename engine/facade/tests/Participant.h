// What the engine tests that run through the development stack share: a participant (an engine
// with a recording sink, quiet monitors, and either the scripted media engine or the stand-in one,
// loaded as the real one would be, trusting the stack's authority and application key) and a
// suite fixture with one stack for all its tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "engine/facade/ZentoConferenceEngineImpl.h"
#include "engine/facade/tests/QuietTaskManager.h"
#include "engine/util/Teardowns.h"
#include "test_support/DevStack.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/LogCapture.h"
#include "test_support/RecordingSink.h"
#include "test_support/ScriptedRTCEngine.h"
#include "test_support/TempDir.h"
#include "test_support/ThreadCount.h"

namespace Zento::Testing {

struct Participant {
    enum class Media { Scripted, StandIn };
    Participant(const std::string& userId, const DevStack::Settings& stack, Media media = Media::Scripted,
                std::chrono::milliseconds reconnectDelay = std::chrono::milliseconds(300))
        : userId(userId) {
        manager = MakeQuietTaskManager(log.Get());
        ZentoEngineDependencies dependencies;
        if (media == Media::Scripted) dependencies.room.createMediaEngine = ScriptedRTCEngine::Factory(script);
        dependencies.room.reconnectDelay = reconnectDelay;
        dependencies.room.networkAvailable = [] { return true; };
        dependencies.taskManager = manager.get();
        Settings::Values settings;
        settings.appKey = stack.appKey;
        settings.appSecret = stack.appSecret;
        settings.tlsCaBundle = stack.caBundle;
        dependencies.settings = settings;
        engine = std::make_unique<ZentoConferenceEngineImpl>(&sink, dependencies);
        EXPECT_EQ(engine->SetRootHost(stack.rootHost.c_str()), 0);
    }
    ~Participant() {
        if (engine) engine->UnInit();
        engine.reset();
        // A teardown that outlived its deadline ends before what it may still use (the script).
        Teardowns::Instance().WaitAll();
    }
    // Signs in (users of the stack's users file have the password "<user id>-pw").
    int Init() {
        int code = -1;
        engine->Init(userId.c_str(), userId.c_str(), (userId + "-pw").c_str(), [&](int result) { code = result; });
        return code;
    }
    int RoomState() { return engine->GetRoomInfo().m_conferenceState; }

    std::string userId;
    LogCapture log;
    RecordingSink sink;
    std::shared_ptr<RTCScript> script = std::make_shared<RTCScript>();
    std::unique_ptr<SingleTaskManager> manager;
    std::unique_ptr<ZentoConferenceEngineImpl> engine;
};

// Two signed-in participants meet in a new room with the camera only (no sound server here):
// alice publishes it, bob takes frames himself; returns once both are in and bob sees alice's
// camera. Fatal failures end the calling test (call it through ASSERT_NO_FATAL_FAILURE).
inline void MeetWithCamera(Participant& alice, Participant& bob, const std::string& room) {
    using namespace std::chrono_literals;
    ASSERT_EQ(alice.engine->EnablePublish(false, true), 0);
    ASSERT_EQ(bob.engine->EnablePublish(false, false), 0);
    ASSERT_EQ(bob.engine->EnableExternalRender(true), 0);
    ASSERT_EQ(alice.engine->JoinRoom(room.c_str()), 0);
    ASSERT_TRUE(alice.sink.WaitFor("RoomState 3", 1, 20s)) << alice.log.Text();
    ASSERT_EQ(bob.engine->JoinRoom(room.c_str()), 0);
    ASSERT_TRUE(bob.sink.WaitFor("RoomState 3", 1, 20s)) << bob.log.Text();
    ASSERT_TRUE(bob.sink.WaitFor("Member alice 4", 1, 20s));
}

// Why this run cannot check media between members, or empty when it can. Members receive each
// other's media only through the development stack's SFUs, inside the private network namespace a
// REMOTE_MEDIA suite runs in (cmake/ZentoTesting.cmake).
inline std::string RemoteMediaUnchecked() {
#ifdef ZENTO_REMOTE_MEDIA_UNCHECKED
    return ZENTO_REMOTE_MEDIA_UNCHECKED;
#else
    const char* why = std::getenv("ZENTO_MEDIA_NAMESPACE_UNAVAILABLE");
    return why ? why : "";
#endif
}

// A suite that shares one development stack; each test gets a private data folder (cached
// sessions) and reads as online.
class StackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stack = new DevStack;
        if (!stack->Start()) ADD_FAILURE() << stack->Log();
    }
    static void TearDownTestSuite() {
        delete stack;
        stack = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(stack->Running()) << stack->Log();
        env.Set("XDG_DATA_HOME", folder.Make("data")).Set("ZENTO_TLS_CA_BUNDLE", stack->Get().caBundle);
    }
    void TearDown() override {
        if (stack && stack->Running()) stack->Control("fault service none");
    }
    // Switches the development service's fault ("status 503 /get", "none"; devstack/README.md).
    static void Fault(const std::string& words) {
        ASSERT_EQ(stack->Control("fault service " + words), "ok") << words;
    }
    static std::string NewRoom() {
        static int next = 1;
        return "meeting-" + std::to_string(next++);
    }

    static inline DevStack* stack = nullptr;
    TempDir folder;
    ScopedEnv env;
    ScopedConnectivity online{true};
};

}  // namespace Zento::Testing
