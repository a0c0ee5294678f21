// rtc_bench_peer: one participant of the media benchmark in a process of its own. It sends its
// camera (a scene or the stand-in's test pattern, with a stamp: its index and the time just before
// the frame goes to the encoder) at a fixed rate and receives every other participant's, reading
// the stamps back from the decoded pictures.
//
//   rtc_bench_peer sfu <index> <count> <width> <height> <fps> <kbps> <scene|pattern> <SFU API url> <room> <fifo>
//     through the stand-in engine's SFU media (Janus VideoRoom, webrtcbin);
//   rtc_bench_peer direct <index> <count> <width> <height> <fps> <kbps> <scene|pattern> <address> <first port> <fifo>
//     the baseline: the same VP8 encoder and decoder over plain RTP/UDP, one stream to every other
//     participant, nothing in between.
//
// Commands arrive as lines on the FIFO; each is answered "ok <verb> <result>" on standard output.
//   pid                  this process's id
//   connected            how many others' pictures have arrived with a readable stamp
//   window <t0> <t1>     count what is sent and received with send times in [t0, t1) (monotonic us)
//   report <file>        writes "sent <n>", "frame <sender> <sent us> <latency us>" per received
//                        frame in the window and "unreadable <count>"
//   quit
#define GST_USE_UNSTABLE_API
#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/rtc/FrameStamp.h"
#include "bench/rtc/Scene.h"
#include "rtc_standin/SfuMedia.h"
#include "rtc_standin/VideoFrames.h"
#include "test_support/SayLine.h"

namespace {

using namespace Zento::Bench;
using Zento::RTCStandIn::I420Picture;
using Zento::Testing::Say;

struct Settings {
    bool sfu = true;
    int index = 0;
    int count = 0;
    int width = 0;
    int height = 0;
    int fps = 15;
    int kbps = 0;
    Scene::Kind scene = Scene::Kind::Camera;
    std::string where;  // the SFU's API, or the address every participant receives on
    std::string what;   // the room, or the first port
};

std::string UserId(int index) { return "p" + std::to_string(index); }

// What arrives, by the send time in its stamp.
class Tally {
public:
    void SetWindow(int64_t from, int64_t to) {
        std::lock_guard lock(mutex);
        start = from;
        end = to;
    }
    bool InWindow(int64_t at) {
        std::lock_guard lock(mutex);
        return at >= start && at < end;
    }
    void OnPicture(const uint8_t* luma, int width, int rowBytes) {
        const int64_t now = MonotonicMicros();
        const auto stamp = ReadStamp(luma, width, rowBytes);
        std::lock_guard lock(mutex);
        if (!stamp) {
            ++unreadable;
            return;
        }
        seen.insert(stamp->sender);
        const int64_t sent = SentAt(stamp->micros, now);
        if (sent >= start && sent < end) records.push_back({stamp->sender, sent, now - sent});
    }
    size_t Seen() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    void Write(std::ostream& out, uint64_t sent) {
        std::lock_guard lock(mutex);
        out << "sent " << sent << "\n";
        for (const auto& r : records) out << "frame " << int(r.sender) << " " << r.sent << " " << r.latency << "\n";
        out << "unreadable " << unreadable << "\n";
    }

private:
    struct Record {
        uint8_t sender;
        int64_t sent;
        int64_t latency;
    };
    std::mutex mutex;
    int64_t start = 0;
    int64_t end = 0;
    std::set<uint8_t> seen;
    std::vector<Record> records;
    uint64_t unreadable = 0;
};

// The camera: paints, stamps and hands on a frame at the set rate until stopped.
class Camera {
public:
    using Send = std::function<void(const I420Picture&)>;
    Camera(const Settings& settings, Tally& tally, Send send)
        : thread([this, settings, &tally, send = std::move(send)] { Run(settings, tally, send); }) {}
    ~Camera() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    uint64_t SentInWindow() const { return sentInWindow; }

private:
    void Run(const Settings& settings, Tally& tally, const Send& send) {
        Scene scene(settings.scene, UserId(settings.index), settings.width, settings.height);
        I420Picture picture(settings.width, settings.height);
        const auto period = std::chrono::microseconds(1000000 / settings.fps);
        auto next = std::chrono::steady_clock::now();
        while (true) {
            {
                std::unique_lock lock(mutex);
                if (wake.wait_until(lock, next, [&] { return stopping; })) return;
            }
            next += period;
            picture.data = scene.Next().data;
            const int64_t now = MonotonicMicros();
            WriteStamp(picture.Y(), settings.width, Stamp{uint8_t(settings.index), uint32_t(now)});
            if (tally.InWindow(now)) ++sentInWindow;
            send(picture);
        }
    }

    std::atomic<uint64_t> sentInWindow{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

// ---- The baseline: plain RTP over UDP -------------------------------------------------------------

// The stand-in engine's VP8 sending and receiving elements (SfuMedia's publisher pipeline and its
// decoding branch): the two paths differ only in what lies between encoder and decoder.
std::string Encoder(int kbps) {
    return "queue max-size-buffers=2 leaky=downstream ! vp8enc deadline=1 cpu-used=4 threads=1 end-usage=cbr "
           "lag-in-frames=0 keyframe-max-dist=30 target-bitrate=" +
           std::to_string(kbps * 1000) + " ! rtpvp8pay pt=96 mtu=1200 picture-id-mode=15-bit";
}
constexpr const char* kDecoder =
    "rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! appsink name=frames sync=false max-buffers=1 "
    "drop=true";

int Port(const Settings& s, int receiver, int sender) { return std::atoi(s.what.c_str()) + receiver * 8 + sender; }

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        static_cast<Tally*>(data)->OnPicture(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                             GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

class DirectPeer {
public:
    DirectPeer(const Settings& s, Tally& tally) {
        gst_init(nullptr, nullptr);
        std::string clients;
        for (int r = 0; r < s.count; ++r) {
            if (r == s.index) continue;
            clients += (clients.empty() ? "" : ",") + s.where + ":" + std::to_string(Port(s, r, s.index));
        }
        sender = Launch("appsrc name=src is-live=true format=time do-timestamp=true ! " + Encoder(s.kbps) +
                        " ! multiudpsink sync=false async=false clients=" + clients);
        if (sender) {
            input = gst_bin_get_by_name(GST_BIN(sender), "src");
            GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                                s.width, "height", G_TYPE_INT, s.height, "framerate",
                                                GST_TYPE_FRACTION, s.fps, 1, nullptr);
            gst_app_src_set_caps(GST_APP_SRC(input), caps);
            gst_caps_unref(caps);
        }
        for (int from = 0; from < s.count; ++from) {
            if (from == s.index) continue;
            GstElement* receiver = Launch(
                "udpsrc address=" + s.where + " port=" + std::to_string(Port(s, s.index, from)) +
                " caps=\"application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000\" ! " + kDecoder);
            if (!receiver) continue;
            GstElement* sink = gst_bin_get_by_name(GST_BIN(receiver), "frames");
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = OnSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &tally, nullptr);
            gst_object_unref(sink);
            receivers.push_back(receiver);
        }
        for (GstElement* pipeline : receivers) gst_element_set_state(pipeline, GST_STATE_PLAYING);
        if (sender) gst_element_set_state(sender, GST_STATE_PLAYING);
    }
    ~DirectPeer() {
        if (sender) gst_element_set_state(sender, GST_STATE_NULL);
        for (GstElement* pipeline : receivers) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (input) gst_object_unref(input);
        if (sender) gst_object_unref(sender);
    }
    void Send(const I420Picture& picture) {
        if (input) gst_app_src_push_buffer(GST_APP_SRC(input), gst_buffer_new_memdup(picture.data.data(), picture.data.size()));
    }

private:
    static GstElement* Launch(const std::string& description) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        if (!pipeline) {
            Say(std::string("error pipeline: ") + (error ? error->message : "?"));
            if (error) g_error_free(error);
            return nullptr;
        }
        gst_object_ref_sink(pipeline);
        return pipeline;
    }

    GstElement* sender = nullptr;
    GstElement* input = nullptr;
    std::vector<GstElement*> receivers;
};

// ---- Through the SFU --------------------------------------------------------------------------

std::unique_ptr<Zento::RTCStandIn::SfuMedia> OpenSfu(const Settings& s, Tally& tally) {
    using Zento::RTCStandIn::SfuMedia;
    using Zento::RTCStandIn::VideoKind;
    auto media = std::make_unique<SfuMedia>(
        SfuMedia::Identity{s.where, s.what, UserId(s.index), "bench"},
        [&tally](const std::string&, VideoKind, int width, int, const uint8_t* i420) {
            tally.OnPicture(i420, width, width);
        },
        [](uint32_t code, const std::string& why) { Say("error " + std::to_string(code) + " " + why); }, nullptr);
    media->Start();
    media->Publish(VideoKind::Camera, true, s.kbps);
    for (int from = 0; from < s.count; ++from) {
        if (from != s.index) media->Subscribe(UserId(from), VideoKind::Camera, true);
    }
    return media;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (argc != 12 || !Scene::Parse(argv[8], &s.scene)) {
        std::fprintf(stderr, "usage: rtc_bench_peer sfu|direct <index> <count> <width> <height> <fps> <kbps> "
                             "scene|pattern <url|address> <room|first port> <fifo>\n");
        return 2;
    }
    s.sfu = std::string(argv[1]) == "sfu";
    s.index = std::atoi(argv[2]);
    s.count = std::atoi(argv[3]);
    s.width = std::atoi(argv[4]);
    s.height = std::atoi(argv[5]);
    s.fps = std::max(1, std::atoi(argv[6]));
    s.kbps = std::atoi(argv[7]);
    s.where = argv[9];
    s.what = argv[10];
    const int commands = open(argv[11], O_RDONLY | O_CLOEXEC);
    if (commands < 0) return 2;

    Tally tally;
    std::unique_ptr<Zento::RTCStandIn::SfuMedia> sfu;
    std::unique_ptr<DirectPeer> direct;
    if (s.sfu) {
        sfu = OpenSfu(s, tally);
    } else {
        direct = std::make_unique<DirectPeer>(s, tally);
    }
    auto camera = std::make_unique<Camera>(s, tally, [&](const I420Picture& picture) {
        if (sfu) sfu->SendFrame(Zento::RTCStandIn::VideoKind::Camera, picture);
        if (direct) direct->Send(picture);
    });
    Say("ready");

    std::string pending;
    char buffer[1024];
    bool quit = false;
    while (!quit) {
        const ssize_t n = read(commands, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        size_t end;
        while (!quit && (end = pending.find('\n')) != std::string::npos) {
            std::istringstream in(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string verb;
            in >> verb;
            if (verb == "quit") {
                quit = true;
            } else if (verb == "pid") {
                Say("ok pid " + std::to_string(getpid()));
            } else if (verb == "connected") {
                Say("ok connected " + std::to_string(tally.Seen()));
            } else if (verb == "window") {
                int64_t from = 0, to = 0;
                in >> from >> to;
                tally.SetWindow(from, to);
                Say("ok window 1");
            } else if (verb == "report") {
                std::string file;
                in >> file;
                std::ofstream out(file);
                tally.Write(out, camera->SentInWindow());
                Say(std::string("ok report ") + (out ? "1" : "0"));
            } else {
                Say("ok " + verb + " unknown");
            }
        }
    }
    camera.reset();
    sfu.reset();
    direct.reset();
    Say("bye");
    return 0;
}
