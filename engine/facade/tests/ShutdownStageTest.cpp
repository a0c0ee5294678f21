// The host ending an engine at every stage of a join and of a reconnect, by UnInit (then
// destruction) or by destruction alone: the call comes back within the lookup it may have to wait
// for, no event reaches the host afterwards, every media engine made is destroyed, no thread is
// left, a lookup still in flight does not go on to join the meeting, and after UnInit the same
// engine signs in and joins again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>

#include "engine/facade/tests/Participant.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

class ShutdownStageTest : public StackTest {};

size_t CallsStarting(RTCScript& script, const std::string& prefix) {
    const auto calls = script.Calls();
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

void ReportJoins(RTCScript& script, bool report) {
    std::lock_guard lock(script.mutex);
    script.reportJoin = report;
}

int Created(RTCScript& script) {
    std::lock_guard lock(script.mutex);
    return script.created;
}

// The media session of the room breaks, as the room server going away would report it.
void BreakSession(RTCScript& script) {
    std::lock_guard lock(script.mutex);
    script.sink->OnEngineError(script.current, 501, "lost the room server");
}

TEST_F(ShutdownStageTest, EndingTheEngineAtEveryStageOfAJoinAndAReconnect) {
    // Each stage is reached from a signed-in participant; lookups held by the service take 2 s.
    struct Stage {
        const char* name;
        bool lookupHeld;  // the media engine must never be asked to join afterwards
        std::function<void(ShutdownStageTest&, Participant&)> reach;
    };
    const auto inRoom = [](ShutdownStageTest&, Participant& p) {
        ASSERT_EQ(p.engine->JoinRoom(NewRoom().c_str()), 0);
        ASSERT_TRUE(p.sink.WaitFor("RoomState 3"));
    };
    // In the room, then the session breaks while the service plays fault.
    const auto reconnecting = [inRoom](ShutdownStageTest& t, Participant& p, const std::string& fault) {
        inRoom(t, p);
        Fault(fault);
        BreakSession(*p.script);
        ASSERT_TRUE(p.sink.WaitFor("RoomState 4"));
        ASSERT_TRUE(WaitUntil([&] { return Created(*p.script) == 2; }, 10s));  // the rebuild has begun
    };
    const Stage stages[] = {
        {"signed in", false, [](ShutdownStageTest&, Participant&) {}},
        {"join: room lookup in flight", true,
         [](ShutdownStageTest&, Participant& p) {
             Fault("delay 2 /get");
             ASSERT_EQ(p.engine->JoinRoom(NewRoom().c_str()), 0);
             std::this_thread::sleep_for(300ms);
         }},
        {"join: media join in flight", false,
         [](ShutdownStageTest&, Participant& p) {
             ReportJoins(*p.script, false);
             ASSERT_EQ(p.engine->JoinRoom(NewRoom().c_str()), 0);
             ASSERT_TRUE(WaitUntil([&] { return CallsStarting(*p.script, "Join ") == 1; }, 10s));
         }},
        {"in the room", false, inRoom},
        {"left the room", false,
         [inRoom](ShutdownStageTest& t, Participant& p) {
             inRoom(t, p);
             ASSERT_EQ(p.engine->LeaveRoom(), 0);
         }},
        {"reconnect: waiting between attempts", false,
         [reconnecting](ShutdownStageTest& t, Participant& p) {
             reconnecting(t, p, "status 503 /get");
             std::this_thread::sleep_for(300ms);
         }},
        {"reconnect: room lookup in flight", true,
         [reconnecting](ShutdownStageTest& t, Participant& p) { reconnecting(t, p, "delay 2 /get");
         }},
        {"reconnect: media rejoin in flight", false,
         [inRoom](ShutdownStageTest& t, Participant& p) {
             inRoom(t, p);
             ReportJoins(*p.script, false);
             BreakSession(*p.script);
             ASSERT_TRUE(WaitUntil([&] { return CallsStarting(*p.script, "Join ") == 2; }, 10s));
         }},
        {"reconnect: rejoined", false,
         [inRoom](ShutdownStageTest& t, Participant& p) {
             inRoom(t, p);
             BreakSession(*p.script);
             ASSERT_TRUE(p.sink.WaitFor("RoomState 3", 2));
         }},
    };

    for (const bool unInitFirst : {true, false}) {
        for (const auto& stage : stages) {
            SCOPED_TRACE(std::string(stage.name) + (unInitFirst ? ", UnInit" : ", destroyed without UnInit"));
            const int initialThreads = ThreadCount();
            auto destroyed = std::make_shared<std::atomic<int>>(0);
            {
                // Reconnect attempts 3 s apart, so the waiting stage really waits.
                Participant p("alice", stack->Get(), Participant::Media::Scripted, 3s);
                p.script->onDestroy = [destroyed] { ++*destroyed; };
                const bool fatalBefore = HasFatalFailure();
                ASSERT_EQ(p.Init(), 0);
                stage.reach(*this, p);
                if (HasFatalFailure() && !fatalBefore) continue;
                const size_t joinsBefore = CallsStarting(*p.script, "Join ");

                const auto start = std::chrono::steady_clock::now();
                if (unInitFirst) {
                    EXPECT_EQ(p.engine->UnInit(), 0);
                } else {
                    p.engine.reset();
                }
                EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
                const size_t linesAtEnd = p.sink.Lines().size();
                Fault("none");
                ReportJoins(*p.script, true);
                if (stage.lookupHeld) {
                    std::this_thread::sleep_for(2s);  // the held lookup's reply has come and gone
                    EXPECT_EQ(CallsStarting(*p.script, "Join "), joinsBefore) << "joined after the end";
                }
                if (unInitFirst) {
                    EXPECT_EQ(p.engine->JoinRoom("x"), 4);
                    // The same engine works again (UnInit forgot the root host; no more events
                    // are reported: poll the state).
                    ASSERT_EQ(p.engine->SetRootHost(stack->Get().rootHost.c_str()), 0);
                    ASSERT_EQ(p.Init(), 0);
                    ASSERT_EQ(p.engine->JoinRoom(NewRoom().c_str()), 0);
                    EXPECT_TRUE(WaitUntil([&] { return p.RoomState() == 3; }, 10s));
                    EXPECT_EQ(p.engine->UnInit(), 0);
                    p.engine.reset();
                }
                EXPECT_EQ(p.sink.Lines().size(), linesAtEnd) << "an event after the end";
                EXPECT_EQ(destroyed->load(), Created(*p.script));
            }
            EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= initialThreads; }, 5s))
                << ThreadCount() << " threads, " << initialThreads << " before";
        }
    }
}

}  // namespace
}  // namespace Zento::Testing
