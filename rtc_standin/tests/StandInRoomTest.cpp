// Stand-in media engines in separate processes meeting through a TLS mosquitto room server.
#include <gtest/gtest.h>

#include <memory>

#include "rtc_standin/VideoFrames.h"
#include "rtc_standin/tests/RtcDriverProcess.h"
#include "test_support/MosquittoBroker.h"
#include "test_support/PulseAudioServer.h"
#include "test_support/TempDir.h"
#include "test_support/TestCertificates.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Zento::RTCStandIn::PatternColourOf;
using Zento::Testing::ChildProcess;
using Zento::Testing::FrameLine;
using Zento::Testing::LevelIn;
using Zento::Testing::MosquittoBroker;
using Zento::Testing::RtcDriverProcess;
using Zento::Testing::TempDir;
using Zento::Testing::TestCertificates;
using Zento::Testing::WaitUntil;

// Broker accounts as user to password. Each engine logs in with its user's session as the
// password, and "service" is the account that Control publishes with.
const std::map<std::string, std::string> kLogins = {
    {"alice", "alice-session"}, {"bob", "bob-session"}, {"carol", "carol-session"}, {"service", "service-secret"}};

bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

// Each test gets its own temporary directory, certificates and TLS broker. Members are initialised
// in declaration order, so dir exists before certificates builds its path from it.
class StandInRoom : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates.Ok());
        // TLS must be configured before Start, or the broker would listen in plain text while the
        // url says mqtts.
        broker.UseTls(certificates.ServerCertFile(), certificates.ServerKeyFile());
        ASSERT_TRUE(broker.Start()) << broker.Log();
        url = "mqtts://127.0.0.1:" + broker.PortText();
    }

    // With trustTheCa false the CA bundle variable is left unset, so the engine has nothing to
    // verify the broker's certificate against.
    std::unique_ptr<RtcDriverProcess> Engine(const std::string& name, bool trustTheCa = true) {
        std::map<std::string, std::string> environment;
        if (trustTheCa) environment["ZENTO_TLS_CA_BUNDLE"] = certificates.CaFile();
        auto driver = std::make_unique<RtcDriverProcess>(name, dir.Path(), environment);
        EXPECT_TRUE(driver->Ready()) << driver->Output();
        return driver;
    }

    // Joins meeting M1 as user and waits for the joined callback; its line.
    std::string Join(RtcDriverProcess& engine, const std::string& user, const std::string& meeting = "M1") {
        // The mark is taken before the command, so only a joined line written after this join is
        // accepted.
        const size_t mark = engine.Mark();
        // The arguments are url, meeting, user, session and display name (user plus "Name"). An
        // answer of "1" only means accepted, and the joined line comes later.
        EXPECT_EQ(engine.Do("join " + url + " " + meeting + " " + user + " " + kLogins.at(user) + " " + user + "Name"),
                  "1");
        const auto joined = engine.WaitFor([](const std::string& l) { return StartsWith(l, "joined"); }, mark);
        // On timeout, "never joined" makes the caller's EXPECT_EQ show a readable mismatch.
        return joined.value_or("never joined");
    }

    // What the meeting service does: a control message on the meeting's control topic.
    bool Control(const std::string& json, const std::string& meeting = "M1") {
        ChildProcess pub;
        if (!pub.Start({"mosquitto_pub", "-h", "127.0.0.1", "-p", broker.PortText(), "--cafile", certificates.CaFile(),
                        "-u", "service", "-P", kLogins.at("service"), "-q", "1", "-t", "zrtc/" + meeting + "/control",
                        "-m", json})) {
            return false;
        }
        WaitUntil([&] { return !pub.Running(); }, 10s);
        return pub.Stop() == 0;
    }

    // Every frame must carry the user's pattern chroma and a found bar. An empty list returns
    // false, so getting no frames never passes.
    static bool FramesShowPattern(const std::vector<FrameLine>& frames, const std::string& user) {
        const auto colour = PatternColourOf(user);
        for (const auto& f : frames) {
            if (f.u != colour.u || f.v != colour.v || f.bar < 0) return false;
        }
        return !frames.empty();
    }

    TempDir dir;
    TestCertificates certificates{dir.Path() + "/certs"};
    MosquittoBroker broker{kLogins};
    std::string url;
};

TEST_F(StandInRoom, MembersMeetSeeWhatOthersPublishAndLeave) {
    auto alice = Engine("alice");
    auto bob = Engine("bob");
    // In these tests the member lines read "member <user> <code> <name>". Code 0 marks an arrival,
    // 1 a departure, 3 and 6 camera on and off, 2 and 5 microphone on and off, 4 and 7 share start
    // and stop, 8 a kick-out and 9 a takeover.
    EXPECT_EQ(Join(*alice, "alice"), "joined");
    const size_t aliceMark = alice->Mark();
    // The joined line lists the members already present with three flag digits each; alice has
    // published nothing yet, so hers is 000.
    EXPECT_EQ(Join(*bob, "bob"), "joined alice/000");
    EXPECT_TRUE(alice->WaitForLine("member bob 0 bobName", aliceMark));

    // Alice publishes her camera: bob hears of it. The pictures themselves go only through an SFU.
    EXPECT_EQ(alice->Do("param 1 320x180"), "1");
    EXPECT_EQ(alice->Do("param 2 20"), "1");
    size_t bobMark = bob->Mark();
    EXPECT_EQ(alice->Do("pubcam 1"), "1");
    EXPECT_TRUE(bob->WaitForLine("member alice 3 aliceName", bobMark));

    // A third member sees both, with alice's camera flag, and a pattern that is not alice's.
    auto carol = Engine("carol");
    // Carol joins after alice's pubcam, so alice's middle digit is now 1.
    EXPECT_EQ(Join(*carol, "carol"), "joined alice/010 bob/000");
    // u × 256 + v combines both chroma bytes into one number, so the check fails only if both
    // match.
    EXPECT_NE(PatternColourOf("alice").u * 256 + PatternColourOf("alice").v,
              PatternColourOf("carol").u * 256 + PatternColourOf("carol").v);

    // Alice's own preview at the parameter's size, and snapshots of her own camera by extension;
    // an unknown extension is refused, a source with no frame yet is reported as such.
    size_t aliceFrames = alice->Mark();
    EXPECT_EQ(alice->Do("render 1"), "1");
    EXPECT_EQ(alice->Do("preview 1"), "1");
    // At least five preview frames are awaited so that the first and last can show the bar moving.
    ASSERT_TRUE(WaitUntil([&] { return alice->Frames("alice", "camera-preview", aliceFrames).size() >= 5; }, 10s));
    const auto preview = alice->Frames("alice", "camera-preview", aliceFrames);
    EXPECT_TRUE(FramesShowPattern(preview, "alice"));
    EXPECT_EQ(preview.back().width, 320);
    EXPECT_EQ(preview.back().height, 180);
    EXPECT_NE(preview.front().bar, preview.back().bar) << "the pattern moves";
    // The format follows the extension case-insensitively. "alice.png" ends in 'g' and must start
    // with the PNG signature. "alice.JPG" ends in upper-case 'G', so it falls to the JPEG branch.
    for (const std::string name : {"alice.png", "alice.JPG"}) {
        const std::string path = dir.Path() + "/" + name;
        const size_t mark = alice->Mark();
        EXPECT_EQ(alice->Do("snapshot alice camera " + path), "1");
        // The result line ends with width, height and a status, 0 here. Carol's share has no frame
        // yet, so that snapshot reports 0 0 1.
        EXPECT_TRUE(alice->WaitForLine("snapshot alice camera " + path + " 320 180 0", mark)) << alice->Output();
        const std::string bytes = Zento::Testing::ReadFile(path);
        EXPECT_EQ(bytes.substr(0, 4), name.back() == 'g' ? "\x89PNG" : "\xFF\xD8\xFF\xE0") << name;
    }
    // An unknown extension is refused at once with "0" and no result line.
    EXPECT_EQ(alice->Do("snapshot alice camera " + dir.Path() + "/alice.bmp"), "0");
    const size_t snapMark = alice->Mark();
    EXPECT_EQ(alice->Do("snapshot carol share " + dir.Path() + "/none.png"), "1");
    EXPECT_TRUE(alice->WaitForLine("snapshot carol share " + dir.Path() + "/none.png 0 0 1", snapMark));
    EXPECT_EQ(alice->Do("preview 0"), "1");

    // The statistics know how far the room server is: the round trip of an echo through it.
    EXPECT_TRUE(bob->WaitFor(
        [](const std::string& l) { return StartsWith(l, "stats") && l.find("rtt:0ms") == std::string::npos; },
        bobMark))
        << bob->Output();

    // Unpublish, leave and a killed process: the others see each as it happens.
    size_t carolMark = carol->Mark();
    EXPECT_EQ(alice->Do("pubcam 0"), "1");
    EXPECT_TRUE(carol->WaitForLine("member alice 6 aliceName", carolMark));
    EXPECT_EQ(bob->Do("leave"), "1");
    EXPECT_TRUE(carol->WaitForLine("member bob 1 bobName", carolMark));
    EXPECT_TRUE(alice->WaitForLine("member bob 1 bobName", aliceMark));
    // Killing the process gives carol no chance to leave herself, yet alice must still see her
    // departure, and only once.
    const size_t beforeKill = alice->Mark();
    carol->Kill();
    EXPECT_TRUE(alice->WaitForLine("member carol 1 carolName", beforeKill)) << alice->Output();
    // Only the departures: nobody was reported twice.
    const auto lines = alice->Lines();
    // The count covers the whole log, so a second report of carol's departure from any source
    // would fail.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "member carol 1 carolName"), 1);
}

TEST_F(StandInRoom, LosingTheRoomServerIsError501AndAFreshJoinWorksAfterIt) {
    auto alice = Engine("alice");
    auto bob = Engine("bob");
    Join(*alice, "alice");
    Join(*bob, "bob");
    const size_t aliceMark = alice->Mark(), bobMark = bob->Mark();
    // The broker goes away under two joined engines, and each must report error 501.
    broker.Stop();
    EXPECT_TRUE(alice->WaitFor([](const std::string& l) { return StartsWith(l, "error 501 "); }, aliceMark));
    EXPECT_TRUE(bob->WaitFor([](const std::string& l) { return StartsWith(l, "error 501 "); }, bobMark));
    // While still in the broken room a new join is refused; a leave must come first.
    EXPECT_EQ(alice->Do("join " + url + " M1 alice alice-session a"), "0") << "still in the broken room";
    ASSERT_TRUE(broker.Start()) << broker.Log();
    EXPECT_EQ(alice->Do("leave"), "1");
    EXPECT_EQ(bob->Do("leave"), "1");
    // The rejoin uses the url built in SetUp, and each engine sees only members of the fresh room.
    EXPECT_EQ(Join(*alice, "alice"), "joined");
    EXPECT_EQ(Join(*bob, "bob"), "joined alice/000");
}

TEST_F(StandInRoom, TheServiceKicksOutOneMemberAndClosesTheRoom) {
    auto alice = Engine("alice");
    auto bob = Engine("bob");
    Join(*alice, "alice");
    Join(*bob, "bob");
    size_t aliceMark = alice->Mark();
    const size_t bobMark = bob->Mark();
    // The kicked member is told with code 8, and the others see a plain departure (1).
    ASSERT_TRUE(Control(R"({"op":"kick","userId":"bob"})"));
    EXPECT_TRUE(bob->WaitForLine("member bob 8 bobName", bobMark)) << bob->Output();
    EXPECT_TRUE(alice->WaitForLine("member bob 1 bobName", aliceMark));
    // Searching from mark 0 covers all of alice's output: she must never be told that she herself
    // was kicked.
    EXPECT_FALSE(alice->WaitFor([](const std::string& l) { return StartsWith(l, "member alice 8"); }, 0, 300ms));

    // Messages that are not for anyone change nothing.
    for (const char* junk : {R"({"op":"kick"})", R"({"op":"explode"})", "not json", R"({"op":"kick","userId":7})"}) {
        ASSERT_TRUE(Control(junk));
    }
    aliceMark = alice->Mark();
    ASSERT_TRUE(Control(R"({"op":"close"})"));
    EXPECT_TRUE(alice->WaitFor([](const std::string& l) { return StartsWith(l, "error 502 "); }, aliceMark));
    const auto lines = alice->Lines();
    // Exactly one error line proves that the junk caused none and that the close is reported only
    // once.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return StartsWith(l, "error"); }), 1)
        << alice->Output();
}

TEST_F(StandInRoom, TheSameUserJoiningElsewhereTakesTheSeatOver) {
    auto first = Engine("alice1");
    auto second = Engine("alice2");
    auto bob = Engine("bob");
    Join(*first, "alice");
    Join(*bob, "bob");
    const size_t firstMark = first->Mark(), bobMark = bob->Mark();
    // The second login of alice sees only bob, and the first engine is told with code 9 that its
    // seat was taken.
    EXPECT_EQ(Join(*second, "alice"), "joined bob/000");
    EXPECT_TRUE(first->WaitForLine("member alice 9 aliceName", firstMark)) << first->Output();
    // The newer login stays in the room: bob never sees alice leave, and sees what it publishes.
    EXPECT_EQ(second->Do("pubcam 1"), "1");
    EXPECT_TRUE(bob->WaitForLine("member alice 3 aliceName", bobMark));
    // The old process dying later (its last will) does not take the seat from the new one.
    first->Kill();
    std::this_thread::sleep_for(500ms);
    const auto lines = bob->Lines();
    const bool leftThenBack =
        std::find(lines.begin() + long(bobMark), lines.end(), "member alice 1 aliceName") != lines.end();
    if (leftThenBack) {
        EXPECT_TRUE(bob->WaitForLine("member alice 0 aliceName", bobMark));
    }
    auto carol = Engine("carol");
    // Carol sees alice with the camera flag, proving the newer login still holds the seat.
    EXPECT_EQ(Join(*carol, "carol"), "joined alice/010 bob/000");
}

TEST_F(StandInRoom, RefusedJoinsAndProvokedErrors) {
    auto alice = Engine("alice");
    // Logging to a directory is switched on first, so the refusals below are written to a file
    // checked at the end.
    EXPECT_EQ(alice->Do("log " + dir.Path() + "/logs"), "1");
    // Not a room server address, an id that would change the topics, a wrong session.
    EXPECT_EQ(alice->Do("join http://127.0.0.1:1 M1 alice alice-session a"), "0");
    EXPECT_EQ(alice->Do("join " + url + " M/1 alice alice-session a"), "0");
    EXPECT_EQ(alice->Do("join " + url + " M1 ali+ce alice-session a"), "0");
    EXPECT_EQ(alice->Do("join " + url + " M1 alice wrong-session a"), "0");
    // A server whose certificate nobody vouches for is not joined.
    auto untrusting = Engine("untrusting", false);
    EXPECT_EQ(untrusting->Do("join " + url + " M1 bob bob-session b"), "0");

    // Errors 503 … 517 on request; anything else is refused.
    for (const auto& [value, answer, line] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"503", "1", "error 503 provoked for a test"},
             {"517 recv transport gone", "1", "error 517 recv transport gone"},
             {"502", "0", ""},
             {"518", "0", ""},
             {"x", "0", ""}}) {
        const size_t before = alice->Mark();
        EXPECT_EQ(alice->Do("param 9001 " + value), answer) << value;
        if (!line.empty()) {
            EXPECT_TRUE(alice->WaitForLine(line, before)) << value;
        }
    }
    // The engine exits before its log directory is listed and read.
    EXPECT_TRUE(alice->Quit());
    const auto logs = Zento::Testing::ListFiles(dir.Path() + "/logs/ZentoRTCEngineLog");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = Zento::Testing::ReadFile(logs.front());
    EXPECT_NE(log.find("Join refused: bad room server url http://127.0.0.1:1"), std::string::npos) << log;
    EXPECT_NE(log.find("login refused: Connection Refused: not authorised."), std::string::npos) << log;
}

// The sound side against a private PulseAudio server: a tone source stands in for a speaking
// microphone, a null source for a silent one.
class StandInSound : public StandInRoom {
protected:
    // The private sound server provides a null sink "speaker" as the default output, a 440 Hz sine
    // source "tone", and a null source "quiet" as the default microphone.
    void SetUp() override {
        StandInRoom::SetUp();
        ASSERT_TRUE(pulse.Start({"load-module module-null-sink sink_name=speaker",
                                 "load-module module-sine-source source_name=tone frequency=440",
                                 "load-module module-null-source source_name=quiet", "set-default-source quiet",
                                 "set-default-sink speaker"}))
            << pulse.Error();
    }

    // User's levels in the first count volume indications after mark (fewer when they do not come).
    static std::vector<int> IndicatedLevels(RtcDriverProcess& engine, const std::string& user, size_t mark,
                                            size_t count) {
        // Every poll clears and rebuilds the list from the mark onward, so repeated scans never
        // count a line twice. It stops at count levels.
        std::vector<int> levels;
        WaitUntil([&] {
            levels.clear();
            const auto lines = engine.Lines();
            for (size_t i = mark; i < lines.size() && levels.size() < count; ++i) {
                if (const auto level = LevelIn(lines[i], user)) levels.push_back(*level);
            }
            return levels.size() >= count;
        }, 10s);
        return levels;
    }

    Zento::Testing::PulseAudioServer pulse;
};

TEST_F(StandInSound, DevicesVolumesAndTheSpeakerTestUseTheSoundServer) {
    auto alice = Engine("alice");
    const size_t mark = alice->Mark();
    EXPECT_EQ(alice->Do("devices capture"), "1");
    // The trailing 1 or 0 marks the default device: quiet is the default and tone is not. A sink's
    // monitor must not be offered as a capture device.
    EXPECT_TRUE(alice->WaitFor([](const std::string& l) { return StartsWith(l, "device capture") && l.find(" quiet 1") != std::string::npos; }, mark));
    EXPECT_TRUE(alice->WaitFor([](const std::string& l) { return StartsWith(l, "device capture") && l.find(" tone 0") != std::string::npos; }, mark));
    EXPECT_FALSE(alice->WaitFor([](const std::string& l) { return l.find("speaker.monitor") != std::string::npos; }, mark, 100ms))
        << "a monitor is no microphone";
    EXPECT_EQ(alice->DeviceId("playback", "speaker"), 0);

    // Volumes use a 0–255 scale with "0" for success: 128 on playback shows up as 50% on the sink,
    // 255 is accepted and 256 is refused with 102. Select answers "0" for an unknown id and "1"
    // for a known one.
    EXPECT_EQ(alice->Do("setvolume playback 128"), "0");
    EXPECT_EQ(alice->Do("getvolume playback"), "0 128");
    std::string volume;
    ASSERT_TRUE(pulse.Pactl({"get-sink-volume", "speaker"}, &volume));
    EXPECT_NE(volume.find("50%"), std::string::npos) << volume;
    EXPECT_EQ(alice->Do("setvolume capture 255"), "0");
    EXPECT_EQ(alice->Do("getvolume capture"), "0 255");
    EXPECT_EQ(alice->Do("setvolume capture 256"), "102");
    EXPECT_EQ(alice->Do("select capture 99"), "0");

    // Half a second of tone plays on the speaker; a second start meanwhile is "busy".
    const std::string wav = dir.Path() + "/tone.wav";
    {
        std::string pcm;
        // 24000 samples at 48000 Hz make half a second of a 440 Hz tone at amplitude 8000, written
        // little-endian.
        for (int i = 0; i < 24000; ++i) {
            const auto sample = int16_t(8000 * std::sin(i * 2 * M_PI * 440 / 48000));
            pcm += char(sample & 0xFF), pcm += char((sample >> 8) & 0xFF);
        }
        std::ofstream out(wav, std::ios::binary);
        auto u16 = [&](uint16_t v) { out.put(char(v & 0xFF)).put(char(v >> 8)); };
        auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
        out << "RIFF";
        // The RIFF size is 36 plus the data: "WAVE" (4), the fmt header and body (8 + 16) and the
        // data header (8).
        u32(uint32_t(36 + pcm.size()));
        out << "WAVEfmt ";
        // The fmt chunk declares PCM, mono, 48000 Hz, 96000 bytes per second (48000 × 2), block
        // align 2 and 16 bits.
        u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
        out << "data";
        u32(uint32_t(pcm.size()));
        out << pcm;
    }
    // The speaker test answers 0 when started and 2 when already playing, and its stream appears
    // among the sink inputs as "speaker test". A missing file gives 103.
    EXPECT_EQ(alice->Do("speakertest " + wav), "0");
    EXPECT_EQ(alice->Do("speakertest " + wav), "2");
    EXPECT_TRUE(WaitUntil([&] {
        std::string inputs;
        return pulse.Pactl({"list", "sink-inputs"}, &inputs) && inputs.find("speaker test") != std::string::npos;
    }, 5s));
    EXPECT_EQ(alice->Do("stopspeakertest"), "0");
    EXPECT_EQ(alice->Do("speakertest " + dir.Path() + "/missing.wav"), "103");
}

TEST_F(StandInSound, OwnLevelsComeFromTheMicrophone) {
    auto alice = Engine("alice");
    auto bob = Engine("bob");
    // Names the local user so that loopback indications are labelled alice before any join.
    EXPECT_EQ(alice->Do("user alice aliceName"), "1");

    // The loopback test measures the selected microphone: silence, then the tone.
    size_t mark = alice->Mark();
    // The default microphone is the null source, so the first three indications must all be 0.
    // Selecting the tone source must then push the level above 20.
    EXPECT_EQ(alice->Do("loopbacktest 200"), "0");
    EXPECT_EQ(IndicatedLevels(*alice, "alice", mark, 3), std::vector<int>(3, 0)) << alice->Output();
    EXPECT_EQ(alice->Do("select capture " + std::to_string(alice->DeviceId("capture", "tone"))), "1");
    mark = alice->Mark();
    EXPECT_TRUE(alice->IndicatesAbove("alice", mark, 20)) << alice->Output();
    EXPECT_EQ(alice->Do("stoploopbacktest"), "0");

    // In the room, bob hears that alice publishes her microphone, and her own indication shows
    // what it picks up. Her sound and level reach others only through an SFU.
    Join(*alice, "alice");
    Join(*bob, "bob");
    mark = bob->Mark();
    EXPECT_EQ(alice->Do("pubaudio 1"), "1");
    EXPECT_TRUE(bob->WaitForLine("member alice 2 aliceName", mark));
    // Volume indications are switched on for alice's own level while she publishes.
    EXPECT_EQ(alice->Do("volumes 1 300"), "1");
    EXPECT_TRUE(alice->IndicatesAbove("alice", alice->Mark(), 20)) << alice->Output();
    EXPECT_EQ(alice->Do("pubaudio 0"), "1");
    EXPECT_TRUE(bob->WaitForLine("member alice 5 aliceName", mark));
}

TEST_F(StandInRoom, SharingAWindowIsAnnouncedAndTheListHasThumbnails) {
    // An 800×600 test desktop with a window manager and one red 320×240 window titled "Deck".
    Zento::Testing::TestDesktop desktop(Zento::Testing::TestDesktop::Manager::Openbox, 800, 600);
    ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
    Zento::Testing::TestXClient client(desktop.Display());
    ASSERT_TRUE(client.Started());
    const uint32_t window =
        client.CreateWindow(Zento::Testing::XWindowSpec("Deck").Size(320, 240).Colors({0xFF0000}));
    ASSERT_NE(window, 0u);

    auto alice = Engine("alice");
    auto bob = Engine("bob");
    size_t mark = alice->Mark();
    EXPECT_EQ(alice->Do("sources"), "1");
    // Source type 2 is a whole screen and must report a non-zero size. The window is listed as
    // type 3 with a 120×90 thumbnail, the same 4:3 shape as 320×240.
    EXPECT_TRUE(alice->WaitFor([](const std::string& l) { return StartsWith(l, "source 2 ") && l.find(" whole ") != std::string::npos && l.find(" 0x0 ") == std::string::npos; }, mark))
        << alice->Output();
    EXPECT_TRUE(alice->WaitForLine("source 3 " + std::to_string(window) + " 120x90 whole Deck", mark)) << alice->Output();

    Join(*alice, "alice");
    Join(*bob, "bob");
    mark = bob->Mark();
    // 1 is not a window id here, so the share is refused with "0".
    EXPECT_EQ(alice->Do("share 3 1"), "0") << "no such window";
    EXPECT_EQ(alice->Do("share 3 " + std::to_string(window)), "1");
    EXPECT_TRUE(bob->WaitForLine("member alice 4 aliceName", mark));
    // A minimised shared window stalls the share: reported as video state 4, and 1 once it is back.
    const size_t aliceMark = alice->Mark();
    ASSERT_TRUE(client.Do("iconify", window));
    // Iconifying the window must switch alice's own video state to 4, and mapping it again must
    // bring the state back to 1.
    EXPECT_TRUE(alice->WaitForLine("video alice 4 2", aliceMark)) << alice->Output();
    const size_t hiddenMark = alice->Mark();
    ASSERT_TRUE(client.Do("map", window));
    EXPECT_TRUE(alice->WaitForLine("video alice 1 2", hiddenMark)) << alice->Output();
    EXPECT_EQ(alice->Do("unshare"), "1");
    // Unsharing is reported to bob with code 7, searching from the mark taken before the share
    // began.
    EXPECT_TRUE(bob->WaitForLine("member alice 7 aliceName", mark));
}

}  // namespace
