// The host calling the engine from inside its callbacks, on whatever thread they run: every call
// of the table (UnInit, DestroyConfEngine, LeaveRoom then JoinRoom, a setting) from inside every
// callback of the table (room state, member state, video frame, volume list, room error), with
// the stand-in media engine through the development stack. Each call returns within 1 s and
// nothing deadlocks or touches freed memory (the sanitizer builds run the same table); after
// UnInit or destruction no callback arrives; after LeaveRoom then JoinRoom the engine is back in
// the meeting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "engine/facade/tests/Participant.h"
#include "engine/util/Teardowns.h"
#include "test_support/PulseAudioServer.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

// The five callbacks a hook is installed in; each maps to a line prefix for `onEvent` (below) or,
// for VideoFrame, to the `onFrame` hook.
enum class Callback { RoomState, MemberState, VideoFrame, Volumes, RoomError };
// The four things the hook does from inside the callback; Destroy and UnInit end the engine,
// LeaveThenJoin and Setting expect it to stay in the meeting.
enum class Call { UnInit, Destroy, LeaveThenJoin, Setting };

// Gives the readable halves of the generated test names; the trailing "" is reached only for a
// value outside the enumerators.
const char* Name(Callback callback) {
    switch (callback) {
    case Callback::RoomState: return "RoomState";
    case Callback::MemberState: return "MemberState";
    case Callback::VideoFrame: return "VideoFrame";
    case Callback::Volumes: return "Volumes";
    case Callback::RoomError: return "RoomError";
    }
    return "";
}

const char* Name(Call call) {
    switch (call) {
    case Call::UnInit: return "UnInit";
    case Call::Destroy: return "Destroy";
    case Call::LeaveThenJoin: return "LeaveThenJoin";
    case Call::Setting: return "Setting";
    }
    return "";
}

// Runs against the development stack of StackTest, with one (Callback, Call) pair per instance, 5
// × 4 = 20 instances in all.
class CallbackCallTest : public StackTest, public ::testing::WithParamInterface<std::tuple<Callback, Call>> {};

TEST_P(CallbackCallTest, CallFromInsideTheCallback) {
    const auto [callback, call] = GetParam();
    // Volume lists need a sound server (one with a microphone playing a tone).
    std::unique_ptr<PulseAudioServer> pulse;
    // Only the volume list needs sound: a null sink as speaker and a 440 Hz sine source as the
    // default microphone, so there is a level to report.
    if (callback == Callback::Volumes) {
        pulse = std::make_unique<PulseAudioServer>();
        ASSERT_TRUE(pulse->Start({"load-module module-null-sink sink_name=speaker",
                                  "load-module module-sine-source source_name=tone frequency=440",
                                  "set-default-source tone", "set-default-sink speaker"}))
            << pulse->Error();
    }
    // Taken before the participant exists, so every thread the engine starts must be gone again by
    // the check at the end.
    const int initialThreads = ThreadCount();
    {
        Participant p("alice", stack->Get(), Participant::Media::StandIn);
        const std::string room = NewRoom();

        // What the hook saw and did, read by the test once `done` is set.
        std::atomic<bool> armed{false}, fired{false}, done{false};
        // Return codes of the call(s) made in the hook, -1 until `act` sets them; read only after
        // `done`.
        std::atomic<int> first{-1}, second{-1};
        std::atomic<long long> took{0};
        std::atomic<int> linesAtEnd{0}, framesAtEnd{0};
        // Runs the call at most once: `armed` ignores callbacks that come before the test is
        // ready, and `fired.exchange` lets only the first of several callbacks racing on different
        // threads through. It records the time spent and the sink's line and frame counts as the
        // call returned, for the checks after it.
        const auto act = [&] {
            if (!armed.load() || fired.exchange(true)) return;
            const auto start = std::chrono::steady_clock::now();
            switch (call) {
            case Call::UnInit: first = p.engine->UnInit(); break;
            // The pointer is released first so the participant does not destroy the engine a
            // second time; `p.engine` is null from here on, hence the check before the final
            // UnInit.
            case Call::Destroy: ZentoConferenceEngine::DestroyConfEngine(p.engine.release()); break;
            case Call::LeaveThenJoin:
                first = p.engine->LeaveRoom();
                second = p.engine->JoinRoom(room.c_str());
                break;
            case Call::Setting: first = p.engine->EnableDualStreamMode(true); break;
            }
            took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            linesAtEnd = static_cast<int>(p.sink.Lines().size());
            framesAtEnd = p.sink.frames.load();
            done = true;
        };
        // Event prefix that triggers the hook, e.g. "Error 2 cable" is the line
        // OnNoNetwork("cable") below produces; VideoFrame gets "" so only `onFrame` can trigger
        // it.
        const std::string prefix = callback == Callback::RoomState     ? "RoomState 3"
                                   : callback == Callback::MemberState ? "Member "
                                   : callback == Callback::Volumes     ? "Volumes"
                                   : callback == Callback::RoomError   ? "Error 2 cable"
                                                                       : "";
        // `rfind(prefix, 0) == 0` is a starts-with test; the prefix is captured by value.
        p.sink.onEvent = [&, prefix](const std::string& line) {
            if (!prefix.empty() && line.rfind(prefix, 0) == 0) act();
        };
        p.sink.onFrame = [&](const char*, ConferenceEngine::Frame*) {
            if (callback == Callback::VideoFrame) act();
        };

        ASSERT_EQ(p.Init(), 0) << p.log.Text();
        ASSERT_EQ(p.engine->EnablePublish(false, false), 0);
        ASSERT_EQ(p.engine->EnableExternalRender(true), 0);
        // Room and member state are armed before joining so the join's own reports trigger the
        // call; the other callbacks are armed after the join, when their trigger is started.
        if (callback == Callback::RoomState || callback == Callback::MemberState) armed = true;
        ASSERT_EQ(p.engine->JoinRoom(room.c_str()), 0);
        ASSERT_TRUE(p.sink.WaitFor("RoomState 3", 1, 20s)) << p.log.Text();
        armed = true;
        // Starts the trigger for the remaining callbacks: a preview for frames (external render
        // was enabled above), a volume list every 1000 ms, or a no-network report.
        switch (callback) {
        case Callback::VideoFrame: ASSERT_EQ(p.engine->StartPreview(), 0); break;
        case Callback::Volumes: ASSERT_EQ(p.engine->EnableAudioVolumeIndication(true, 1000), 0); break;
        case Callback::RoomError: p.manager->OnNoNetwork("cable"); break;
        default: break;
        }
        ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 20s)) << "the callback never came";
        EXPECT_LT(took.load(), 1000) << "ms inside the callback";

        switch (call) {
        case Call::UnInit:
        case Call::Destroy: {
            if (call == Call::UnInit) EXPECT_EQ(first.load(), 0);
            // A callback already running on another thread may still end; none starts later.
            std::this_thread::sleep_for(300ms);
            const size_t lines = p.sink.Lines().size();
            const int frames = p.sink.frames.load();
            std::this_thread::sleep_for(700ms);
            EXPECT_EQ(p.sink.Lines().size(), lines) << "an event after the end";
            EXPECT_EQ(p.sink.frames.load(), frames) << "a frame after the end";
            // At most one line beyond those counted as the call returned, allowing for one
            // callback that was already running on another thread.
            EXPECT_LE(lines, static_cast<size_t>(linesAtEnd.load()) + 1);
            // 4 is the answer every meeting call gives while the engine is not initialised.
            if (call == Call::UnInit) EXPECT_EQ(p.engine->JoinRoom(room.c_str()), 4);
            break;
        }
        case Call::LeaveThenJoin:
            EXPECT_EQ(first.load(), 0);
            EXPECT_EQ(second.load(), 0);
            // Two "RoomState 3" reports, the first join's and the rejoin's, and the engine still
            // in state 3.
            EXPECT_TRUE(WaitUntil([&] { return p.sink.Count("RoomState 3") >= 2 && p.RoomState() == 3; }, 20s))
                << p.log.Text();
            break;
        case Call::Setting:
            EXPECT_EQ(first.load(), 0);
            EXPECT_EQ(p.RoomState(), 3);
            break;
        }
        // Skipped after Destroy, which left `p.engine` null.
        if (p.engine) EXPECT_EQ(p.engine->UnInit(), 0);
    }
    // Pending teardowns are waited for before threads are counted, so the count is not taken while
    // they still run.
    Teardowns::Instance().WaitAll();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= initialThreads; }, 5s))
        << ThreadCount() << " threads, " << initialThreads << " before";
}

// 20 instances named like "RoomState_UnInit", built from the names above.
INSTANTIATE_TEST_SUITE_P(Table, CallbackCallTest,
                         ::testing::Combine(::testing::Values(Callback::RoomState, Callback::MemberState,
                                                              Callback::VideoFrame, Callback::Volumes,
                                                              Callback::RoomError),
                                            ::testing::Values(Call::UnInit, Call::Destroy, Call::LeaveThenJoin,
                                                              Call::Setting)),
                         [](const auto& info) {
                             return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace Zento::Testing
