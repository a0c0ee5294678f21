// Capture benchmark: how many 1920x1080 frames a second the capture path copies from a monitor and
// from a window on one core, next to ffmpeg's x11grab grabbing the same display in the same run.
// Prints the figures and their ratio; asserts nothing.
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/CaptureState.h"
#include "platform/x11/X11WindowSystem.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 300;
constexpr int kRounds = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Frames a second of the capture path (pixels copied, alpha set, pointer drawn in).
double CaptureRate(Zento::WinRT::CaptureState& state) {
    Zento::WinRT::GrabbedImage image;
    for (int i = 0; i < 10; ++i)
        if (state.Grab(image, nullptr) != Zento::WinRT::GrabOutcome::Ok) return 0;
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) state.Grab(image, nullptr);
    return kFrames / Seconds(Clock::now() - start);
}

// Wall time of one ffmpeg run that grabs `frames` frames on CPU 0 and throws them away.
double FfmpegSeconds(const std::string& display, const std::string& source, int frames) {
    const std::string command = "taskset -c 0 ffmpeg -nostdin -loglevel error -f x11grab -framerate 100000 " + source +
                                " -i " + display + " -frames:v " + std::to_string(frames) + " -f null - >/dev/null 2>&1";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    if (status != 0) return -1;
    return Seconds(Clock::now() - start);
}

// Frames a second of x11grab, without its start-up: the difference of a short and a long run.
double FfmpegRate(const std::string& display, const std::string& source) {
    const double shortRun = FfmpegSeconds(display, source, 20);
    const double longRun = FfmpegSeconds(display, source, 20 + kFrames);
    if (shortRun < 0 || longRun <= shortRun) return 0;
    return kFrames / (longRun - shortRun);
}

void Report(const char* what, double ours, double ffmpeg) {
    std::printf("%-30s ZentoWGC %7.1f fps   ffmpeg x11grab %7.1f fps   ratio %.2f\n", what, ours, ffmpeg,
                ffmpeg > 0 ? ours / ffmpeg : 0.0);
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
    for (auto* state : {&monitor, &windowState}) {
        std::string error;
        if (state->CreateDevice(&error) != 0 || !state->CreateItem(&error)) {
            std::fprintf(stderr, "capture set-up failed: %s\n", error.c_str());
            return 1;
        }
    }
    windowState.Redirect(nullptr);

    // The machine may be shared: each figure is the best of a few alternating rounds.
    const std::string windowSource = "-window_id " + std::to_string(window);
    double best[4] = {};
    for (int round = 0; round < kRounds; ++round) {
        best[0] = std::max(best[0], CaptureRate(monitor));
        best[1] = std::max(best[1], FfmpegRate(desktop.Display(), "-video_size 1920x1080"));
        best[2] = std::max(best[2], CaptureRate(windowState));
        best[3] = std::max(best[3], FfmpegRate(desktop.Display(), windowSource));
    }
    std::printf("1920x1080, best of %d rounds of %d frames, capture on CPU 0, pointer drawn in by both\n", kRounds,
                kFrames);
    Report("monitor (root, MIT-SHM)", best[0], best[1]);
    Report("window (Composite, MIT-SHM)", best[2], best[3]);
    return 0;
}
