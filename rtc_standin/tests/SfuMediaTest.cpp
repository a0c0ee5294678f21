// Stand-in media engines in separate processes carrying VP8 video through the development meeting
// service's SFUs (Janus VideoRoom), all inside the private network namespace this suite runs in
// (devstack/media-namespace): pictures with the sender's colours, statistics of both directions, a
// half-size second stream for who asks for it, snapshots of what arrives, settings changed and a
// leave from inside a frame callback, a shared window's content at its scene mode's frame rate, a
// tone heard at another's speaker, mutes that stop the streams and resume them, a kicked member's
// pictures that stop, a close that ends the room, a lost SFU that comes back, an SFU announced
// again only after members are back from a room-server restart, noise suppression that lowers the
// noise between words, levels and active speaker from the sound that arrives, the speaker's volume
// and device, loopback recording, the device tests beside the sent microphone and a microphone
// that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devstack/tests/ServiceFixture.h"
#include "rtc_standin/VideoFrames.h"
#include "rtc_standin/tests/RtcDriverProcess.h"
#include "test_support/ChildProcess.h"
#include "test_support/PulseAudioServer.h"
#include "test_support/TempDir.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

class SfuMediaTest : public MeetingTest {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("ZENTO_MEDIA_NAMESPACE_UNAVAILABLE")) return;
        MeetingTest::SetUpTestSuite();
    }
    void SetUp() override {
        if (const char* why = std::getenv("ZENTO_MEDIA_NAMESPACE_UNAVAILABLE")) GTEST_SKIP() << why;
        MeetingTest::SetUp();
    }

    struct Participant {
        std::string user;
        std::string session;
        std::unique_ptr<RtcDriverProcess> engine;
    };

    Participant Enter(const std::string& user, const std::string& session) {
        Participant p{user, session,
                      std::make_unique<RtcDriverProcess>(
                          user, folder.Path(),
                          std::map<std::string, std::string>{{"ZENTO_TLS_CA_BUNDLE", Stack().caBundle}})};
        EXPECT_TRUE(p.engine->Ready()) << p.engine->Output();
        EXPECT_EQ(p.engine->Do("log " + folder.Path() + "/" + user), "1");
        Join(p);
        EXPECT_EQ(p.engine->Do("render 1"), "1");
        EXPECT_TRUE(WaitUntil([&] { return EngineLog(user).find("SFU session open") != std::string::npos; }, 10s))
            << EngineLog(user);
        return p;
    }
    std::string EngineLog(const std::string& user) const {
        std::string text;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path() + "/" + user, ignored)) {
            std::ifstream in(entry.path());
            std::stringstream all;
            all << in.rdbuf();
            text += all.str();
        }
        return text;
    }
    void Join(Participant& p) {
        const auto [code, info] = Lookup(p.session, room, true);
        ASSERT_EQ(code, 0);
        const size_t mark = p.engine->Mark();
        ASSERT_EQ(p.engine->Do("join " + info.roomServer + " " + info.meetingId + " " + p.user + " " + p.session + " " +
                               p.user),
                  "1");
        ASSERT_TRUE(p.engine->WaitFor([](const std::string& l) { return StartsWith(l, "joined"); }, mark));
    }
    // True once `viewer` received a frame of `sender`'s camera in the sender's pattern colours.
    static bool SeesPattern(const Participant& viewer, const std::string& sender, size_t mark,
                            std::chrono::milliseconds timeout = 15s) {
        const RTCStandIn::PatternColour colour = RTCStandIn::PatternColourOf(sender);
        return viewer.engine
            ->WaitFor(
                [&](const std::string& line) {
                    const auto frame = ParseFrameLine(line);
                    return frame && frame->userId == sender && frame->source == "camera" &&
                           std::abs(frame->u - colour.u) <= 8 && std::abs(frame->v - colour.v) <= 8 &&
                           frame->bar >= 0;
                },
                mark, timeout)
            .has_value();
    }
};

TEST_F(SfuMediaTest, EveryoneSeesEveryoneElsesPicturesAndAMuteStopsTheStream) {
    std::vector<Participant> people;
    people.push_back(Enter("alice", alice));
    people.push_back(Enter("bob", bob));
    people.push_back(Enter("carol", carol));
    std::vector<size_t> marks;
    for (auto& p : people) {
        marks.push_back(p.engine->Mark());
        ASSERT_EQ(p.engine->Do("pubcam 1"), "1");
    }
    for (auto& viewer : people) {
        for (auto& sender : people) {
            if (&viewer != &sender) {
                EXPECT_EQ(viewer.engine->Do("sub " + sender.user + " camera 1"), "1");
            }
        }
    }
    for (size_t v = 0; v < people.size(); ++v) {
        for (auto& sender : people) {
            if (&people[v] == &sender) continue;
            EXPECT_TRUE(SeesPattern(people[v], sender.user, marks[v])) << people[v].user << " <- " << sender.user << "\n"
                                                                       << people[v].engine->Output();
        }
    }

    // Everyone both sends and receives a camera: the statistics show both directions.
    for (auto& p : people) {
        const size_t mark = p.engine->Mark();
        std::string last;
        EXPECT_TRUE(p.engine->WaitFor(
            [&](const std::string& line) {
                unsigned tx = 0, rx = 0;
                if (std::sscanf(line.c_str(), "stats txBitrate:%ukbps rxBitrate:%ukbps", &tx, &rx) != 2) return false;
                last = line;
                return tx >= 10 && rx >= 10;  // the signalling alone is far below
            },
            mark, 8s))
            << p.user << ": " << last;
    }

    auto& sender = *people[0].engine;
    auto& viewer = *people[1].engine;
    auto& dual = *people[2].engine;
    // carol sends a half-size second stream too: bob asks for it, alice keeps the full size.
    ASSERT_EQ(dual.Do("dual 1"), "1");
    size_t viewerMark = viewer.Mark(), senderMark = sender.Mark();
    ASSERT_EQ(viewer.Do("streamtype carol 1"), "1");
    const auto carolAt = [](const std::string& size) {
        return [size](const std::string& l) { return StartsWith(l, "frame carol camera " + size + " "); };
    };
    EXPECT_TRUE(viewer.WaitFor(carolAt("320x240"), viewerMark)) << viewer.Output();
    EXPECT_TRUE(SeesPattern(people[1], "carol", viewer.Mark()));
    EXPECT_TRUE(sender.WaitFor(carolAt("640x480"), sender.Mark()));
    for (const auto& frame : sender.Frames("carol", "camera", senderMark)) EXPECT_EQ(frame.width, 640);

    // Settings changed from inside a frame callback, on the very thread that delivers it, take
    // effect: here the camera's size, from inside alice's own preview.
    ASSERT_EQ(sender.Do("preview 1"), "1");
    senderMark = sender.Mark();
    viewerMark = viewer.Mark();
    ASSERT_EQ(sender.Do("inframe camera-preview param 1 320x240"), "1");
    EXPECT_TRUE(sender.WaitForLine("inframe 1", senderMark)) << sender.Output();
    EXPECT_TRUE(viewer.WaitFor(
        [](const std::string& l) { return StartsWith(l, "frame alice camera 320x240 "); }, viewerMark))
        << viewer.Output();

    // A snapshot holds the latest picture received, at the size it arrived in.
    const std::string snapshot = folder.Path() + "/alice.png";
    viewerMark = viewer.Mark();
    ASSERT_EQ(viewer.Do("snapshot alice camera " + snapshot), "1");
    EXPECT_TRUE(viewer.WaitForLine("snapshot alice camera " + snapshot + " 320 240 0", viewerMark)) << viewer.Output();
    EXPECT_EQ(ReadFile(snapshot).substr(0, 4), "\x89PNG");

    // alice stops her camera: within a second no more of her frames reach bob.
    ASSERT_EQ(sender.Do("pubcam 0"), "1");
    std::this_thread::sleep_for(1s);
    const size_t quiet = viewer.Mark();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(viewer.Frames("alice", "camera", quiet).empty());
    EXPECT_FALSE(viewer.Frames("carol", "camera", quiet).empty());
    // Unmuted, her pictures come back on the same connection: no second offer.
    ASSERT_EQ(sender.Do("pubcam 1"), "1");
    EXPECT_TRUE(SeesPattern(people[1], "alice", viewer.Mark(), 5s)) << viewer.Output();
    const std::string senderLog = EngineLog("alice");
    size_t offers = 0;
    for (size_t at = 0; (at = senderLog.find("SFU: offered alice:", at)) != std::string::npos; ++at) ++offers;
    EXPECT_EQ(offers, 1u) << senderLog;

    // Leaving from inside a remote member's frame callback (the SFU's delivery thread).
    viewerMark = viewer.Mark();
    ASSERT_EQ(viewer.Do("inframe camera leave"), "1");
    EXPECT_TRUE(viewer.WaitForLine("inframe 1", viewerMark)) << viewer.Output();
    std::this_thread::sleep_for(500ms);
    viewerMark = viewer.Mark();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(viewer.Frames("carol", "camera", viewerMark).empty());
    EXPECT_EQ(viewer.Do("render 1"), "1") << viewer.Output();
}

TEST_F(SfuMediaTest, ASharedWindowArrivesWithItsContentAtTheSceneModesFrameRate) {
    TestDesktop desktop(TestDesktop::Manager::Openbox, 800, 600);
    ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
    TestXClient client(desktop.Display());
    ASSERT_TRUE(client.Started());
    const uint32_t window = client.CreateWindow(XWindowSpec("Deck").Size(320, 240).Colors({0xFF0000}));
    ASSERT_NE(window, 0u);

    Participant sharer = Enter("alice", alice);
    Participant viewer = Enter("bob", bob);
    size_t mark = viewer.engine->Mark();
    ASSERT_EQ(sharer.engine->Do("share 3 " + std::to_string(window) + " 15"), "1");
    EXPECT_TRUE(viewer.engine->WaitForLine("member alice 4 alice", mark));
    ASSERT_EQ(viewer.engine->Do("sub alice share 1"), "1");
    ASSERT_TRUE(viewer.engine->WaitFor([](const std::string& l) { return StartsWith(l, "frame alice share"); }, mark))
        << viewer.engine->Output() << EngineLog("alice");
    const auto first = viewer.engine->Frames("alice", "share", mark).front();
    EXPECT_EQ(first.width, 320);
    EXPECT_EQ(first.height, 240);
    EXPECT_NEAR(first.u, 90, 8) << "red";
    EXPECT_NEAR(first.v, 240, 8) << "red";

    // A window that changes 30 times a second, shared at up to 15 frames a second: the quality
    // scene (the default) sends at most 5 of them, the fluency scene all of them.
    const auto receivedRate = [&] {
        const size_t from = viewer.engine->Mark();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; std::chrono::steady_clock::now() - start < 3s; ++i) {
            client.Send("paint " + std::to_string(window) + (i % 2 ? " ff0000" : " 0000ff"));
            std::this_thread::sleep_for(33ms);
        }
        return double(viewer.engine->Frames("alice", "share", from).size()) / 3;
    };
    receivedRate();  // the first frames after the subscription come in a burst
    const double quality = receivedRate();
    EXPECT_GT(quality, 2);
    EXPECT_LT(quality, 6.5);
    ASSERT_EQ(sharer.engine->Do("scene 1"), "1");
    EXPECT_EQ(sharer.engine->Do("scene 3"), "0");
    receivedRate();
    const double fluency = receivedRate();
    EXPECT_GT(fluency, 9) << "quality scene " << quality;

    mark = viewer.engine->Mark();
    EXPECT_EQ(sharer.engine->Do("unshare"), "1");
    EXPECT_TRUE(viewer.engine->WaitForLine("member alice 7 alice", mark));
}

TEST_F(SfuMediaTest, AKickedMembersPicturesStopAndCloseEndsTheRoomForEveryone) {
    Participant host = Enter("alice", alice);
    Participant kicked = Enter("bob", bob);
    Participant other = Enter("carol", carol);
    ASSERT_EQ(kicked.engine->Do("pubcam 1"), "1");
    for (auto* viewer : {&host, &other}) {
        ASSERT_EQ(viewer->engine->Do("sub bob camera 1"), "1");
        ASSERT_TRUE(SeesPattern(*viewer, "bob", 0)) << viewer->engine->Output();
    }

    const size_t kickedMark = kicked.engine->Mark();
    ASSERT_EQ(api.KickOutUser(meetingId, alice, "bob"), 0);
    EXPECT_TRUE(kicked.engine->WaitForLine("member bob 8 bob", kickedMark)) << kicked.engine->Output();
    std::this_thread::sleep_for(1500ms);
    const size_t quiet = other.engine->Mark();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(other.engine->Frames("bob", "camera", quiet).empty());

    std::vector<size_t> marks{host.engine->Mark(), other.engine->Mark()};
    ASSERT_EQ(api.RoomClose(meetingId, alice), 0);
    EXPECT_TRUE(host.engine->WaitFor([](const std::string& l) { return StartsWith(l, "error 502"); }, marks[0]));
    EXPECT_TRUE(other.engine->WaitFor([](const std::string& l) { return StartsWith(l, "error 502"); }, marks[1]));
}

TEST_F(SfuMediaTest, ALostSfuIsReportedAndARejoinBringsTheMediaBack) {
    Participant sender = Enter("alice", alice);
    Participant viewer = Enter("bob", bob);
    ASSERT_EQ(sender.engine->Do("pubcam 1"), "1");
    ASSERT_EQ(viewer.engine->Do("sub alice camera 1"), "1");
    ASSERT_TRUE(SeesPattern(viewer, "alice", 0)) << viewer.engine->Output();

    const size_t senderMark = sender.engine->Mark();
    const size_t viewerMark = viewer.engine->Mark();
    for (const char* sfu : {"janus-1", "janus-2"}) ASSERT_EQ(stack->Control(std::string("kill ") + sfu), "ok");
    for (auto* p : {&sender, &viewer}) {
        EXPECT_TRUE(p->engine->WaitFor([](const std::string& l) { return StartsWith(l, "error 501"); },
                                       p == &sender ? senderMark : viewerMark, 10s))
            << p->engine->Output();
    }
    for (const char* sfu : {"janus-1", "janus-2"}) ASSERT_EQ(stack->Control(std::string("start ") + sfu), "ok");

    // What the room does on 501: leave, then join again once the service answers.
    for (auto* p : {&sender, &viewer}) {
        ASSERT_EQ(p->engine->Do("leave"), "1");
        Join(*p);
    }
    const size_t again = viewer.engine->Mark();
    ASSERT_EQ(sender.engine->Do("pubcam 1"), "1");
    ASSERT_EQ(viewer.engine->Do("sub alice camera 1"), "1");
    EXPECT_TRUE(SeesPattern(viewer, "alice", again)) << viewer.engine->Output() << EngineLog("bob");
}

TEST_F(SfuMediaTest, LeavingWhileASubscriptionWaitsForItsFeedIsClean) {
    Participant sender = Enter("alice", alice);
    Participant viewer = Enter("bob", bob);
    // alice publishes nothing: the SFU answers "no such feed" and the next try waits.
    ASSERT_EQ(viewer.engine->Do("sub alice camera 1"), "1");
    std::this_thread::sleep_for(1200ms);
    ASSERT_EQ(viewer.engine->Do("leave"), "1") << viewer.engine->Output();
    Join(viewer);
}

TEST_F(SfuMediaTest, AfterARoomServerRestartAViewerWhoJoinedBeforeTheSfuWasAnnouncedStillSeesTheSender) {
    Participant sender = Enter("alice", alice);
    Participant viewer = Enter("bob", bob);
    ASSERT_EQ(sender.engine->Do("pubcam 1"), "1");

    // A restarted room server has lost the retained SFU announcement; the service sends it again
    // once its own session is back (it retries once a second). Both members are back before that
    // and the viewer asks for the sender's camera, which the sender then sends only to the SFU.
    const size_t senderMark = sender.engine->Mark();
    const size_t viewerMark = viewer.engine->Mark();
    ASSERT_EQ(stack->Control("stop room-server"), "ok");
    for (auto* p : {&sender, &viewer}) {
        EXPECT_TRUE(p->engine->WaitFor([](const std::string& l) { return StartsWith(l, "error 501"); },
                                       p == &sender ? senderMark : viewerMark, 10s))
            << p->engine->Output();
        ASSERT_EQ(p->engine->Do("leave"), "1");
    }
    ASSERT_EQ(stack->Control("start room-server"), "ok");
    std::map<std::string, size_t> logMarks;
    for (auto* p : {&sender, &viewer}) {
        logMarks[p->user] = EngineLog(p->user).size();
        Join(*p);
    }
    ASSERT_EQ(viewer.engine->Do("sub alice camera 1"), "1");
    for (auto* p : {&sender, &viewer}) {
        ASSERT_TRUE(WaitUntil(
            [&] { return EngineLog(p->user).find("SFU session open", logMarks[p->user]) != std::string::npos; }, 10s))
            << EngineLog(p->user);
    }
    const size_t again = viewer.engine->Mark();
    ASSERT_EQ(sender.engine->Do("pubcam 1"), "1");
    EXPECT_TRUE(SeesPattern(viewer, "alice", again)) << viewer.engine->Output() << EngineLog("bob");
}

// The share of the samples' power (16 kHz) at frequency, by the Goertzel filter.
double ToneShare(const std::vector<int16_t>& samples, double frequency) {
    double energy = 0, s1 = 0, s2 = 0;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 16000);
    for (const int16_t sample : samples) {
        energy += double(sample) * sample;
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double tonePower = (s1 * s1 + s2 * s2 - coefficient * s1 * s2) * 2 / double(samples.size());
    return energy > 0 ? tonePower / energy : 0;
}

// What a sink played over `seconds`, recorded from its monitor (mono, 16 kHz, 10 ms buffers): the share of the
// signal's power at `frequency`, its RMS, and the RMS of its 20 ms stretches at the 10th percentile (the noise
// between words) and the 90th (the words). The recording's first 50 ms are left out: a new recording of a
// monitor may begin with a few milliseconds the sink mixed well before.
struct Heard {
    double toneShare = 0;
    double rms = 0;
    double floor = 0;
    double loud = 0;
    size_t samples = 0;
    std::vector<int16_t> pcm;
};
Heard Listen(const std::string& sink, double seconds, double frequency) {
    constexpr int kRate = 16000;
    constexpr size_t kSkipped = kRate / 20;
    const std::string command = "gst-launch-1.0 -q pulsesrc device=" + sink + ".monitor latency-time=10000 num-buffers=" +
                                std::to_string(int(seconds * 100) + 5) +
                                " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=16000,channels=1 ! "
                                "fdsink fd=1";
    std::vector<int16_t> samples;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        int16_t chunk[1024];
        size_t n;
        while ((n = fread(chunk, sizeof(int16_t), 1024, pipe)) > 0) samples.insert(samples.end(), chunk, chunk + n);
        pclose(pipe);
    }
    samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(std::min(kSkipped, samples.size())));
    Heard heard;
    heard.samples = samples.size();
    if (samples.size() < kRate / 4) return heard;
    double energy = 0;
    for (const int16_t sample : samples) energy += double(sample) * sample;
    heard.rms = std::sqrt(energy / samples.size());
    heard.toneShare = ToneShare(samples, frequency);
    constexpr size_t kStretch = kRate / 50;
    std::vector<double> stretches;
    for (size_t start = 0; start + kStretch <= samples.size(); start += kStretch) {
        double sum = 0;
        for (size_t i = start; i < start + kStretch; ++i) sum += double(samples[i]) * samples[i];
        stretches.push_back(std::sqrt(sum / kStretch));
    }
    std::sort(stretches.begin(), stretches.end());
    heard.floor = stretches[stretches.size() / 10];
    heard.loud = stretches[stretches.size() * 9 / 10];
    heard.pcm = std::move(samples);
    return heard;
}

// Waits until sink plays mostly a tone at frequency, clearly audible; heard keeps the last listen.
bool PlaysTone(const std::string& sink, double frequency, Heard& heard, std::chrono::seconds timeout) {
    return WaitUntil([&] {
        heard = Listen(sink, 1.0, frequency);
        return heard.toneShare > 0.5 && heard.rms > 300;
    }, timeout);
}

class SfuSoundTest : public SfuMediaTest {
protected:
    void SetUp() override {
        SfuMediaTest::SetUp();
        if (IsSkipped()) return;
        // The tone's microphone: a sine played into a sink of its own, whose monitor is remapped into an
        // ordinary source. module-sine-source will not do: it hands out its sound in 2-second blocks,
        // which a capture buffer sized for 10 ms frames mostly drops. A second speaker (headset), and
        // one that plays music (a 660 Hz tone) for loopback recording.
        ASSERT_TRUE(pulse.Start({"load-module module-null-sink sink_name=speaker",
                                 "load-module module-null-sink sink_name=headset",
                                 "load-module module-null-sink sink_name=music",
                                 "load-module module-sine sink=music frequency=660",
                                 "load-module module-null-sink sink_name=tone_feed",
                                 "load-module module-sine sink=tone_feed frequency=440",
                                 "load-module module-remap-source source_name=tone master=tone_feed.monitor "
                                 "channels=1 channel_map=mono",
                                 "load-module module-null-sink sink_name=clip_feed",
                                 "load-module module-remap-source source_name=clip master=clip_feed.monitor "
                                 "channels=1 channel_map=mono",
                                 "load-module module-null-source source_name=quiet", "set-default-source quiet",
                                 "set-default-sink speaker"}))
            << pulse.Error();
    }
    static void Select(Participant& p, const std::string& direction, const std::string& device) {
        const int id = p.engine->DeviceId(direction, device);
        ASSERT_GE(id, 0) << device;
        ASSERT_EQ(p.engine->Do("select " + direction + " " + std::to_string(id)), "1");
    }
    // No volume indication after mark lists user above a whisper (it may leave user out).
    static bool QuietIn(const Participant& p, const std::string& user, size_t mark) {
        const auto lines = p.engine->Lines();
        size_t seen = 0;
        for (size_t i = mark; i < lines.size(); ++i) {
            if (!StartsWith(lines[i], "volumes")) continue;
            ++seen;
            if (LevelIn(lines[i], user).value_or(0) > 8) return false;
        }
        return seen > 0;
    }
    // Plays a speech-plus-noise clip (espeak-ng words with pauses, steady white noise under them, 40 s) into the
    // clip microphone.
    bool PlayClip() {
        const std::string dir = folder.Path();
        const std::string make =
            "cd '" + dir + "' && espeak-ng -w words.wav 'the quick brown fox jumps over the lazy dog' && "
            "sox words.wav -r 48000 -c 1 spoken.wav pad 0 1 repeat 14 && "
            "sox -n -r 48000 -c 1 noise.wav synth 40 whitenoise vol 0.08 && "
            "sox -m -v 1 spoken.wav -v 1 noise.wav clip.wav trim 0 40";
        if (std::system(make.c_str()) != 0) return false;
        return player.Start({"paplay", "--device=clip_feed", dir + "/clip.wav"});
    }
    // How many streams record from a source of the sound server.
    int Recordings(const std::string& source) {
        std::string sources, outputs;
        if (!pulse.Pactl({"list", "short", "sources"}, &sources) ||
            !pulse.Pactl({"list", "short", "source-outputs"}, &outputs)) {
            return -1;
        }
        std::string index, name, line;
        for (std::istringstream in(sources); std::getline(in, line);) {
            std::istringstream fields(line);
            if (fields >> index >> name && name == source) break;
            index.clear();
        }
        int count = 0;
        for (std::istringstream in(outputs); std::getline(in, line);) {
            std::istringstream fields(line);
            std::string output, from;
            if (fields >> output >> from && !index.empty() && from == index) ++count;
        }
        return count;
    }
    PulseAudioServer pulse;
    ChildProcess player;
};

TEST_F(SfuSoundTest, AToneOneSendsIsHeardAndShownAtTheChosenSpeakerUntilMuted) {
    Participant alice = Enter("alice", this->alice);
    Participant bob = Enter("bob", this->bob);
    Select(alice, "capture", "tone");
    ASSERT_EQ(alice.engine->Do("volumes 1 200"), "1");
    ASSERT_EQ(bob.engine->Do("volumes 1 200"), "1");
    size_t bobMark = bob.engine->Mark();
    ASSERT_EQ(alice.engine->Do("pubaudio 1"), "1");
    // Levels follow the sound itself: alice's own is what she sends, measured on its way (her
    // microphone is recorded once); bob, who does not listen to her yet, does not see her speak.
    EXPECT_TRUE(alice.engine->IndicatesAbove("alice", 0, 32)) << alice.engine->Output();
    EXPECT_TRUE(QuietIn(bob, "alice", bobMark)) << bob.engine->Output();
    bobMark = bob.engine->Mark();
    ASSERT_EQ(bob.engine->Do("sub alice audio 1"), "1");

    Heard heard;
    const auto soundStreams = [&] {
        std::string in, out;
        pulse.Pactl({"list", "sink-inputs"}, &in);
        pulse.Pactl({"list", "short", "source-outputs"}, &out);
        return "sink inputs:\n" + in + "source outputs:\n" + out;
    };
    EXPECT_TRUE(PlaysTone("speaker", 440, heard, 20s))
        << "tone share " << heard.toneShare << ", rms " << heard.rms << " in " << heard.samples << " samples\n"
        << soundStreams() << EngineLog("bob") << bob.engine->Output() << alice.engine->Output();
    const double fullRms = heard.rms;

    // Once he does, he sees her speak and she is his active speaker.
    EXPECT_TRUE(bob.engine->IndicatesAbove("alice", bobMark, 32)) << bob.engine->Output();
    EXPECT_TRUE(bob.engine->WaitFor([](const std::string& l) { return StartsWith(l, "speaker alice "); }, bobMark))
        << bob.engine->Output();
    EXPECT_EQ(Recordings("tone"), 1) << soundStreams();

    // The playback volume and the speaker chosen apply to the sound received.
    ASSERT_EQ(bob.engine->Do("setvolume playback 64"), "0");
    heard = Listen("speaker", 1.0, 440);
    EXPECT_LT(heard.rms, fullRms / 2) << "at full volume " << fullRms;
    Select(bob, "playback", "headset");
    EXPECT_TRUE(PlaysTone("headset", 440, heard, 10s))
        << "tone share " << heard.toneShare << ", rms " << heard.rms << "\n" << soundStreams() << EngineLog("bob");
    EXPECT_LT(Listen("speaker", 1.0, 440).rms, 50);

    // Muted, the sound stops within a second, and so do the levels.
    ASSERT_EQ(alice.engine->Do("pubaudio 0"), "1");
    std::this_thread::sleep_for(1s);
    heard = Listen("headset", 1.0, 440);
    EXPECT_LT(heard.rms, 50) << "tone share " << heard.toneShare << ", loud " << heard.loud << "\n" << soundStreams();
    const size_t aliceQuiet = alice.engine->Mark();
    const size_t bobQuiet = bob.engine->Mark();
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(QuietIn(alice, "alice", aliceQuiet)) << alice.engine->Output();
    EXPECT_TRUE(QuietIn(bob, "alice", bobQuiet)) << bob.engine->Output();
}

TEST_F(SfuSoundTest, LoopbackRecordingSendsWhatTheSpeakerPlaysAndTheMicrophoneOnlyWhenPublished) {
    Participant alice = Enter("alice", this->alice);
    Participant bob = Enter("bob", this->bob);
    Select(alice, "playback", "music");
    ASSERT_EQ(alice.engine->Do("loopback 1"), "1");
    ASSERT_EQ(bob.engine->Do("sub alice audio 1"), "1");

    Heard heard;
    EXPECT_TRUE(PlaysTone("speaker", 660, heard, 20s)) << "music share " << heard.toneShare << ", rms " << heard.rms << "\n" << EngineLog("alice");
    EXPECT_LT(ToneShare(heard.pcm, 440), 0.05) << "the unpublished microphone is sent";

    // The microphone chosen now is recorded by the running connection.
    Select(alice, "capture", "tone");
    ASSERT_EQ(alice.engine->Do("pubaudio 1"), "1");
    EXPECT_TRUE(WaitUntil([&] {
        heard = Listen("speaker", 1.0, 660);
        return heard.toneShare > 0.2 && ToneShare(heard.pcm, 440) > 0.2;
    }, 10s)) << "music share " << heard.toneShare << ", microphone share " << ToneShare(heard.pcm, 440);
}

TEST_F(SfuSoundTest, DeviceTestsWorkBesideTheSentMicrophoneAndAMissingMicrophoneGives516) {
    Participant alice = Enter("alice", this->alice);
    Select(alice, "capture", "tone");
    ASSERT_EQ(alice.engine->Do("pubaudio 1"), "1");
    ASSERT_TRUE(WaitUntil([&] { return Recordings("tone") == 1; }, 10s)) << EngineLog("alice");

    // The loopback test meters the microphone on a recording of its own.
    size_t mark = alice.engine->Mark();
    ASSERT_EQ(alice.engine->Do("loopbacktest 200"), "0");
    EXPECT_TRUE(alice.engine->IndicatesAbove("alice", mark, 32)) << alice.engine->Output();
    EXPECT_EQ(Recordings("tone"), 2);
    EXPECT_EQ(alice.engine->Do("stoploopbacktest"), "0");

    // The speaker test plays.
    const std::string wav = folder.Path() + "/beep.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth 5 sine 1000").c_str()), 0);
    EXPECT_EQ(alice.engine->Do("speakertest " + wav), "0");
    Heard heard;
    EXPECT_TRUE(PlaysTone("speaker", 1000, heard, 5s)) << "share " << heard.toneShare << ", rms " << heard.rms;
    EXPECT_EQ(alice.engine->Do("stopspeakertest"), "0");

    // A microphone gone from the sound server: sending fails with 516.
    Participant bob = Enter("bob", this->bob);
    Select(bob, "capture", "clip");
    ASSERT_TRUE(pulse.Pactl({"unload-module", "module-remap-source"})) << pulse.Error();
    mark = bob.engine->Mark();
    ASSERT_EQ(bob.engine->Do("pubaudio 1"), "1");
    EXPECT_TRUE(bob.engine->WaitFor([](const std::string& l) { return StartsWith(l, "error 516"); }, mark, 10s))
        << bob.engine->Output() << EngineLog("bob");

    // Another microphone chosen then is sent: alice hears bob.
    ASSERT_TRUE(pulse.Pactl({"load-module", "module-remap-source", "source_name=tone_again", "master=tone_feed.monitor",
                             "channels=1", "channel_map=mono"}))
        << pulse.Error();
    ASSERT_EQ(alice.engine->Do("sub bob audio 1"), "1");
    Select(bob, "capture", "tone_again");
    EXPECT_TRUE(PlaysTone("speaker", 440, heard, 20s))
        << "share " << heard.toneShare << ", rms " << heard.rms << "\n" << EngineLog("bob");
}

TEST_F(SfuSoundTest, NoiseSuppressionLowersTheNoiseBetweenWordsAtTheReceiver) {
    Participant alice = Enter("alice", this->alice);
    Participant bob = Enter("bob", this->bob);
    ASSERT_TRUE(PlayClip());
    Select(alice, "capture", "clip");
    ASSERT_EQ(alice.engine->Do("pubaudio 1"), "1");
    ASSERT_EQ(bob.engine->Do("sub alice audio 1"), "1");

    Heard plain;
    ASSERT_TRUE(WaitUntil([&] {
        plain = Listen("speaker", 1.0, 440);
        return plain.floor > 100;
    }, 20s)) << "floor " << plain.floor << " in " << plain.samples << " samples\n" << EngineLog("alice");
    plain = Listen("speaker", 3.0, 440);

    ASSERT_EQ(alice.engine->Do("ains 1"), "0");
    std::this_thread::sleep_for(1s);
    const Heard suppressed = Listen("speaker", 3.0, 440);
    EXPECT_LT(suppressed.floor, plain.floor / 4) << "floor " << plain.floor << " -> " << suppressed.floor;
    // The words come through.
    EXPECT_GT(suppressed.loud, 4 * suppressed.floor) << "words " << suppressed.loud << ", floor " << suppressed.floor;
}

}  // namespace
}  // namespace Zento::Testing

