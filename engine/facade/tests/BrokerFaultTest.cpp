// The brokers of a running meeting dying (SIGKILL, no goodbye) and coming back, several times in a
// row: the room server under the stand-in media engine and the push broker under the
// notifications. Two engines in one meeting recover by themselves each time, with frames and
// messages flowing again, and leave nothing running when they are uninitialised.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "engine/facade/tests/Participant.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

class BrokerFaultTest : public StackTest {
protected:
    static void Control(const std::string& command) { ASSERT_EQ(stack->Control(command), "ok") << command; }
};

// A custom message from one to the other, repeated until it arrives (a push session that has just
// come back may still be connecting: its reconnect timer ticks every 3 s, and a ThreadSanitizer
// build runs the rejoin next to it several times slower, so up to 30 s).
bool Deliver(Participant& from, Participant& to, const std::string& text) {
    const std::string line = "Custom " + text + " from " + from.userId + " to ";
    for (int attempt = 0; attempt < 120; ++attempt) {
        EXPECT_EQ(from.engine->SendCustomMessage(text.c_str(), nullptr), 0);
        if (to.sink.WaitFor(line, 1, 250ms)) return true;
    }
    return false;
}

// Frames from alice keep reaching bob; bob subscribes again when alice's camera is announced anew
// (whether the rejoin restored the subscription or a new publish event came first is a race).
// Where this run cannot carry media between members (RemoteMediaUnchecked) bob only asks for it
// (alice may not be back yet to grant it).
bool FramesFlow(Participant& bob, size_t& announced) {
    static const bool unchecked = !RemoteMediaUnchecked().empty();
    if (unchecked) {
        announced = bob.sink.Count("Member alice 4");
        bob.engine->EnableSubscribeVideoStream(true, "alice", true);
        return true;
    }
    const int before = bob.sink.frames.load();
    return WaitUntil(
        [&] {
            if (bob.sink.Count("Member alice 4") > announced) {
                announced = bob.sink.Count("Member alice 4");
                bob.engine->EnableSubscribeVideoStream(true, "alice", true);
            }
            return bob.sink.frames.load() > before + 3;
        },
        20s);
}

TEST_F(BrokerFaultTest, KilledRoomServerAndPushBrokerAreRecoveredFromEachTime) {
    // The media libraries' own threads (ThreadCountWithoutMediaLibraries) stay once started.
    const int initialThreads = ThreadCountWithoutMediaLibraries();
    if (const std::string why = RemoteMediaUnchecked(); !why.empty()) std::cout << "frames not checked: " << why << "\n";
    {
        Participant alice("alice", stack->Get(), Participant::Media::StandIn);
        Participant bob("bob", stack->Get(), Participant::Media::StandIn);
        for (Participant* p : {&alice, &bob}) {
            std::filesystem::create_directories(folder.Path() + "/" + p->userId);
            ASSERT_TRUE(p->engine->SetLogFilePath((folder.Path() + "/" + p->userId).c_str()));
        }
        ASSERT_EQ(alice.Init(), 0);
        ASSERT_EQ(bob.Init(), 0);
        ASSERT_NO_FATAL_FAILURE(MeetWithCamera(alice, bob, NewRoom()));
        size_t announced = 0;
        ASSERT_TRUE(FramesFlow(bob, announced));

        // The room server dies three times, each time after the meeting is whole again: 4, then 3.
        for (size_t round = 1; round <= 3; ++round) {
            SCOPED_TRACE("room server killed, round " + std::to_string(round));
            Control("kill room-server");
            ASSERT_TRUE(alice.sink.WaitFor("RoomState 4", round, 20s));
            ASSERT_TRUE(bob.sink.WaitFor("RoomState 4", round, 20s));
            Control("start room-server");
            ASSERT_TRUE(alice.sink.WaitFor("RoomState 3", round + 1, 30s)) << alice.log.Text();
            ASSERT_TRUE(bob.sink.WaitFor("RoomState 3", round + 1, 30s)) << bob.log.Text();
            EXPECT_TRUE(FramesFlow(bob, announced));
        }

        // Then three times in quick succession, the engines still reconnecting from the last one.
        for (int burst = 0; burst < 3; ++burst) {
            Control("kill room-server");
            std::this_thread::sleep_for(300ms);
            Control("start room-server");
        }
        ASSERT_TRUE(WaitUntil([&] { return alice.RoomState() == 3 && bob.RoomState() == 3; }, 40s))
            << alice.RoomState() << " " << bob.RoomState();
        EXPECT_TRUE(FramesFlow(bob, announced));

        // The push broker dies three times: the messages get through again each time.
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("push broker killed, round " + std::to_string(round));
            Control("kill push");
            Control("start push");
            EXPECT_TRUE(Deliver(bob, alice, "to alice " + std::to_string(round)));
            EXPECT_TRUE(Deliver(alice, bob, "to bob " + std::to_string(round)));
        }

        // Both together: the meeting is whole again, the same two members, messages and frames.
        Control("kill push");
        Control("kill room-server");
        Control("start room-server");
        Control("start push");
        ASSERT_TRUE(WaitUntil([&] { return alice.RoomState() == 3 && bob.RoomState() == 3; }, 40s));
        EXPECT_TRUE(Deliver(bob, alice, "after both"));
        EXPECT_TRUE(FramesFlow(bob, announced));
        EXPECT_TRUE(WaitUntil([&] { return alice.engine->GetRoomAttendees().size() == 2; }, 10s));
        EXPECT_EQ(bob.engine->GetRoomAttendees().size(), 2u);
        EXPECT_EQ(alice.sink.Count("RoomState 5") + bob.sink.Count("RoomState 5"), 0u);

        EXPECT_EQ(bob.engine->LeaveRoom(), 0);
        EXPECT_EQ(alice.engine->LeaveRoom(), 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCountWithoutMediaLibraries() <= initialThreads; }, 5s))
        << ThreadCountWithoutMediaLibraries() << " threads, " << initialThreads << " before";
}

// What the burst above can catch only by chance, played in order with the scripted media engine:
// the session a reconnect has just rebuilt breaks before its join is reported. The room is still
// reconnecting (no new report), and the reconnect goes on with another rebuild instead of ending
// on the rejoin that no longer exists.
TEST_F(BrokerFaultTest, ASessionThatBreaksDuringItsRejoinIsRebuiltAgain) {
    Participant alice("alice", stack->Get());
    ASSERT_EQ(alice.Init(), 0);
    ASSERT_EQ(alice.engine->JoinRoom(NewRoom().c_str()), 0);
    ASSERT_TRUE(alice.sink.WaitFor("RoomState 3"));
    RTCScript& script = *alice.script;
    const auto breakSession = [&] {
        std::lock_guard lock(script.mutex);
        script.sink->OnEngineError(script.current, 501, "lost the room server");
    };
    const auto created = [&] {
        std::lock_guard lock(script.mutex);
        return script.created;
    };
    {
        std::lock_guard lock(script.mutex);
        script.reportJoin = false;  // the rejoin's join stays unreported
    }
    breakSession();
    ASSERT_TRUE(alice.sink.WaitFor("RoomState 4"));
    const auto rejoins = [&] {
        const auto calls = script.Calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.find("rejoin=1") != std::string::npos; });
    };
    ASSERT_TRUE(WaitUntil([&] { return created() == 2 && rejoins() == 1; }, 10s));
    {
        std::lock_guard lock(script.mutex);
        script.reportJoin = true;
    }
    breakSession();
    EXPECT_TRUE(alice.sink.WaitFor("RoomState 3", 2));
    EXPECT_EQ(created(), 3);
    EXPECT_EQ(rejoins(), 2);
    EXPECT_EQ(alice.sink.Count("RoomState 4"), 1u);
    EXPECT_EQ(alice.RoomState(), 3);
}

}  // namespace
}  // namespace Zento::Testing
