// Two engines in one meeting through the development meeting service: sign-in, room lookup, push
// notifications of the host's controls, custom messages both ways and the data channel, over the
// real service and brokers with the scripted media engine; then with the stand-in media engine,
// loaded as the real one would be: members meeting on the room server, camera frames through the
// SFU, and a room server restart that the engines recover from by themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

#include "engine/facade/tests/Participant.h"
#include "test_support/ChildProcess.h"
#include "test_support/DevStack.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/MqttPublisher.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

class EngineIntegrationTest : public StackTest {};

TEST_F(EngineIntegrationTest, HostControlsMessagesAndDataChannelReachTheOtherSide) {
    Participant alice("alice", stack->Get());
    Participant bob("bob", stack->Get());
    ASSERT_EQ(alice.Init(), 0);
    ASSERT_EQ(bob.Init(), 0);
    const std::string room = NewRoom();
    ASSERT_EQ(alice.engine->JoinRoom(room.c_str()), 0);
    ASSERT_TRUE(alice.sink.WaitFor("RoomState 3"));
    ASSERT_EQ(bob.engine->JoinRoom(room.c_str()), 0);
    ASSERT_TRUE(bob.sink.WaitFor("RoomState 3"));
    const std::string meetingId = bob.engine->RoomForTesting()->Session().meetingId;
    ASSERT_FALSE(meetingId.empty());
    EXPECT_EQ(alice.engine->RoomForTesting()->Session().meetingId, meetingId);

    // Custom messages both ways; the push sessions connect in the background, so the first one is
    // repeated until it arrives.
    const auto deliver = [](Participant& from, Participant& to, const char* text, const char* target,
                            const std::string& line) {
        for (int attempt = 0; attempt < 50 && !to.sink.WaitFor(line, 1, 200ms); ++attempt) {
            EXPECT_EQ(from.engine->SendCustomMessage(text, target), 0);
        }
        return to.sink.WaitFor(line, 1, 5s);
    };
    EXPECT_TRUE(deliver(bob, alice, "hello", nullptr, "Custom hello from bob to "));
    EXPECT_TRUE(deliver(alice, bob, "hi bob", "bob", "Custom hi bob from alice to bob"));

    // The host mutes bob's audio: bob hears of it as a member event.
    EXPECT_EQ(alice.engine->MuteAudio(true, "bob"), 0);
    EXPECT_TRUE(bob.sink.WaitFor("Member bob 11"));
    EXPECT_EQ(bob.engine->MuteAudio(true, "alice"), 1) << "only the host may mute others";

    // The data channel: bob subscribes a topic, the broker's admin publishes on it.
    ASSERT_EQ(bob.engine->CreateDataChannel(), 0);
    int subscribed = -1;
    for (int attempt = 0; attempt < 50 && subscribed != 0; ++attempt) {
        subscribed = bob.engine->SubscribeData("news");
        if (subscribed != 0) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(subscribed, 0);
    MqttPublisher admin;
    ASSERT_TRUE(admin.Connect(stack->Get().dataChannelPort, stack->Get().dataChannelAdmin.user,
                              stack->Get().dataChannelAdmin.password));
    bool arrived = false;
    for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
        ASSERT_TRUE(admin.Publish(meetingId + "news", "breaking"));
        arrived = bob.sink.WaitFor("Data bob breaking", 1, 300ms);
    }
    EXPECT_TRUE(arrived);
    EXPECT_EQ(bob.engine->DeleteDataChannel(), 0);

    // Kick-out: bob is told, leaves, and is refused a new lookup.
    EXPECT_EQ(alice.engine->KickOut("bob"), 0);
    ASSERT_TRUE(bob.sink.WaitFor("Member bob 17"));
    EXPECT_EQ(bob.engine->GetRoomInfo().m_conferenceState, 1);

    // Closing the meeting: the host's own room is left and reported closed.
    EXPECT_EQ(alice.engine->CloseRoom(), 0);
    ASSERT_TRUE(alice.sink.WaitFor("RoomState 5"));
    EXPECT_EQ(alice.engine->GetRoomInfo().m_conferenceState, 1);
}

TEST_F(EngineIntegrationTest, SignInFailuresComeBackWithTheServiceCode) {
    Participant mallory("alice", stack->Get());
    int code = -1;
    mallory.engine->Init("alice", "alice", "wrong", [&](int result) { code = result; });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(mallory.engine->JoinRoom("x"), 4);
}

// Closing the room reaches the stand-in engine twice, by push and by the room server (which may
// come first and start a reconnect): once the room is reported closed, no reconnect follows, and
// the room ends idle.
TEST_F(EngineIntegrationTest, ClosingTheRoomEndsItOnceWithoutAReconnect) {
    Participant alice("alice", stack->Get(), Participant::Media::StandIn);
    ASSERT_EQ(alice.Init(), 0);
    ASSERT_EQ(alice.engine->EnablePublish(false, false), 0);
    ASSERT_EQ(alice.engine->JoinRoom(NewRoom().c_str()), 0);
    ASSERT_TRUE(alice.sink.WaitFor("RoomState 3", 1, 20s));
    // The push session connects in the background (on loopback, well within a second).
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(alice.engine->CloseRoom(), 0);
    ASSERT_TRUE(alice.sink.WaitFor("RoomState 5", 1, 10s));
    std::this_thread::sleep_for(1500ms);
    const auto states = alice.sink.Starting("RoomState");
    EXPECT_EQ(std::count(states.begin(), states.end(), "RoomState 5"), 1);
    EXPECT_EQ(states.back(), "RoomState 5") << ::testing::PrintToString(states);
    EXPECT_EQ(alice.RoomState(), 1);
}

TEST_F(EngineIntegrationTest, StandInMediaFramesAndARoomServerRestart) {
    Participant alice("alice", stack->Get(), Participant::Media::StandIn);
    Participant bob("bob", stack->Get(), Participant::Media::StandIn);
    ASSERT_EQ(alice.Init(), 0);
    ASSERT_EQ(bob.Init(), 0);
    ASSERT_NO_FATAL_FAILURE(MeetWithCamera(alice, bob, NewRoom()));
    // Each side sees the other: bob the publishing host, alice the newcomer.
    ASSERT_TRUE(alice.sink.WaitFor("Member bob 1", 1, 20s));

    const std::string framesUnchecked = RemoteMediaUnchecked();
    if (!framesUnchecked.empty()) std::cout << "frames not checked: " << framesUnchecked << "\n";
    ASSERT_EQ(bob.engine->EnableSubscribeVideoStream(true, "alice", true), 0);
    if (framesUnchecked.empty()) {
        ASSERT_TRUE(WaitUntil([&] { return bob.sink.frames.load() > 3; }, 20s));
    }

    // The room server goes away and comes back: both engines report 4, rejoin and report 3 without
    // a call from the test, and bob's subscription brings the frames back.
    ASSERT_TRUE(stack->RestartRoomServer());
    ASSERT_TRUE(bob.sink.WaitFor("RoomState 4", 1, 30s));
    ASSERT_TRUE(bob.sink.WaitFor("RoomState 3", 2, 60s));
    ASSERT_TRUE(alice.sink.WaitFor("RoomState 3", 2, 60s));
    // Whether alice's camera was back before bob rejoined decides between the rejoin resubscribing
    // it and a new publish event, on which bob subscribes again as a host does.
    if (framesUnchecked.empty()) {
        const int before = bob.sink.frames.load();
        bool resubscribed = false;
        EXPECT_TRUE(WaitUntil(
            [&] {
                if (!resubscribed && bob.sink.Count("Member alice 4") >= 2) {
                    resubscribed = true;
                    bob.engine->EnableSubscribeVideoStream(true, "alice", true);
                }
                return bob.sink.frames.load() > before + 3;
            },
            20s));
    }
    // Alice's return may reach bob a moment after his own.
    EXPECT_TRUE(WaitUntil([&] { return bob.engine->GetRoomAttendees().size() == 2; }, 10s))
        << bob.engine->GetRoomAttendees().size();
}

}  // namespace
}  // namespace Zento::Testing
