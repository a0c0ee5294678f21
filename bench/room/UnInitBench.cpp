// UnInit benchmark: how long UnInit plus destruction of an engine take while it is in a meeting
// and the meeting service stalls (a lookup, a room-control call and a custom message waiting for
// replies that take 30 s), and while it reconnects to a room server that is down (the media
// engine's join waiting), next to the same engine's UnInit plus destruction when it is signed in
// and idle, measured in the same run. Median and maximum over alternating rounds, with the
// stand-in media engine through the development stack (a new one each round).
//
//   uninit_bench [rounds]     (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/ZentoConferenceEngineImpl.h"
#include "engine/facade/tests/QuietTaskManager.h"
#include "engine/util/Teardowns.h"
#include "test_support/DevStack.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/RecordingSink.h"
#include "test_support/TempDir.h"

using namespace Zento;
using namespace Zento::Testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    std::vector<double> ms;
    double Median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

class Bench {
public:
    explicit Bench(DevStack& stack) : stack(stack) {}

    // One round of a scenario: an engine signed in (and set up by prepare), then UnInit and
    // destruction timed. Negative when the set-up failed.
    double Round(const std::function<bool(ZentoConferenceEngineImpl&, RecordingSink&)>& prepare) {
        RecordingSink sink;
        auto manager = MakeQuietTaskManager(nullptr);
        ZentoEngineDependencies dependencies;
        dependencies.room.networkAvailable = [] { return true; };
        dependencies.room.reconnectDelay = 300ms;
        dependencies.taskManager = manager.get();
        Settings::Values settings;
        settings.appKey = stack.Get().appKey;
        settings.appSecret = stack.Get().appSecret;
        settings.tlsCaBundle = stack.Get().caBundle;
        dependencies.settings = settings;
        auto engine = std::make_unique<ZentoConferenceEngineImpl>(&sink, dependencies);
        engine->SetRootHost(stack.Get().rootHost.c_str());
        int code = -1;
        engine->Init("alice", "alice", "alice-pw", [&](int result) { code = result; });
        std::vector<std::thread> callers;
        if (code != 0) std::fprintf(stderr, "sign-in failed: %d\n", code);
        bool ready = code == 0 && prepare(*engine, sink);
        if (ready) {
            // Host threads stuck in calls that wait for the service (no reply while it stalls).
            if (stalled) {
                callers.emplace_back([&engine] { engine->CloseRoom(); });
                callers.emplace_back([&engine] { engine->MuteAudio(true, "alice"); });
                engine->SendCustomMessage("hello", nullptr);
                std::this_thread::sleep_for(300ms);
            }
        }
        // The host threads' calls are cut by UnInit; they return before the engine is destroyed
        // (untimed: a host never destroys an engine another of its threads is calling).
        auto start = Clock::now();
        engine->UnInit();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (auto& caller : callers) caller.join();
        start = Clock::now();
        engine.reset();
        ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        stack.Control("fault service none");
        Teardowns::Instance().WaitAll();
        return ready ? ms : -1;
    }

    bool stalled = false;

private:
    DevStack& stack;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    TempDir folder;
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", folder.Make("data"));
    ScopedConnectivity online{true};
    int next = 0;
    Figures idle, stalled, reconnecting;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        // A stack of its own each round: the development service does not get its room-server
        // connection back after the room server was stopped.
        DevStack stack;
        if (!stack.Start()) {
            std::fprintf(stderr, "the development stack did not start:\n%s\n", stack.Log().c_str());
            return 1;
        }
        ScopedEnv bundle;
        bundle.Set("ZENTO_TLS_CA_BUNDLE", stack.Get().caBundle);
        Bench bench(stack);
        const auto enter = [&](ZentoConferenceEngineImpl& engine, RecordingSink& sink) {
            engine.EnablePublish(false, false);
            const std::string room = "bench-" + std::to_string(++next);
            if (engine.JoinRoom(room.c_str()) == 0 && sink.WaitFor("RoomState 3", 1, 20s)) return true;
            std::fprintf(stderr, "could not enter the meeting:");
            for (const auto& line : sink.Lines()) std::fprintf(stderr, " [%s]", line.c_str());
            std::fprintf(stderr, "\n");
            return false;
        };
        bench.stalled = false;
        const double a = bench.Round([](ZentoConferenceEngineImpl&, RecordingSink&) { return true; });
        bench.stalled = true;
        const double b = bench.Round([&](ZentoConferenceEngineImpl& engine, RecordingSink& sink) {
            if (!enter(engine, sink)) return false;
            stack.Control("fault service delay 30");
            // A leave and a new join: the new room's lookup waits for the service too.
            return engine.LeaveRoom() == 0 && engine.JoinRoom(("bench-" + std::to_string(++next)).c_str()) == 0;
        });
        bench.stalled = false;
        const double c = bench.Round([&](ZentoConferenceEngineImpl& engine, RecordingSink& sink) {
            if (!enter(engine, sink)) return false;
            // The room server goes away: the media engine reports the break, the room reconnects
            // and its media join waits for a room server that does not answer.
            if (!stack.StopRoomServer()) {
                std::fprintf(stderr, "the room server did not stop\n");
                return false;
            }
            if (!sink.WaitFor("RoomState 4", 1, 20s)) {
                std::fprintf(stderr, "no reconnect\n");
                return false;
            }
            std::this_thread::sleep_for(1s);
            return true;
        });
        for (const auto& [value, into] : {std::pair{a, &idle}, std::pair{b, &stalled}, std::pair{c, &reconnecting}}) {
            if (value < 0) {
                ++failed;
            } else {
                into->ms.push_back(value);
            }
        }
    }
    std::printf("UnInit + destruction, %d rounds (median / max, ms)\n", rounds);
    std::printf("  idle (baseline)              %8.1f / %8.1f\n", idle.Median(), idle.Max());
    std::printf("  meeting, service stalled     %8.1f / %8.1f   ratio %.2f\n", stalled.Median(), stalled.Max(),
                idle.Median() > 0 ? stalled.Median() / idle.Median() : 0.0);
    std::printf("  meeting, reconnecting        %8.1f / %8.1f   ratio %.2f\n", reconnecting.Median(),
                reconnecting.Max(), idle.Median() > 0 ? reconnecting.Median() / idle.Median() : 0.0);
    if (failed) std::printf("  %d rounds could not be set up and were left out\n", failed);
    return 0;
}
