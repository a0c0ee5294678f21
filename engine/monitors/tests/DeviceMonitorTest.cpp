/*
 * Checks that the device monitor turns camera and audio-endpoint callbacks into listener reports,
 * in arrival order and on a thread of its own, and that it starts, stops and restarts by its
 * rules. Most tests give the monitor two FakeBackend objects. The test then plays each backend's
 * thread by calling the listener the monitor registered in Start. The PulseDeviceMonitor tests
 * pass no audio backend and drive a real sound server through pactl instead. Recorder turns each
 * report into one line of text, LogCapture lets tests count exact log lines, and WaitUntil polls
 * with a timeout because delivery is asynchronous.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/monitors/AVDevicePluggingMonitor.h"
#include "engine/monitors/tests/FakeBackend.h"
#include "test_support/ChildProcess.h"
#include "test_support/LogCapture.h"
#include "test_support/PulseAudioServer.h"

using namespace std::chrono_literals;
using Zento::AVDevicePluggingMonitor;
using Zento::Platform::AudioEndpoints;
using Zento::Platform::AudioFlow;
using Zento::Platform::DeviceEvents;
using Zento::Testing::LogCapture;
using Zento::Testing::WaitUntil;

namespace {

// Listener that writes every report as one line of text and remembers the threads they came on.
struct Recorder : AVDevicePluggingMonitor::Listener {
    // Guards seen and threads, which the monitor's delivery thread writes while the test thread
    // reads them.
    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    // Optional hook run after each report is stored and outside the lock, so it may sleep or call
    // back into the monitor while Seen and Has keep working.
    std::function<void()> inReport;

    void Add(std::string line) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(line));
            threads.push_back(std::this_thread::get_id());
        }
        if (inReport) inReport();
    }
    void OnVideoDeviceStateChanged(bool plugged) override { Add(std::string("video ") + (plugged ? "in" : "out")); }
    // The type number carries the flow: in the expectations 2 is render, 1 is capture and 0 is any
    // other flow.
    void OnAudioDeviceStateChanged(const std::string& id, uint16_t type, bool active) override {
        Add("audio " + id + " " + std::to_string(type) + (active ? " active" : " inactive"));
    }
    void OnAudioDefaultDeviceChanged(const std::string& id, uint16_t type, bool flag) override {
        Add("default " + id + " " + std::to_string(type) + (flag ? " true" : " false"));
    }
    // Returns a copy taken under the lock, so callers can compare or iterate it while reports keep
    // arriving.
    std::vector<std::string> Seen() {
        std::lock_guard lock(mutex);
        return seen;
    }
    bool Has(const std::string& line) {
        const auto all = Seen();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
};

using FakeAudio = FakeBackend<AudioEndpoints>;
using FakeCameras = FakeBackend<DeviceEvents>;

// Fields initialize in declaration order, so log and both fakes exist before the monitor takes
// ownership of the fakes; the raw pointers stay usable to reach each fake's registered listener.
struct Doubles {
    LogCapture log;
    FakeAudio* audio = new FakeAudio;
    FakeCameras* cameras = new FakeCameras;
    AVDevicePluggingMonitor monitor{log.Get(), std::unique_ptr<AudioEndpoints>(audio),
                                    std::unique_ptr<DeviceEvents>(cameras)};
    Recorder recorder;
};

// One scripted sequence covers every callback kind, checking the flow-to-type mapping and the
// per-call log lines together.
TEST(DeviceMonitor, ReportsEveryChangeInOrderOnItsOwnThread) {
    Doubles d;
    ASSERT_TRUE(d.monitor.StartDeviceCheck(&d.recorder));
    // Each call stands in for the backend's own thread; the monitor hands the event on and reports
    // it from its own thread.
    d.cameras->listener.load()->OnCameraChanged("/sys/devices/usb1/video4linux/video0", true);
    d.audio->listener.load()->OnEndpointAdded("usb_headset.analog-stereo", "USB Headset", AudioFlow::Render);
    d.audio->listener.load()->OnEndpointAdded("usb_headset.mono-mic", "USB Headset Mic", AudioFlow::Capture);
    d.audio->listener.load()->OnDefaultEndpointChanged("usb_headset.analog-stereo", AudioFlow::Render);
    d.audio->listener.load()->OnEndpointRemoved("usb_headset.mono-mic", "USB Headset Mic", AudioFlow::Capture);
    // AudioFlow::Other is still reported as active with type 0, though the log marks its flow as
    // unsupported.
    d.audio->listener.load()->OnEndpointAdded("odd", "Odd", AudioFlow::Other);
    d.audio->listener.load()->OnEndpointUnplugged("usb_headset.analog-stereo", "USB Headset", AudioFlow::Render);
    d.cameras->listener.load()->OnCameraChanged("/sys/devices/usb1/video4linux/video0", false);
    // A default-device change is reported with a false flag.
    const std::vector<std::string> expected = {
        "video in",
        "audio usb_headset.analog-stereo 2 active",
        "audio usb_headset.mono-mic 1 active",
        "default usb_headset.analog-stereo 2 false",
        "audio usb_headset.mono-mic 1 inactive",
        "audio odd 0 active",
        "audio usb_headset.analog-stereo 2 inactive",
        "video out"};
    // Reports arrive asynchronously, so the test waits for all eight before comparing their order.
    ASSERT_TRUE(WaitUntil([&] { return d.recorder.Seen().size() == expected.size(); }, 5s));
    EXPECT_EQ(d.recorder.Seen(), expected);
    // No report may run on the test thread that made the backend calls.
    for (const auto& thread : d.recorder.threads) EXPECT_NE(thread, std::this_thread::get_id());

    // The mic appears twice in each of these lines, once when it is added and once when it is
    // removed; its flow logs as 1 on a scale where render is 0 and capture is 1.
    EXPECT_EQ(d.log.Count("DeviceName: USB Headset Mic "), 2u);
    EXPECT_EQ(d.log.Count("Endpoint ID string: usb_headset.mono-mic "), 2u);
    EXPECT_EQ(d.log.Count("Device flow: 1(render:0;capture:1;all:2)"), 2u);
    // Active is logged for the three added endpoints (headset, mic, odd), not-present for the
    // removal and unplugged for the unplug; the default change logs render as type 0, and the
    // Other flow logs as dataFlow 2.
    EXPECT_EQ(d.log.Count("OnDeviceStateChanged New device state is DEVICE_STATE_ACTIVE (0x00000001)"), 3u);
    EXPECT_EQ(d.log.Count("OnDeviceStateChanged New device state is DEVICE_STATE_NOTPRESENT (0x00000004)"), 1u);
    EXPECT_EQ(d.log.Count("OnDeviceStateChanged New device state is DEVICE_STATE_UNPLUGGED (0x00000008)"), 1u);
    EXPECT_EQ(d.log.Count("OnDefaultDeviceChanged type:0(0-ren;1-cap;2-all) role:0 -deviceId=usb_headset.analog-stereo"),
              1u);
    EXPECT_EQ(d.log.Count("unsupport dataFlow(2)"), 1u);
    EXPECT_TRUE(d.monitor.StopDeviceCheck());
}

// Stop before Start returns false and logs; a second Start still returns true but only logs.
TEST(DeviceMonitor, StartStopRulesAndNothingAfterStop) {
    Doubles d;
    EXPECT_FALSE(d.monitor.StopDeviceCheck());
    EXPECT_EQ(d.log.Count("Stop device check task ignore already stoped!!!"), 1u);
    ASSERT_TRUE(d.monitor.StartDeviceCheck(&d.recorder));
    EXPECT_TRUE(d.monitor.StartDeviceCheck(&d.recorder));
    EXPECT_EQ(d.log.Count("device check task already started!!!"), 1u);

    // A slow listener holds reports back; stopping drops those not yet delivered and waits for
    // the one in progress.
    std::atomic<bool> inside{false};
    // Each report sleeps 50ms, so five camera events need about 250ms, and stopping once the first
    // is entered must leave some undelivered.
    d.recorder.inReport = [&] {
        inside = true;
        std::this_thread::sleep_for(50ms);
    };
    auto* cameraListener = d.cameras->listener.load();
    for (int i = 0; i < 5; ++i) cameraListener->OnCameraChanged("/dev/video0", i % 2 == 0);
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, 5s));
    EXPECT_TRUE(d.monitor.StopDeviceCheck());
    // The count taken right after Stop must not grow over the next 150ms, three report lengths, so
    // the queued reports were dropped rather than delivered late.
    const size_t atStop = d.recorder.Seen().size();
    EXPECT_LT(atStop, 5u);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(d.recorder.Seen().size(), atStop);
    // FakeBackend::Stop clears its listener, so null here shows that stopping the monitor stopped
    // both backends.
    EXPECT_EQ(d.cameras->listener.load(), nullptr) << "backends stopped";
    EXPECT_EQ(d.audio->listener.load(), nullptr);

    // And it starts again.
    d.recorder.inReport = nullptr;
    // Start installs the listeners again, so one new event becomes report number atStop + 1.
    ASSERT_TRUE(d.monitor.StartDeviceCheck(&d.recorder));
    d.cameras->listener.load()->OnCameraChanged("/dev/video0", true);
    ASSERT_TRUE(WaitUntil([&] { return d.recorder.Seen().size() == atStop + 1; }, 5s));
}

// The hook calls StopDeviceCheck on the monitor's own delivery thread; the wait shows that call
// returns and the backends stop, and the restart shows the monitor still works afterwards.
TEST(DeviceMonitor, AListenerMayStopTheMonitorFromAReport) {
    Doubles d;
    d.recorder.inReport = [&] { d.monitor.StopDeviceCheck(); };
    ASSERT_TRUE(d.monitor.StartDeviceCheck(&d.recorder));
    d.cameras->listener.load()->OnCameraChanged("/dev/video0", true);
    ASSERT_TRUE(WaitUntil([&] { return !d.recorder.Seen().empty() && d.cameras->listener.load() == nullptr; }, 5s));
    d.recorder.inReport = nullptr;
    ASSERT_TRUE(d.monitor.StartDeviceCheck(&d.recorder));
    d.cameras->listener.load()->OnCameraChanged("/dev/video0", false);
    ASSERT_TRUE(WaitUntil([&] { return d.recorder.Seen().size() == 2; }, 5s));
}

// Runs twice, each time making one fake's Start fail with the reason 'not on this machine';
// StartDeviceCheck still succeeds, logs that reason, and the other source keeps reporting.
TEST(DeviceMonitor, AMissingSourceIsLoggedAndTheOtherStillReports) {
    for (const bool audioMissing : {true, false}) {
        SCOPED_TRACE(audioMissing ? "no audio" : "no udev");
        Doubles d;
        // Exactly one fake fails: the audio one on the first pass and the camera one on the
        // second.
        d.audio->startOk = !audioMissing;
        d.cameras->startOk = audioMissing;
        ASSERT_TRUE(d.monitor.StartDeviceCheck(&d.recorder));
        if (audioMissing) {
            EXPECT_EQ(d.log.Count("audio device reports unavailable: not on this machine"), 1u);
            d.cameras->listener.load()->OnCameraChanged("/dev/video0", true);
        } else {
            EXPECT_EQ(d.log.Count("register video dev noti failed not on this machine"), 1u);
            d.audio->listener.load()->OnEndpointAdded("mic", "Mic", AudioFlow::Capture);
        }
        ASSERT_TRUE(WaitUntil([&] { return d.recorder.Seen().size() == 1; }, 5s));
        EXPECT_TRUE(d.monitor.StopDeviceCheck());
    }
}

// The PulseAudio backend against a real daemon with null sinks.
class PulseDeviceMonitor : public ::testing::Test {
protected:
    // Each test starts with one null sink, virt_speaker, already present and default, so it exists
    // before any monitor starts.
    void SetUp() override {
        ASSERT_TRUE(server.Start({"load-module module-null-sink sink_name=virt_speaker",
                                  "set-default-sink virt_speaker"}))
            << server.Error();
    }
    // Loads a module through pactl and returns its output, the module index, with trailing
    // newlines and spaces stripped so it can be passed to unload-module.
    std::string LoadModule(const std::string& module, const std::string& arguments) {
        std::string index;
        EXPECT_TRUE(server.Pactl({"load-module", module, arguments}, &index));
        while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
        return index;
    }
    Zento::Testing::PulseAudioServer server;
    LogCapture log;
    Recorder recorder;
};

TEST_F(PulseDeviceMonitor, SinksAndSourcesComeAndGoAndDefaultsChange) {
    auto* cameras = new FakeCameras;
    // A null audio backend makes the monitor use its own, here connected to the server SetUp
    // started; the fake serves only cameras.
    AVDevicePluggingMonitor monitor(log.Get(), nullptr, std::unique_ptr<DeviceEvents>(cameras));
    ASSERT_TRUE(monitor.StartDeviceCheck(&recorder));
    EXPECT_EQ(log.Count("audio device reports unavailable"), 0u) << log.Text();

    const std::string headset = LoadModule("module-null-sink", "sink_name=headset");
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("audio headset 2 active"); }, 10s));
    // A remap source over the headset's monitor source gives a capture endpoint named mic,
    // reported with type 1.
    const std::string mic = LoadModule("module-remap-source", "source_name=mic master=headset.monitor");
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("audio mic 1 active"); }, 10s));

    // Changing the default sink or source is reported as a default line with the endpoint's type
    // and a false flag.
    ASSERT_TRUE(server.Pactl({"set-default-sink", "headset"}));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("default headset 2 false"); }, 10s));
    ASSERT_TRUE(server.Pactl({"set-default-source", "mic"}));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("default mic 1 false"); }, 10s));

    // Unloading a module removes its endpoint, which is reported as inactive.
    ASSERT_TRUE(server.Pactl({"unload-module", mic}));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("audio mic 1 inactive"); }, 10s));
    ASSERT_TRUE(server.Pactl({"unload-module", headset}));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("audio headset 2 inactive"); }, 10s));
    // Unloading the default sink makes the server pick virt_speaker again.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("default virt_speaker 2 false"); }, 10s));
    EXPECT_TRUE(monitor.StopDeviceCheck());

    // No report may name a sink's .monitor source, which the server creates for every sink.
    for (const auto& line : recorder.Seen()) {
        EXPECT_EQ(line.find(".monitor"), std::string::npos) << "a sink's monitor is not a microphone: " << line;
    }
    EXPECT_FALSE(recorder.Has("audio virt_speaker 2 active")) << "endpoints present at start are not reported";
}

// The server stops while the monitor runs and comes back with a different set of sinks; the
// monitor must log the pause and then report only the differences from what it knew.
TEST_F(PulseDeviceMonitor, ASoundServerThatRestartsOrComesLateIsFollowed) {
    auto* cameras = new FakeCameras;
    AVDevicePluggingMonitor monitor(log.Get(), nullptr, std::unique_ptr<DeviceEvents>(cameras));
    ASSERT_TRUE(monitor.StartDeviceCheck(&recorder));
    const std::string headset = LoadModule("module-null-sink", "sink_name=headset");
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("audio headset 2 active"); }, 10s));

    // A restart loses the headset (it was loaded by hand) and brings a new speaker.
    server.Stop(false);
    // Waits for exactly one pause line, so losing the server is logged once and not on every
    // attempt.
    ASSERT_TRUE(WaitUntil([&] { return log.Count("audio device reports paused until the sound server is back") == 1; }, 10s))
        << log.Text();
    ASSERT_TRUE(server.Start({"load-module module-null-sink sink_name=virt_speaker",
                              "load-module module-null-sink sink_name=replacement", "set-default-sink virt_speaker"}))
        << server.Error();
    // After reconnecting, the new sink is reported as added and the lost headset as removed, while
    // virt_speaker, present on both sides, is not reported.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("audio replacement 2 active"); }, 10s)) << log.Text();
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("audio headset 2 inactive"); }, 10s));
    EXPECT_FALSE(recorder.Has("audio virt_speaker 2 active")) << "it was there before the restart too";
    // And it is followed as before.
    LoadModule("module-null-sink", "sink_name=late");
    EXPECT_TRUE(WaitUntil([&] { return recorder.Has("audio late 2 active"); }, 10s));
    EXPECT_TRUE(monitor.StopDeviceCheck());
}

// The server is stopped and PULSE_SERVER points at a socket path in an empty folder, so connecting
// fails; Start must still succeed and log the reason once.
TEST_F(PulseDeviceMonitor, WithoutAServerTheMonitorStartsAndCamerasStillReport) {
    server.Stop();
    Zento::Testing::TempDir nowhere;
    Zento::Testing::ScopedEnv env;
    env.Set("PULSE_SERVER", "unix:" + nowhere.Path() + "/native");
    auto* cameras = new FakeCameras;
    AVDevicePluggingMonitor monitor(log.Get(), nullptr, std::unique_ptr<DeviceEvents>(cameras));
    ASSERT_TRUE(monitor.StartDeviceCheck(&recorder));
    EXPECT_EQ(log.Count("audio device reports unavailable: no PulseAudio server"), 1u) << log.Text();
    cameras->listener.load()->OnCameraChanged("/dev/video0", true);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("video in"); }, 5s));

    // The server comes later: its endpoints are reported from then on.
    env.Set("PULSE_SERVER", std::nullopt);
    ASSERT_TRUE(server.Start({"load-module module-null-sink sink_name=virt_speaker"})) << server.Error();
    LoadModule("module-null-sink", "sink_name=after");
    EXPECT_TRUE(WaitUntil([&] { return recorder.Has("audio after 2 active"); }, 15s)) << log.Text();
    EXPECT_TRUE(monitor.StopDeviceCheck());
}

}  // namespace
