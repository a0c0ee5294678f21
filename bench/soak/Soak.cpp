// zento_soak: the engine held in use for a long time through the development stack and the
// stand-in media engine, with the process's memory (RSS, and of it what the heap holds in use)
// and thread count printed as it goes:
//   1. join/leave cycles of one signed-in engine (default 1,000);
//   2. a meeting of three participants, one hour of it compressed: each publishes its camera and
//      receives the other two, and sends custom messages and mutes and unmutes itself, as many
//      as an hour of the meeting would have, in the time its frames take at the camera rate given.
// It runs itself inside a private network namespace (devstack/media-namespace), where the stack's
// SFUs carry the cameras.
// The figures are compared after a warm-up (the first cycles fill the allocator's pools, the
// libraries' one-time state and the log) with the end; the verdict is "flat" when the threads are
// the same and RSS has grown by less than the allowance. The heap figure tells a growth of what
// is kept (a collection that grows) from one of the allocator's free space. Outside CI: it runs
// for minutes.
//
//   zento_soak [--cycles N] [--meeting-minutes M] [--fps F] [--allowance-kib K]
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/ZentoConferenceEngineImpl.h"
#include "platform/linux/ProcStats.h"
#include "test_support/ChildProcess.h"
#include "test_support/DevStack.h"
#include "test_support/RecordingSink.h"
#include "test_support/TempDir.h"
#include "test_support/ThreadCount.h"

using namespace std::chrono_literals;
using Zento::Testing::DevStack;
using Zento::Testing::RecordingSink;
using Zento::Testing::WaitUntil;

namespace {

// The figures of a meeting hour the compressed one is made of.
constexpr int kReferenceFps = 15;            // a received camera stream
constexpr int kMessagesPerHour = 720;        // one custom message every 5 s from each participant
constexpr int kMuteTogglesPerHour = 360;     // each participant mutes or unmutes itself every 10 s

struct Sample {
    long rssKib = 0;
    long heapKib = 0;  // allocated and not yet freed, over every arena
    int threads = 0;
};

Sample Measure() {
    Sample sample;
    uint64_t rss = 0;
    if (Zento::Platform::ReadResidentSetKB(rss)) sample.rssKib = static_cast<long>(rss);
    sample.threads = Zento::Testing::ThreadCountWithoutMediaLibraries();
    const struct mallinfo2 heap = mallinfo2();
    sample.heapKib = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
    return sample;
}

void Print(const char* when, const Sample& sample) {
    std::printf("%-34s RSS %8ld KiB  heap in use %8ld KiB  threads %3d\n", when, sample.rssKib, sample.heapKib,
                sample.threads);
    std::fflush(stdout);
}

struct Participant {
    Participant(const std::string& userId, const DevStack::Settings& stack, const std::string& logFolder)
        : userId(userId) {
        ZentoEngineDependencies dependencies;
        Zento::Settings::Values settings;
        settings.appKey = stack.appKey;
        settings.appSecret = stack.appSecret;
        settings.tlsCaBundle = stack.caBundle;
        dependencies.settings = settings;
        engine = std::make_unique<ZentoConferenceEngineImpl>(&sink, dependencies);
        engine->SetLogFilePath(logFolder.c_str());
        engine->SetRootHost(stack.rootHost.c_str());
    }
    ~Participant() {
        engine->UnInit();
        engine.reset();
    }
    bool Init() {
        int code = -1;
        engine->Init(userId.c_str(), userId.c_str(), (userId + "-pw").c_str(), [&](int result) { code = result; });
        return code == 0;
    }
    int State() { return engine->GetRoomInfo().m_conferenceState; }

    std::string userId;
    RecordingSink sink;
    std::unique_ptr<ZentoConferenceEngineImpl> engine;
};

std::string Folder(const Zento::Testing::TempDir& base, const std::string& name) {
    const std::string path = base.Path() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

int Fail(const char* what) {
    std::fprintf(stderr, "zento_soak: %s\n", what);
    return 2;
}

bool Flat(const char* phase, const Sample& from, const Sample& to, long allowanceKib) {
    const long grown = to.rssKib - from.rssKib;
    const bool flat = grown < allowanceKib && to.threads == from.threads;
    std::printf("%s: RSS %+ld KiB, heap in use %+ld KiB, threads %+d -> %s (allowance %ld KiB)\n", phase, grown,
                to.heapKib - from.heapKib, to.threads - from.threads, flat ? "flat" : "NOT FLAT", allowanceKib);
    return flat;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = 1000;
    int meetingMinutes = 60;
    int fps = 60;
    long allowanceKib = 4096;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::atol(argv[i + 1]);
        if (name == "--cycles") cycles = static_cast<int>(value);
        else if (name == "--meeting-minutes") meetingMinutes = static_cast<int>(value);
        else if (name == "--fps") fps = static_cast<int>(value);
        else if (name == "--allowance-kib") allowanceKib = value;
        else return Fail("usage: zento_soak [--cycles N] [--meeting-minutes M] [--fps F (1-60)] [--allowance-kib K]");
    }
    if (cycles < 100 || meetingMinutes < 1 || fps < 1 || fps > 60) return Fail("cycles >= 100, minutes >= 1, fps 1-60");
    // Members receive each other's cameras only through the stack's SFUs, inside a private network
    // namespace of our own; without one the meeting runs and its frames are not counted.
    const std::string noMedia = Zento::Testing::EnterMediaNamespace(argc, argv);
    if (!noMedia.empty()) std::printf("frames not counted: %s\n", noMedia.c_str());

    Zento::Testing::TempDir folder;
    Zento::Testing::ScopedEnv env;
    DevStack stack;
    if (!stack.Start()) return Fail(("the development stack did not start\n" + stack.Log()).c_str());
    stack.ApplyEnvironment(env);  // the stand-in media engine reads the authority from the environment
    env.Set("XDG_DATA_HOME", folder.Make("data"));
    bool flat = true;

    Print("start", Measure());
    // --- 1. join/leave cycles ------------------------------------------------------------------
    {
        Participant carol("carol", stack.Get(), Folder(folder, "logs/carol"));
        if (!carol.Init()) return Fail("carol could not sign in");
        const int warmUp = cycles / 20;
        Sample warm;
        const auto started = std::chrono::steady_clock::now();
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            const std::string room = "soak-cycle-" + std::to_string(cycle);
            if (const int code = carol.engine->JoinRoom(room.c_str()); code != 0) {
                std::string lines;
                for (const auto& line : carol.sink.Lines()) lines += line + "\n";
                return Fail(("cycle " + std::to_string(cycle) + ": JoinRoom refused with " + std::to_string(code) +
                             ", room state " + std::to_string(carol.State()) + ", events:\n" + lines).c_str());
            }
            if (!WaitUntil([&] { return carol.State() == 3; }, 20s, 2ms)) return Fail("a join did not complete");
            if (carol.engine->LeaveRoom() != 0) return Fail("LeaveRoom refused");
            // The leave itself runs on the room's worker.
            if (!WaitUntil([&] { return carol.State() == 1; }, 20s, 2ms)) return Fail("a leave did not complete");
            carol.sink.Clear();  // the recorder's own lines would otherwise grow with every cycle
            if (cycle == warmUp) {
                warm = Measure();
                Print(("after " + std::to_string(cycle) + " cycles (warm-up)").c_str(), warm);
            }
            if (cycle % (cycles / 4) == 0) Print(("after " + std::to_string(cycle) + " cycles").c_str(), Measure());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%d join/leave cycles in %.0f s (%.0f ms each)\n", cycles, seconds, 1000 * seconds / cycles);
        flat = Flat("join/leave cycles, warm-up to end", warm, Measure(), allowanceKib) && flat;
    }
    Print("after the cycles' engine is gone", Measure());

    // --- 2. the compressed meeting hour --------------------------------------------------------
    {
        std::vector<std::unique_ptr<Participant>> people;
        for (const char* user : {"alice", "bob", "carol"}) {
            people.push_back(std::make_unique<Participant>(user, stack.Get(), Folder(folder, std::string("logs/") + user)));
            Participant& p = *people.back();
            if (!p.Init()) return Fail("a participant could not sign in");
            Zento::ConferenceEngine::VideoOption camera;
            camera.devType = 1;
            camera.resolution = 120;  // 160x120
            camera.fps = static_cast<uint16_t>(fps);
            p.engine->SetCameraDevice(camera);
            p.engine->EnablePublish(false, true);
            p.engine->EnableExternalRender(true);
            if (p.engine->JoinRoom("soak-meeting") != 0) return Fail("JoinRoom refused");
            if (!WaitUntil([&] { return p.State() == 3; }, 20s)) return Fail("a join did not complete");
        }
        // Everyone takes the other two cameras, subscribing again whenever a camera is announced.
        const auto subscribeAll = [&] {
            for (auto& p : people) {
                for (auto& other : people) {
                    if (other != p) p->engine->EnableSubscribeVideoStream(true, other->userId.c_str(), true);
                }
            }
        };
        if (!WaitUntil([&] { return people[0]->engine->GetRoomAttendees().size() == 3; }, 20s)) {
            return Fail("the three participants do not see each other");
        }
        subscribeAll();
        std::this_thread::sleep_for(2s);
        const Sample meetingStart = Measure();
        Print("meeting: all three in, receiving", meetingStart);

        const int framesPerStream = meetingMinutes * 60 * kReferenceFps;
        const auto length = std::chrono::milliseconds(static_cast<long>(framesPerStream) * 1000 / fps);
        const int messages = kMessagesPerHour * meetingMinutes / 60;
        const int toggles = kMuteTogglesPerHour * meetingMinutes / 60;
        const int steps = std::max(messages, toggles);
        const auto step = length / steps;
        int framesBefore = 0;
        for (auto& p : people) framesBefore += p->sink.frames.load();
        const auto started = std::chrono::steady_clock::now();
        int sent = 0, toggled = 0, refused = 0;
        for (int i = 0; i < steps; ++i) {
            for (auto& p : people) {
                if (i * messages / steps != (i + 1) * messages / steps) {
                    refused += p->engine->SendCustomMessage(("message " + std::to_string(i)).c_str(), nullptr) != 0;
                    ++sent;
                }
                if (i * toggles / steps != (i + 1) * toggles / steps) {
                    refused += p->engine->MuteAudio(toggled % 2 == 0, p->userId.c_str()) != 0;
                    ++toggled;
                }
                p->sink.Clear();  // the lines are counted below by kind, not kept
            }
            std::this_thread::sleep_until(started + step * (i + 1));
            if ((i + 1) % (steps / 4) == 0) {
                Print(("meeting: " + std::to_string(meetingMinutes * (i + 1) / steps) + " min equivalent").c_str(),
                      Measure());
            }
        }
        int frames = -framesBefore;
        for (auto& p : people) frames += p->sink.frames.load();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("meeting: %.0f s for %d min at %d fps: %s frames received (%d expected: 6 streams x %d), "
                    "%d messages and %d mute changes sent (%d refused)\n",
                    seconds, meetingMinutes, kReferenceFps, noMedia.empty() ? std::to_string(frames).c_str() : "no",
                    6 * framesPerStream, framesPerStream, sent, toggled, refused);
        flat = Flat("meeting, start to end", meetingStart, Measure(), allowanceKib) && flat;
        for (auto& p : people) p->engine->LeaveRoom();
    }
    Print("end (every engine gone)", Measure());
    std::printf("verdict: %s\n", flat ? "flat" : "NOT FLAT");
    return flat ? 0 : 1;
}
