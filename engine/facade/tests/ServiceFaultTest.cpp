// The meeting service misbehaving in every way a network lets it: down, answering 5xx, answering
// too slowly, closing the connection before or in the middle of its reply. Each fault is played by
// the development service itself, once at sign-in, once at the room lookup of a join and once at a
// room control in a running meeting; each ends with a result code the host can act on and an
// engine that works again, unchanged, once the service is well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/facade/tests/Participant.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

class ServiceFaultTest : public StackTest {};

TEST_F(ServiceFaultTest, EveryFaultEndsInACodeAndTheEngineWorksAgainAfterwards) {
    struct Case {
        const char* fault;
        int code;         // the public result code it ends in
        bool everyStage;  // also played at the join and in the meeting (the slow ones only at sign-in)
    };
    const Case cases[] = {
        {"down", 2, true},              // refused connection: no HTTP status while the machine is online
        {"status 500", 1, true},        // any status but 200
        {"status 503", 1, true},
        {"status 504", 1, true},        // the gateway-timeout row of the transport's table
        {"drop", 2, true},              // connection closed before a reply: no status
        {"cut", 1, true},               // status 200 and half an envelope: an unreadable reply
        {"delay 30", 2, false},         // no byte for 5 s: the transfer's low-speed guard ends it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const int initialThreads = ThreadCount();
        // A new engine each time: after UnInit an engine reports no more events.
        Participant alice("alice", stack->Get());

        // Sign-in: the code comes back through Init, and nothing is signed in.
        Fault(c.fault);
        EXPECT_EQ(alice.Init(), c.code);
        EXPECT_EQ(alice.engine->JoinRoom("x"), 4);
        Fault("none");
        ASSERT_EQ(alice.Init(), 0);
        if (!c.everyStage) continue;

        // The join's room lookup: state 2, then the join error with the code as its text, state 1.
        alice.sink.Clear();
        Fault(c.fault);
        const std::string room = NewRoom();
        ASSERT_EQ(alice.engine->JoinRoom(room.c_str()), 0);
        EXPECT_TRUE(alice.sink.WaitFor("Error 9 " + std::to_string(c.code)));
        alice.engine->WaitIdle();
        EXPECT_EQ(alice.sink.Starting("RoomState"), std::vector<std::string>{"RoomState 2"});
        EXPECT_EQ(alice.RoomState(), 1);
        Fault("none");
        ASSERT_EQ(alice.engine->JoinRoom(room.c_str()), 0);
        ASSERT_TRUE(alice.sink.WaitFor("RoomState 3"));

        // A room control in the meeting: refused with the code; the meeting itself goes on.
        Fault(c.fault);
        EXPECT_EQ(alice.engine->MuteAudio(true, "alice"), c.code);
        EXPECT_EQ(alice.engine->MuteRoom(true), c.code);
        EXPECT_EQ(alice.RoomState(), 3);
        Fault("none");
        EXPECT_EQ(alice.engine->MuteAudio(true, "alice"), 0);
        EXPECT_EQ(alice.engine->MuteRoom(true), 0);
        EXPECT_EQ(alice.engine->LeaveRoom(), 0);
        EXPECT_EQ(alice.engine->UnInit(), 0);
        alice.engine.reset();
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= initialThreads; }, 5s)) << ThreadCount();
    }
}

// The one test that waits for the transfer's time limit: a reply that keeps coming, fast enough
// for the low-speed guard, but would take 20 s. The lookup gives up at 15 s with the status and a
// part of the reply in hand: an unreadable reply, code 1.
TEST_F(ServiceFaultTest, AReplySlowerThanTheTimeLimitEndsTheJoinAtTheLimit) {
    Participant alice("alice", stack->Get());
    ASSERT_EQ(alice.Init(), 0);
    Fault("slow 20 /get");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(alice.engine->JoinRoom(NewRoom().c_str()), 0);
    ASSERT_TRUE(alice.sink.WaitFor("Error 9 1", 1, 25s));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 14s);
    EXPECT_LT(waited, 19s);
    EXPECT_EQ(alice.RoomState(), 1);
    Fault("none");
    ASSERT_EQ(alice.engine->JoinRoom(NewRoom().c_str()), 0);
    EXPECT_TRUE(alice.sink.WaitFor("RoomState 3"));
}

// UnInit and destruction while the service stalls, trickles or is down: a lookup, a room control
// on another host thread and a custom message wait for it; each ends at once, UnInit and
// destruction take less than 1 s each, and the host thread's call comes back with a code.
TEST_F(ServiceFaultTest, UnInitIsBoundedWhateverTheServiceDoes) {
    for (const char* fault : {"delay 30", "slow 30", "down"}) {
        SCOPED_TRACE(fault);
        Participant alice("alice", stack->Get());
        ASSERT_EQ(alice.Init(), 0);
        ASSERT_EQ(alice.engine->JoinRoom(NewRoom().c_str()), 0);
        ASSERT_TRUE(alice.sink.WaitFor("RoomState 3"));
        Fault(fault);
        ASSERT_EQ(alice.engine->LeaveRoom(), 0);
        ASSERT_EQ(alice.engine->JoinRoom(NewRoom().c_str()), 0);  // its lookup waits for the service
        std::atomic<int> muted{-1};
        std::thread host([&] { muted = alice.engine->MuteRoom(true); });
        std::this_thread::sleep_for(500ms);

        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(alice.engine->UnInit(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        host.join();
        EXPECT_NE(muted.load(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "the room control was not cut";
        const size_t lines = alice.sink.Lines().size();
        start = std::chrono::steady_clock::now();
        alice.engine.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(alice.sink.Lines().size(), lines);
        Fault("none");
    }
}

}  // namespace
}  // namespace Zento::Testing
