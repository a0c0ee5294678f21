// Room events benchmark: events per second from the media engine's callbacks through the room to
// the host's sink, and CPU time per event, next to the same events delivered with one new
// detached thread per event (the design the engine replaced), measured in the same run.
//
// Both paths get the same callback (active speaker of a member in the room: a membership check
// under the table's lock, then a call of the sink) from one producer thread playing the media
// engine; a round ends when the sink has seen every event. Medians of alternating rounds.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/http/HttpAPI.h"
#include "engine/room/EventChannel.h"
#include "engine/room/Room.h"
#include "engine/util/Settings.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/HttpTestServer.h"
#include "test_support/ScriptedRTCEngine.h"
#include "test_support/TempDir.h"

using namespace Zento;
using namespace Zento::ConferenceEngine;
using Clock = std::chrono::steady_clock;

namespace {

// Counts active-speaker events and wakes the waiter when the expected number has arrived.
class CountingSink : public ZentoConferenceEngineEvent {
public:
    // Clears the count and sets the target under the lock; Round calls it before starting the
    // producer, so no event of the new round is counted against the old target.
    void Expect(long count) {
        std::lock_guard lock(mutex);
        seen = 0;
        expected = count;
    }
    // The predicate form copes with spurious wake-ups and with a target already reached before the
    // wait starts; false means the timeout ran out first.
    bool Wait(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, timeout, [&] { return seen >= expected; });
    }
    // Every call is counted; the waiter is woken as soon as the count reaches the target, and
    // again on each later call.
    void OnActiveSpeaker(const ConfRoom&, const char*, int) override {
        std::lock_guard lock(mutex);
        if (++seen >= expected) done.notify_all();
    }
    // The remaining callbacks are empty: only active-speaker events take part in the benchmark.
    void OnRtcStats(const ConfRoom&, ZentoConferenceEngineRTCStats*) override {}
    void OnAudioStateChanged(const ConfRoom&, const char*, int) override {}
    void OnVideoStateChanged(const ConfRoom&, const char*, int, int, int) override {}
    void OnRoomMemberStateChange(const ConfRoom&, const char*, int) override {}
    void OnRoomStateChange(const ConfRoom&, int) override {}
    void OnRoomMemberVideoFrame(const ConfRoom&, const char*, Frame*) override {}
    void OnRoomError(const ConfRoom&, int, const char*) override {}
    void OnCustomMessage(const ConfRoom&, const char*, const char*, const char*) override {}
    void OnAudioDeviceStateChange(int, int) override {}
    void OnAudioDefaultDeviceChanged(int) override {}
    void OnVideoDeviceStateChange(int) override {}
    void OnNetworkQuality(const ConfRoom&, const char*, int, int) override {}
    void OnSnapshotTaken(const ConfRoom&, const char*, int, const char*, int, int, int) override {}
    void OnAudioVolumeIndication(const ConfRoom&, std::vector<AudioVolumeInfo>*) override {}
    void OnDataMessageReceived(const ConfRoom&, const char*) override {}

private:
    std::mutex mutex;
    std::condition_variable done;
    long seen = 0;
    long expected = 0;
};

// The replaced design: the callback checks membership, copies, and starts a detached thread that
// calls the sink.
class ThreadPerEvent {
public:
    // Holds references only, so the table and the sink must outlive this object and every thread
    // it starts.
    ThreadPerEvent(ZentoConferenceEngineInfo& info, ZentoConferenceEngineEvent& sink) : info(info), sink(sink) {}
    void OnEngineActiveSpeaker(const std::string& userId, int volume) {
        // An empty or unknown user id never reaches the sink, so the sink's count would fall short
        // and Round would stop the program with "events lost".
        if (userId.empty() || !info.ContainsUser(userId)) return;
        ConfRoom room{"r1", "u1"};
        // The room, user id and volume are captured by value, so each thread keeps its own copies
        // after the caller returns.
        std::thread([this, room, userId, volume] { sink.OnActiveSpeaker(room, userId.c_str(), volume); }).detach();
    }

private:
    ZentoConferenceEngineInfo& info;
    ZentoConferenceEngineEvent& sink;
};

// User plus system time of the whole process, all threads included. For example, 1 s and 250000 us
// of user time with no system time gives 1.25.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double eventsPerSecond;
    double cpuMicrosPerEvent;
};

// The wall time covers both the producer's loop and the wait until the sink has seen every event.
// The CPU time is process-wide, so work done on other threads (the room's delivery, the baseline's
// threads) is included. For example, 20000 events in 0.5 s is 40000 events/s, and 0.2 s of CPU is
// 10 us per event. Volumes cycle through 0 to 255.
template <class Fire>
Result Round(CountingSink& sink, long events, const Fire& fire) {
    sink.Expect(events);
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    std::thread producer([&] {
        for (long i = 0; i < events; ++i) fire(static_cast<int>(i & 255));
    });
    producer.join();
    // A round that loses events stops the whole run with exit status 1 instead of reporting
    // figures.
    if (!sink.Wait(std::chrono::seconds(120))) {
        std::fprintf(stderr, "events lost\n");
        std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    return {static_cast<double>(events) / seconds, cpu * 1e6 / static_cast<double>(events)};
}

// With five rounds this picks the third value; with an even count it takes the upper of the two
// middle values.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const long events = argc > 1 ? std::atol(argv[1]) : 20000;
    constexpr int kRounds = 5;

    Testing::TempDir folder;
    Testing::ScopedEnv env;
    // The room's data for this run is kept under a temporary folder.
    env.Set("XDG_DATA_HOME", folder.Make("data"));
    Testing::ScopedConnectivity online(true);
    Testing::HttpTestServer service;
    // Paths containing "/profile/get" get one reply; every other path gets a meeting reply that
    // names the room server.
    service.SetHandler([](const Testing::HttpTestServer::Request& request) {
        if (request.path.find("/profile/get") != std::string::npos) {
            return Testing::HttpTestServer::Reply{200, R"({"errcode":0,"data":{"ss":"S"}})"};
        }
        return Testing::HttpTestServer::Reply{
            200, R"({"errcode":0,"data":{"meetingId":"m1","roomServer":{"host":"h","wssPort":"1","lps":""}}})"};
    });
    if (!service.Start()) return 1;

    // A room in state 3 with member u2, driven by the scripted media engine.
    auto script = std::make_shared<Testing::RTCScript>();
    ZentoRTCEngineMember member;
    member.userId = "u2";
    script->members = {member};
    CountingSink sink;
    auto channel = std::make_shared<EventChannel>(&sink);
    auto http = std::make_shared<HttpAPI>(nullptr, DeviceIdentity{}, Settings::Read());
    http->SetRootHost(service.Url());
    RoomDependencies dependencies;
    dependencies.createMediaEngine = Testing::ScriptedRTCEngine::Factory(script);
    dependencies.networkAvailable = [] { return true; };
    Room room(http, nullptr, dependencies);
    int code = -1;
    room.Init("u1", "Ann", "pw", [&](int result) { code = result; }, channel);
    // The result is read right after Init, so Init must have called back by then; otherwise code
    // is still -1 and the run fails.
    if (code != 0 || room.JoinRoom("r1") != 0) return 1;
    // Polls for state 3 for up to 500 × 10 ms = 5 s, then waits for the room to go idle and checks
    // the state once more.
    for (int i = 0; i < 500 && room.Session().roomState != 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    room.WaitIdle();
    if (room.Session().roomState != 3) return 1;
    ZentoRTCEngine* media = script->Current();

    // A separate membership table for the baseline that also contains u2, so both paths pass the
    // membership check and reach the sink.
    ZentoConferenceEngineInfo table;
    table.SetUser("u2", new ZentoConferenceEngineUser("u2", "u2"));
    ThreadPerEvent baseline(table, sink);
    const std::string speaker = "u2";

    std::vector<double> roomRate, roomCpu, threadRate, threadCpu;
    // Each round runs the room and then the baseline one after the other, on the same sink; Expect
    // resets the count between them.
    for (int round = 0; round < kRounds; ++round) {
        const Result ours = Round(sink, events, [&](int v) { room.OnEngineActiveSpeaker(media, speaker, v); });
        const Result theirs = Round(sink, events, [&](int v) { baseline.OnEngineActiveSpeaker(speaker, v); });
        roomRate.push_back(ours.eventsPerSecond);
        roomCpu.push_back(ours.cpuMicrosPerEvent);
        threadRate.push_back(theirs.eventsPerSecond);
        threadCpu.push_back(theirs.cpuMicrosPerEvent);
    }
    std::printf("room events: %ld events per round, medians of %d alternating rounds\n", events, kRounds);
    std::printf("  room (ordered event channel): %10.0f events/s  %6.2f us CPU/event\n", Median(roomRate),
                Median(roomCpu));
    std::printf("  baseline (thread per event):  %10.0f events/s  %6.2f us CPU/event\n", Median(threadRate),
                Median(threadCpu));
    // Ratios of the medians: above 1 in the first figure means the room delivers more events per
    // second; below 1 in the second means it uses less CPU per event.
    std::printf("  ratio: %.1fx the events per second, %.2fx the CPU per event\n", Median(roomRate) / Median(threadRate),
                Median(roomCpu) / Median(threadCpu));
    return 0;
}
