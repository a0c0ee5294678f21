// Media benchmark: 2, 4 and 6 participants, each a process of its own, send their camera to all
// the others at 15 frames a second (640x360; 320x180 with 6) through a Janus VideoRoom with the
// stand-in engine's SFU media (webrtcbin), and, as the baseline in the same run, with the very same
// VP8 encoder and decoder joined directly over RTP/UDP: no SFU, no WebRTC, the floor of this path.
// Everything runs inside a private network namespace the benchmark makes (Janus offers no loopback
// candidates).
//
// Prints per case and path: frames delivered, latency from just before encoding to just after
// decoding (a microsecond counter stamped into every picture and read back from the decoded one)
// at the median and 95th percentile, CPU per participant and of Janus (from /proc/<pid>/stat), the
// ratios against the baseline and whether the goals are met. It asserts nothing about time.
//
//   rtc_bench [seconds per case] [participants] [scene|pattern]     (default 10 s, every case, scene)
// The scene is a camera-like picture (texture, pan, sensor noise); the pattern is the stand-in
// engine's flat test pattern, which gives the encoder and decoder almost nothing to do.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/rtc/BenchJanus.h"
#include "bench/rtc/FrameStamp.h"
#include "bench/rtc/Scene.h"
#include "test_support/DevStack.h"
#include "test_support/LineProcess.h"
#include "test_support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Zento::Bench::MonotonicMicros;
using Zento::Testing::LineProcess;
using Zento::Testing::WaitUntil;

constexpr int kFps = 15;
constexpr auto kConnectPatience = 60s;
constexpr auto kStragglers = 1500ms;  // after the window, for frames still on their way

struct Case {
    int participants;
    int width;
    int height;
    int kbps;
};
constexpr Case kCases[] = {{2, 640, 360, 500}, {4, 640, 360, 500}, {6, 320, 180, 200}};

struct Figures {
    bool ok = false;
    std::string why;
    uint64_t expected = 0;
    uint64_t delivered = 0;
    uint64_t unreadable = 0;
    double p50Ms = 0;
    double p95Ms = 0;
    double cpuPerParticipant = 0;  // share of one core, the participants' mean
    double cpuMax = 0;
    double janusCpu = -1;

    double DeliveredShare() const { return expected ? double(delivered) / double(expected) : 0; }
};

// User plus system time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    if (name == std::string::npos) return 0;
    std::istringstream fields(text.substr(name + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state (3rd field) ... utime is the 14th, stime the 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

std::string InterfaceAddress(const std::string& name) {
    ifaddrs* all = nullptr;
    std::string address;
    if (getifaddrs(&all) != 0) return address;
    for (ifaddrs* a = all; a; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && name == a->ifa_name) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            address = text;
            break;
        }
    }
    freeifaddrs(all);
    return address;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

struct Run {
    std::string folder;
    std::string address;  // the media link's, for the baseline
    Zento::Bench::BenchJanus* janus = nullptr;
    int seconds = 10;
    std::string scene = "scene";
};

Figures Measure(const Run& run, const Case& c, bool sfu) {
    Figures f;
    const std::string tag = std::string(sfu ? "sfu" : "direct") + std::to_string(c.participants);
    const std::string room = "bench-" + tag;
    if (sfu && !run.janus->CreateRoom(room)) {
        f.why = run.janus->Error();
        return f;
    }
    std::vector<std::unique_ptr<LineProcess>> peers;
    std::vector<pid_t> pids;
    for (int i = 0; i < c.participants; ++i) {
        peers.push_back(std::make_unique<LineProcess>(
            std::vector<std::string>{ZENTO_RTC_BENCH_PEER, sfu ? "sfu" : "direct", std::to_string(i),
                                     std::to_string(c.participants), std::to_string(c.width),
                                     std::to_string(c.height), std::to_string(kFps), std::to_string(c.kbps), run.scene,
                                     sfu ? run.janus->Url() : run.address, sfu ? room : "41000"},
            tag + "-p" + std::to_string(i), run.folder, std::map<std::string, std::string>{}));
        if (!peers.back()->Ready()) {
            f.why = "participant " + std::to_string(i) + " did not start: " + peers.back()->Output();
            return f;
        }
        pids.push_back(pid_t(std::atoi(peers.back()->Do("pid").c_str())));
    }
    const bool connected = WaitUntil(
        [&] {
            for (auto& p : peers) {
                if (std::atoi(p->Do("connected").c_str()) < c.participants - 1) return false;
            }
            return true;
        },
        kConnectPatience, 200ms);
    if (!connected) {
        f.why = "not every participant sees every other";
        for (auto& p : peers) f.why += "\n" + p->Output();
        return f;
    }

    const int64_t start = MonotonicMicros() + 500000;
    const int64_t end = start + int64_t(run.seconds) * 1000000;
    for (auto& p : peers) p->Do("window " + std::to_string(start) + " " + std::to_string(end));
    const auto sleepUntil = [](int64_t micros) {
        const int64_t left = micros - MonotonicMicros();
        if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(left));
    };
    sleepUntil(start);
    std::vector<double> cpuBefore;
    for (const pid_t pid : pids) cpuBefore.push_back(CpuSeconds(pid));
    const double janusBefore = sfu ? CpuSeconds(run.janus->Pid()) : 0;
    sleepUntil(end);
    const double seconds = double(MonotonicMicros() - start) / 1e6;
    double cpuSum = 0;
    for (size_t i = 0; i < pids.size(); ++i) {
        const double share = (CpuSeconds(pids[i]) - cpuBefore[i]) / seconds;
        cpuSum += share;
        f.cpuMax = std::max(f.cpuMax, share);
    }
    f.cpuPerParticipant = cpuSum / double(pids.size());
    if (sfu) f.janusCpu = (CpuSeconds(run.janus->Pid()) - janusBefore) / seconds;
    std::this_thread::sleep_for(kStragglers);

    // Each sender's frames in the window, and what every other participant received of them.
    std::vector<uint64_t> sent(peers.size());
    std::vector<double> latencies;
    for (size_t i = 0; i < peers.size(); ++i) {
        const std::string file = run.folder + "/" + tag + "-p" + std::to_string(i) + ".report";
        if (peers[i]->Do("report " + file) != "1") {
            f.why = "participant " + std::to_string(i) + " wrote no report";
            return f;
        }
        std::ifstream in(file);
        std::string word;
        while (in >> word) {
            if (word == "sent") {
                in >> sent[i];
            } else if (word == "frame") {
                int sender = 0;
                int64_t at = 0, latency = 0;
                in >> sender >> at >> latency;
                ++f.delivered;
                latencies.push_back(double(latency) / 1000.0);
            } else if (word == "unreadable") {
                uint64_t count = 0;
                in >> count;
                f.unreadable += count;
            }
        }
    }
    for (const uint64_t n : sent) f.expected += n * uint64_t(c.participants - 1);
    f.p50Ms = Percentile(latencies, 0.50);
    f.p95Ms = Percentile(latencies, 0.95);
    f.ok = true;
    return f;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    const std::string scene = argc > 3 ? argv[3] : "scene";
    if (Zento::Bench::Scene::Kind kind; !Zento::Bench::Scene::Parse(scene, &kind)) {
        std::fprintf(stderr, "usage: rtc_bench [seconds per case] [participants, 0: all] [scene|pattern]\n");
        return 2;
    }

    // Into a private network namespace of our own first (the same one the media tests use).
    if (const std::string why = Zento::Testing::EnterMediaNamespace(argc, argv); !why.empty()) {
        std::fprintf(stderr, "rtc_bench: %s\n", why.c_str());
        return 1;
    }
    const char* link = std::getenv("ZENTO_DEVSTACK_MEDIA_INTERFACE");

    Zento::Testing::TempDir dir;
    Run run;
    run.folder = dir.Path();
    run.address = InterfaceAddress(link);
    run.seconds = seconds;
    run.scene = scene;
    Zento::Bench::BenchJanus janus(dir.Path() + "/janus", link);
    if (run.address.empty() || !janus.Start()) {
        std::fprintf(stderr, "rtc_bench: no media link or no SFU: %s\n", janus.Error().c_str());
        return 1;
    }
    run.janus = &janus;

    std::printf("rtc_bench: all-to-all camera video (%s) at %d fps, each participant a process; VP8 vp8enc "
                "deadline=1 cpu-used=4 threads=1 cbr on both paths; %d s per case\n",
                scene == "scene" ? "camera-like scene" : "flat test pattern", kFps, seconds);
    std::printf("baseline: the same encoder and decoder over plain RTP/UDP; SFU: the stand-in engine's media "
                "through Janus (webrtcbin)\n\n");
    std::printf("%-24s %-9s %10s %9s %9s %11s %11s %9s\n", "case", "path", "delivered", "p50 ms", "p95 ms",
                "CPU/part.", "CPU max", "Janus");
    for (const Case& c : kCases) {
        if (only && c.participants != only) continue;
        char label[64];
        std::snprintf(label, sizeof label, "%d x %dx%d %d kbit/s", c.participants, c.width, c.height, c.kbps);
        const Figures base = Measure(run, c, false);
        const Figures sfu = Measure(run, c, true);
        for (const auto* f : {&base, &sfu}) {
            const char* path = f == &base ? "baseline" : "SFU";
            if (!f->ok) {
                std::printf("%-24s %-9s failed: %s\n", label, path, f->why.c_str());
                continue;
            }
            char janusText[16] = "-";
            if (f->janusCpu >= 0) std::snprintf(janusText, sizeof janusText, "%.1f %%", 100 * f->janusCpu);
            std::printf("%-24s %-9s %9.2f%% %9.1f %9.1f %9.1f %% %9.1f %% %9s\n", label, path,
                        100 * f->DeliveredShare(), f->p50Ms, f->p95Ms, 100 * f->cpuPerParticipant, 100 * f->cpuMax,
                        janusText);
            if (f->unreadable) std::printf("%-24s %-9s %llu decoded pictures with an unreadable stamp\n", "", "",
                                           static_cast<unsigned long long>(f->unreadable));
        }
        if (!base.ok || !sfu.ok) continue;
        const double cpuRatio = base.cpuPerParticipant > 0 ? sfu.cpuPerParticipant / base.cpuPerParticipant : 0;
        std::printf("%-24s %-9s latency p50 %.2fx, p95 %.2fx; CPU per participant %.2fx\n", "", "ratio",
                    base.p50Ms > 0 ? sfu.p50Ms / base.p50Ms : 0, base.p95Ms > 0 ? sfu.p95Ms / base.p95Ms : 0,
                    cpuRatio);
        const double p50Goal = 1.3 * base.p50Ms + 10, p95Goal = 1.3 * base.p95Ms + 10;
        std::printf("%-24s %-9s latency p50 %.1f <= %.1f ms %s, p95 %.1f <= %.1f ms %s; CPU %.2fx <= 1.3x %s", "",
                    "goals", sfu.p50Ms, p50Goal, Verdict(sfu.p50Ms <= p50Goal), sfu.p95Ms, p95Goal,
                    Verdict(sfu.p95Ms <= p95Goal), cpuRatio, Verdict(cpuRatio <= 1.3));
        if (c.participants == 4) {
            std::printf("; delivered %.2f%% >= 99%% %s", 100 * sfu.DeliveredShare(),
                        Verdict(sfu.DeliveredShare() >= 0.99));
        }
        std::printf("\n\n");
        std::fflush(stdout);
    }
    janus.Stop();
    return 0;
}
