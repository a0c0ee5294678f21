// Room-server benchmark: 640x360 I420 frames from one publisher to two stand-in media engines
// subscribed to its camera, through a TLS mosquitto room server started here. mosquitto_sub receives
// the very same frame messages in the same run as the baseline. Prints frames per second and
// publish-to-delivery latency (median, 99th percentile) and the ratios; asserts nothing about time.
//
//   rtc_bench [seconds] [offered fps]     (default 5 s at 60 frames per second)
// The publisher writes its send time into the first bytes of every picture; a subscriber's latency
// ends when the engine hands the frame to its sink, mosquitto_sub's when it has read the message.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_engine/ZentoRTCEngine.h"
#include "rtc_standin/RoomSession.h"
#include "test_support/ChildProcess.h"
#include "test_support/MosquittoBroker.h"
#include "test_support/TempDir.h"
#include "test_support/TestCertificates.h"

namespace {

using namespace std::chrono_literals;
using namespace Zento::RTCStandIn;
using Zento::Testing::ChildProcess;
using Zento::Testing::WaitUntil;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kProbeSide = 2;  // probes are 2x2 frames, told apart by their size

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Figures {
    double fps = 0;
    double medianMs = 0;
    double p99Ms = 0;
    size_t frames = 0;
};

Figures Summarise(std::vector<double> latenciesMs, double seconds) {
    Figures f;
    f.frames = latenciesMs.size();
    f.fps = seconds > 0 ? double(f.frames) / seconds : 0;
    if (latenciesMs.empty()) return f;
    std::sort(latenciesMs.begin(), latenciesMs.end());
    f.medianMs = latenciesMs[latenciesMs.size() / 2];
    f.p99Ms = latenciesMs[std::min(latenciesMs.size() - 1, latenciesMs.size() * 99 / 100)];
    return f;
}

class QuietListener : public RoomSession::Listener {
public:
    void OnRoomJoined(const std::vector<Presence>&) override {}
    void OnMemberJoined(const Presence&) override {}
    void OnMemberChanged(const Presence&, const Presence&) override {}
    void OnMemberLeft(const Presence&) override {}
    void OnRemoved(RoomSession::Removal) override {}
    void OnServerLost(const std::string& why) override { std::fprintf(stderr, "publisher lost: %s\n", why.c_str()); }
    void OnVideoFrame(const std::string&, VideoKind, const FrameHeader&, const uint8_t*) override {}
    void OnAudioLevel(const std::string&, int) override {}
};

// A subscriber's sink: keeps the latency of every full-size frame, counts the probes.
class TimingSink : public ZentoRTCEngineEvent {
public:
    void OnEngineRtcStats(ZentoRTCEngine*, ZentoRTCEngineStats*) override {}
    void OnEngineAudioStateChanged(ZentoRTCEngine*, ZentoRTCEngineAudioState*) override {}
    void OnEngineVideoStateChanged(ZentoRTCEngine*, ZentoRTCEngineVideoState*) override {}
    void OnEngineActiveSpeaker(ZentoRTCEngine*, const std::string&, int) override {}
    void OnEngineMemberState(ZentoRTCEngine*, ZentoRTCEngineMemberState*) override {}
    void OnEngineJoined(ZentoRTCEngine*, std::vector<ZentoRTCEngineMember*>* members) override {
        memberCount = members->size();
        joined = true;
    }
    void OnEngineError(ZentoRTCEngine*, uint32_t code, const std::string& reason) override {
        std::fprintf(stderr, "subscriber error %u %s\n", code, reason.c_str());
    }
    void OnEngineMemberVideoFrame(ZentoRTCEngine*, const std::string&, ZentoRTCEngineVideoFrame* frame) override {
        const int64_t now = NowNs();
        if (frame->width == kProbeSide) {
            ++probes;
            return;
        }
        if (frame->width != kWidth || frame->height != kHeight || frame->dataLength < 8) return;
        int64_t sent = 0;
        std::memcpy(&sent, frame->data, sizeof sent);
        std::lock_guard lock(mutex);
        latenciesMs.push_back(double(now - sent) / 1e6);
    }
    void OnEngineSnapshotTaken(ZentoRTCEngine*, const std::string&, const std::string&, const std::string&, int, int,
                               int) override {}
    void OnEngineAudioVolumeIndication(ZentoRTCEngine*, std::vector<ZentoRTCEngineVolume>*) override {}

    std::vector<double> Take() {
        std::lock_guard lock(mutex);
        return latenciesMs;
    }
    std::atomic<bool> joined{false};
    std::atomic<size_t> memberCount{0};
    std::atomic<int> probes{0};

private:
    std::mutex mutex;
    std::vector<double> latenciesMs;
};

// mosquitto_sub's lines "<receive time> <payload length>" for the full-size frames, in order.
std::vector<int64_t> BaselineArrivals(const std::string& file, size_t* probes) {
    std::vector<int64_t> arrivals;
    std::ifstream in(file);
    std::string line;
    const size_t frameLength = kFrameHeaderSize + I420Size(kWidth, kHeight);
    *probes = 0;
    while (std::getline(in, line)) {
        long long seconds = 0, nanos = 0;
        size_t length = 0;
        if (std::sscanf(line.c_str(), "%lld.%lld %zu", &seconds, &nanos, &length) != 3) continue;
        if (length == frameLength) arrivals.push_back(seconds * 1000000000LL + nanos);
        if (length != frameLength) ++*probes;
    }
    return arrivals;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int fps = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 240) : 60;

    Zento::Testing::TempDir dir;
    Zento::Testing::TestCertificates certificates(dir.Path() + "/certs");
    Zento::Testing::MosquittoBroker broker(
        {{"alice", "pa"}, {"bob", "pb"}, {"carol", "pc"}, {"watcher", "pw"}});
    broker.UseTls(certificates.ServerCertFile(), certificates.ServerKeyFile());
    if (!certificates.Ok() || !broker.Start()) {
        std::fprintf(stderr, "cannot start the room server\n%s\n", broker.Log().c_str());
        return 1;
    }
    setenv("ZENTO_TLS_CA_BUNDLE", certificates.CaFile().c_str(), 1);
    const std::string url = "mqtts://127.0.0.1:" + broker.PortText();

    // The baseline: mosquitto_sub on the publisher's high camera topic, printing receive time and size.
    const std::string baselineFile = dir.Path() + "/baseline.txt";
    ChildProcess baseline;
    baseline.Start({"mosquitto_sub", "-h", "127.0.0.1", "-p", broker.PortText(), "--cafile", certificates.CaFile(),
                    "-u", "watcher", "-P", "pw", "-t", "zrtc/B/media/alice/camera/high", "-F", "%U %l"},
                   {}, baselineFile);

    QuietListener quiet;
    RoomSession publisher(quiet, nullptr);
    RoomSession::Identity identity;
    identity.server = *ParseRoomServerUrl(url);
    identity.caFile = certificates.CaFile();
    identity.meetingId = "B";
    identity.userId = "alice";
    identity.password = "pa";
    std::string why;
    if (!publisher.Open(identity, Presence{}, &why) || !WaitUntil([&] { return publisher.Joined(); }, 10s)) {
        std::fprintf(stderr, "publisher cannot join: %s\n", why.c_str());
        return 1;
    }
    publisher.UpdatePresence(&Presence::camera, true);

    TimingSink sinks[2];
    std::unique_ptr<ZentoRTCEngine> subscribers[2];
    const char* names[2][2] = {{"bob", "pb"}, {"carol", "pc"}};
    for (int i = 0; i < 2; ++i) {
        subscribers[i].reset(ZentoRTCEngine::CreateRTCEngine(&sinks[i]));
        Zento::RTCEngine::JoinParams params;
        params.roomServerUrl = url;
        params.meetingId = "B";
        params.userId = names[i][0];
        params.session = names[i][1];
        subscribers[i]->EnableExternalRender(true, true);
        if (!subscribers[i]->Join(&params) || !WaitUntil([&] { return sinks[i].joined.load(); }, 10s) ||
            !subscribers[i]->SubscribeVideo(true, "alice", "camera")) {
            std::fprintf(stderr, "subscriber %s cannot join and subscribe\n", names[i][0]);
            return 1;
        }
    }

    // Probes until every receiver gets them: from then on all three see the same messages.
    I420Picture probe(kProbeSide, kProbeSide);
    size_t baselineProbes = 0;
    uint32_t sequence = 0;
    const bool ready = WaitUntil(
        [&] {
            publisher.SendVideo(VideoKind::Camera, StreamQuality::High, probe, sequence++, 0);
            BaselineArrivals(baselineFile, &baselineProbes);
            return sinks[0].probes > 0 && sinks[1].probes > 0 && baselineProbes > 0;
        },
        10s, 50ms);
    if (!ready) {
        std::fprintf(stderr, "the receivers did not get the probes\n");
        return 1;
    }

    I420Picture picture(kWidth, kHeight);
    std::fill(picture.data.begin(), picture.data.end(), uint8_t(128));
    const int total = seconds * fps;
    std::vector<int64_t> sent;
    sent.reserve(size_t(total));
    const auto period = std::chrono::nanoseconds(1000000000LL / fps);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        const int64_t now = NowNs();
        std::memcpy(picture.data.data(), &now, sizeof now);
        sent.push_back(now);
        publisher.SendVideo(VideoKind::Camera, StreamQuality::High, picture, sequence++, 0);
    }
    // Stragglers.
    WaitUntil(
        [&] {
            size_t probes = 0;
            return sinks[0].Take().size() >= size_t(total) && sinks[1].Take().size() >= size_t(total) &&
                   BaselineArrivals(baselineFile, &probes).size() >= size_t(total);
        },
        5s, 50ms);
    const double runSeconds = double(total) / fps;

    const Figures engine[2] = {Summarise(sinks[0].Take(), runSeconds), Summarise(sinks[1].Take(), runSeconds)};
    const auto arrivals = BaselineArrivals(baselineFile, &baselineProbes);
    std::vector<double> baselineMs;
    // Matched in order; a message lost on the way would shift the pairs, so only whole runs count.
    if (arrivals.size() == sent.size()) {
        for (size_t i = 0; i < arrivals.size(); ++i) baselineMs.push_back(double(arrivals[i] - sent[i]) / 1e6);
    }
    Figures base = Summarise(baselineMs, runSeconds);
    base.frames = arrivals.size();
    base.fps = double(arrivals.size()) / runSeconds;

    std::printf("rtc_bench: %dx%d I420 frames (%zu bytes), 1 publisher -> 2 stand-in subscribers through a TLS "
                "mosquitto, offered %d fps for %d s (%d frames)\n",
                kWidth, kHeight, I420Size(kWidth, kHeight), fps, seconds, total);
    for (int i = 0; i < 2; ++i) {
        std::printf("stand-in subscriber %d: %zu frames, %.1f fps, latency median %.2f ms, p99 %.2f ms\n", i + 1,
                    engine[i].frames, engine[i].fps, engine[i].medianMs, engine[i].p99Ms);
    }
    std::printf("mosquitto_sub:         %zu frames, %.1f fps", base.frames, base.fps);
    if (!baselineMs.empty()) std::printf(", latency median %.2f ms, p99 %.2f ms", base.medianMs, base.p99Ms);
    std::printf("\n");
    const double meanFps = (engine[0].fps + engine[1].fps) / 2;
    const double meanMedian = (engine[0].medianMs + engine[1].medianMs) / 2;
    std::printf("ratio stand-in / mosquitto_sub: fps %.2f", base.fps > 0 ? meanFps / base.fps : 0.0);
    if (!baselineMs.empty() && base.medianMs > 0) std::printf(", median latency %.2f", meanMedian / base.medianMs);
    std::printf("\n");

    for (auto& subscriber : subscribers) subscriber.reset();
    publisher.Close();
    baseline.Stop();
    return 0;
}
