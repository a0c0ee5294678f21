// Capture benchmark: how many 1920x1080 frames a second the capture path delivers from a monitor and
// from a window on one core, next to ffmpeg's x11grab grabbing the same display in the same run, and
// what each frame costs in CPU time of the grabbing process and of the X server together.
// Prints the figures and their ratios; asserts nothing.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureState.h"
#include "capture/WGCCapturerImpl.h"
#include "capture/ZentoWGC.h"
#include "platform/x11/X11WindowSystem.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using Zento::WinRT::WGCCapturer;
constexpr int kFrames = 1000;
constexpr int kStartupFrames = 30;
constexpr int kRounds = 7;
constexpr int kSessionRounds = 3;
constexpr int kSessionSeconds = 2;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds a process has used so far (user + system), from /proc; its children are not counted.
double ProcessCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0;
    in >> one >> five;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (1 min), %.2f (5 min)", one, five);
    return text;
}

// One measurement: frames a second, and CPU milliseconds a frame of the grabber and of the X server.
struct Sample {
    double fps = 0;
    double clientMs = 0;
    double serverMs = 0;
};

Sample CaptureSample(Zento::WinRT::CaptureState& state, pid_t server) {
    Zento::WinRT::GrabbedImage image;
    for (int i = 0; i < 10; ++i)
        if (state.Grab(image, nullptr) != Zento::WinRT::GrabOutcome::Ok) return {};
    const double serverBefore = ProcessCpu(server), clientBefore = ThreadCpu();
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) state.Grab(image, nullptr);
    const double wall = Seconds(Clock::now() - start);
    return {kFrames / wall, (ThreadCpu() - clientBefore) * 1000 / kFrames,
            (ProcessCpu(server) - serverBefore) * 1000 / kFrames};
}

struct Run {
    double wall = -1;
    double clientCpu = 0;
    double serverCpu = 0;
};

// One ffmpeg run on CPU 0 that grabs `frames` frames and hands them on as they are: x11grab's own
// bgr0 frames wrapped for the null muxer, no copy, no conversion, no rate limit.
Run FfmpegRun(const std::string& display, const std::vector<std::string>& source, int frames, pid_t server,
              int framerate = 1000000) {
    std::vector<std::string> args = {"taskset", "-c", "0", "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab",
                                     "-draw_mouse", "1", "-framerate", std::to_string(framerate)};
    args.insert(args.end(), source.begin(), source.end());
    args.insert(args.end(), {"-i", display, "-frames:v", std::to_string(frames), "-fps_mode", "passthrough", "-c:v",
                             "wrapped_avframe", "-f", "null", "-"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    Run run;
    const double serverBefore = ProcessCpu(server);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    run.wall = Seconds(Clock::now() - start);
    run.serverCpu = ProcessCpu(server) - serverBefore;
    run.clientCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

// x11grab without its start-up: the difference of a short and a long run.
Sample FfmpegSample(const std::string& display, const std::vector<std::string>& source, pid_t server,
                    int frames = kFrames, int framerate = 1000000) {
    const Run shortRun = FfmpegRun(display, source, kStartupFrames, server, framerate);
    const Run longRun = FfmpegRun(display, source, kStartupFrames + frames, server, framerate);
    if (shortRun.wall < 0 || longRun.wall <= shortRun.wall) return {};
    return {frames / (longRun.wall - shortRun.wall), (longRun.clientCpu - shortRun.clientCpu) * 1000 / frames,
            (longRun.serverCpu - shortRun.serverCpu) * 1000 / frames};
}

// Counts the frames a session hands over; does nothing else with them.
class CountingSink : public CaptureFrameSink {
public:
    void OnCaptureFrame(CaptureFrame*) override { frames.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> frames{0};
};

// Repaints a window from its own thread as fast as the X server takes the requests, while it lives.
class Painter {
public:
    Painter(Zento::Testing::TestXClient& client, uint32_t window)
        : thread([this, &client, window] {
              for (uint32_t i = 0; painting; ++i)
                  client.Send("paint " + std::to_string(window) + (i % 2 ? " FF0000" : " 0000FF"));
          }) {}
    ~Painter() {
        painting = false;
        thread.join();
    }

private:
    std::atomic<bool> painting{true};
    std::thread thread;
};

// Frames a second that a caller's sink receives through the library's session on the window while
// a Painter repaints it; CPU per frame of this process (the session's thread, the painter's
// requests) and of the X server (its painting included).
Sample SessionSample(uint32_t window, pid_t server) {
    CountingSink sink;  // outlives the session that delivers to it
    std::unique_ptr<WGCCapturer, void (*)(WGCCapturer*)> capturer(zento_wgc_create_capturer(), zento_wgc_destroy);
    if (capturer->Initialize(static_cast<ZentoWindowHandle>(window)) != 0 || capturer->Start(&sink) != 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the session under way
    const int framesBefore = sink.frames;
    const double serverBefore = ProcessCpu(server), clientBefore = ProcessCpu(getpid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kSessionSeconds));
    const int frames = sink.frames - framesBefore;
    const double wall = Seconds(Clock::now() - start);
    const double clientCpu = ProcessCpu(getpid()) - clientBefore, serverCpu = ProcessCpu(server) - serverBefore;
    capturer->Stop();
    if (frames <= 0) return {};
    return {frames / wall, clientCpu * 1000 / frames, serverCpu * 1000 / frames};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

Sample Median(const std::vector<Sample>& samples) {
    std::vector<double> fps, client, server;
    for (const auto& s : samples) {
        fps.push_back(s.fps);
        client.push_back(s.clientMs);
        server.push_back(s.serverMs);
    }
    return {Median(fps), Median(client), Median(server)};
}

void Report(const char* what, const char* ourName, const std::vector<Sample>& ours, const std::vector<Sample>& theirs) {
    std::vector<double> fpsRatios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        if (theirs[i].fps > 0) fpsRatios.push_back(ours[i].fps / theirs[i].fps);
    const Sample a = Median(ours), b = Median(theirs);
    const double cpuA = a.clientMs + a.serverMs, cpuB = b.clientMs + b.serverMs;
    std::printf("%s, %s\n", what, ourName);
    std::printf("  frames/s        ZentoWGC %7.1f   ffmpeg x11grab %7.1f   ratio %.2f (median of the rounds' ratios %.2f)\n",
                a.fps, b.fps, b.fps > 0 ? a.fps / b.fps : 0.0, Median(fpsRatios));
    std::printf("  CPU ms/frame    ZentoWGC %.3f (client %.3f + X server %.3f)   ffmpeg x11grab %.3f (%.3f + %.3f)"
                "   ratio %.2f\n",
                cpuA, a.clientMs, a.serverMs, cpuB, b.clientMs, b.serverMs, cpuA > 0 ? cpuB / cpuA : 0.0);
}

}  // namespace

int main() {
    Zento::Testing::TestDesktop desktop;
    if (!desktop.Ready()) {
        std::fprintf(stderr, "no X server: %s\n", desktop.Problem().c_str());
        return 1;
    }
    Zento::Testing::TestXClient client(desktop.Display());
    const uint32_t window = client.CreateWindow(
        Zento::Testing::XWindowSpec("Bench").Size(1920, 1080).Colors({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", client.LastError().c_str());
        return 1;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);

    Zento::WinRT::CaptureState monitor;
    monitor.monitor = Zento::Platform::X11WindowSystem().Monitors().at(0).id;
    Zento::WinRT::CaptureState windowState;
    windowState.window = window;
    windowState.isWindow = true;
    // The fallback for servers that cannot write into a shared pixmap: a plain copy, alpha set here.
    Zento::WinRT::CaptureState monitorPlain, windowPlain;
    monitorPlain.monitor = monitor.monitor;
    windowPlain.window = window;
    windowPlain.isWindow = true;
    monitorPlain.serverCopy = windowPlain.serverCopy = false;
    for (auto* state : {&monitor, &windowState, &monitorPlain, &windowPlain}) {
        std::string error;
        if (state->CreateDevice(&error) != 0 || !state->CreateItem(&error)) {
            std::fprintf(stderr, "capture set-up failed: %s\n", error.c_str());
            return 1;
        }
    }
    windowState.Redirect(nullptr);
    windowPlain.Redirect(nullptr);

    const std::string loadBefore = LoadAverage();
    const pid_t server = desktop.ServerPid();
    const std::vector<std::string> screen = {"-video_size", "1920x1080"};
    const std::vector<std::string> windowSource = {"-window_id", std::to_string(window)};
    std::vector<Sample> samples[6];
    // Alternating rounds, so that a busy moment on a shared machine hits both sides alike.
    for (int round = 0; round < kRounds; ++round) {
        samples[0].push_back(CaptureSample(monitor, server));
        samples[1].push_back(FfmpegSample(desktop.Display(), screen, server));
        samples[2].push_back(CaptureSample(windowState, server));
        samples[3].push_back(FfmpegSample(desktop.Display(), windowSource, server));
        samples[4].push_back(CaptureSample(monitorPlain, server));
        samples[5].push_back(CaptureSample(windowPlain, server));
    }
    std::printf("1920x1080 frames; medians of %d alternating rounds of %d frames; both grabbers on CPU 0, the X server "
                "(Xvfb) unpinned; pointer drawn in by both.\n",
                kRounds, kFrames);
    std::printf("ZentoWGC copy path: CaptureState::Grab called back to back in this process (no session thread, no "
                "sink, no waiting for new contents): the ceiling of the copy, not what a caller of the library gets "
                "(see the session figures below). Frames in shared memory, alpha 255, handed over in place; its "
                "fallback path is shown too.\n");
    std::printf("ffmpeg x11grab: -draw_mouse 1 -framerate 1000000 -fps_mode passthrough -c:v wrapped_avframe -f null: "
                "its bgr0 frames (alpha 0) handed over in place; start-up removed by subtracting a %d-frame run.\n",
                kStartupFrames);
    std::printf("CPU: the grabbing thread (ZentoWGC) or process (ffmpeg) plus the X server's share, from /proc.\n");
    std::printf("Load average before: %s; after: %s\n\n", loadBefore.c_str(), LoadAverage().c_str());
    const char* serverCopy = "server writes opaque pixels into shared memory";
    const char* plainCopy = "fallback: shared-memory copy, alpha set by the client";
    Report("monitor (root), copy path", serverCopy, samples[0], samples[1]);
    Report("window (Composite), copy path", serverCopy, samples[2], samples[3]);
    Report("monitor (root), copy path", plainCopy, samples[4], samples[1]);
    Report("window (Composite), copy path", plainCopy, samples[5], samples[3]);

    // Through the library's real session, next to x11grab asked for the same rate.
    std::vector<Sample> session, ffmpegAt60;
    const int sessionRate = Zento::WinRT::WGCCapturerImpl::kMaxFramesPerSecond;
    {
        Painter painter(client, window);  // both sides grab while the window is repainted
        for (int round = 0; round < kSessionRounds; ++round) {
            session.push_back(SessionSample(window, server));
            ffmpegAt60.push_back(FfmpegSample(desktop.Display(), windowSource, server, 2 * sessionRate, sessionRate));
        }
    }
    std::printf("\nSession: frames a caller's sink receives through zento_wgc_create_capturer / Start on the window "
                "while another thread repaints it as fast as the X server takes the requests; the session hands "
                "over at most %d frames a second. ffmpeg x11grab at -framerate %d on the same window. Medians of %d "
                "alternating rounds of %d s, the window repainted throughout for both; CPU includes the painting "
                "(the X server's fills for both, this process's requests for ZentoWGC).\n",
                sessionRate, sessionRate, kSessionRounds, kSessionSeconds);
    Report("window (Composite), session", serverCopy, session, ffmpegAt60);
    return 0;
}
