// The stand-in's pure parts: room-server formats, picture conversions, WAV reading and image files.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "rtc_standin/AudioSide.h"
#include "rtc_standin/CameraSource.h"
#include "rtc_standin/RoomProtocol.h"
#include "rtc_standin/Snapshot.h"
#include "rtc_standin/VideoFrames.h"
#include "test_support/TempDir.h"

namespace {

using namespace Zento::RTCStandIn;

TEST(RoomProtocol, RoomServerUrls) {
    struct Case {
        std::string url;
        bool ok;
        std::string host;
        int port;
        bool tls;
    };
    for (const auto& c : std::vector<Case>{{"mqtts://127.0.0.1:8883", true, "127.0.0.1", 8883, true},
                                           {"wss://rs.example:443", true, "rs.example", 443, true},
                                           {"mqtt://localhost:1883/", true, "localhost", 1883, false},
                                           {"wss://rs.example:", false, "", 0, false},
                                           {"wss://rs.example", false, "", 0, false},
                                           {"wss://:443", false, "", 0, false},
                                           {"wss://h:70000", false, "", 0, false},
                                           {"wss://h:44x", false, "", 0, false},
                                           {"https://h:443", false, "", 0, false},
                                           {"", false, "", 0, false}}) {
        const auto address = ParseRoomServerUrl(c.url);
        // ASSERT rather than EXPECT: if parsing wrongly fails, the loop stops here instead of
        // dereferencing an empty optional below.
        ASSERT_EQ(address.has_value(), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(address->host, c.host) << c.url;
        EXPECT_EQ(address->port, c.port) << c.url;
        EXPECT_EQ(address->tls, c.tls) << c.url;
    }
}

// Topics count only under zrtc/<meeting>/ for the meeting passed in, and only in four shapes:
// members/<user>, control, sfu and media/<user>/echo/<client>. Other media paths, unknown
// sections, extra levels, another meeting's id and the bare prefix all give nullopt.
TEST(RoomProtocol, OnlyTheMeetingsOwnTopicsAreRead) {
    struct Case {
        std::string topic;
        bool ok;
        std::string section, userId, clientId;
    };
    for (const auto& c : std::vector<Case>{{"zrtc/M1/members/u7", true, "members", "u7", ""},
                                           {"zrtc/M1/control", true, "control", "", ""},
                                           {"zrtc/M1/sfu", true, "sfu", "", ""},
                                           {"zrtc/M1/media/u7/echo/rtc-u7-0000abcd", true, "media", "u7", "rtc-u7-0000abcd"},
                                           {"zrtc/M1/media/u7/camera/high", false, "", "", ""},
                                           {"zrtc/M1/audio/u7", false, "", "", ""},
                                           {"zrtc/M1/members/u7/x", false, "", "", ""},
                                           {"zrtc/M2/control", false, "", "", ""},
                                           {"zrtc/M1", false, "", "", ""}}) {
        const auto parts = SplitTopic("M1", c.topic);
        ASSERT_EQ(parts.has_value(), c.ok) << c.topic;
        if (!c.ok) continue;
        // Comparing tuples of references checks all three fields in one expectation; sections
        // without a user or client must leave those fields empty.
        EXPECT_EQ(std::tie(parts->section, parts->userId, parts->clientId), std::tie(c.section, c.userId, c.clientId))
            << c.topic;
    }
}

TEST(RoomProtocol, PresenceRoundTripsAndBadMessagesAreDropped) {
    // The user name carries non-ASCII UTF-8 bytes and the extra info is JSON text, so both must
    // survive being embedded in the encoded message.
    const Presence sent{"u7", "Ann \xE5\xBC\xA0", "{\"seat\":3}", "rtc-u7-0000abcd", true, false, true, true};
    const auto back = DecodePresence(EncodePresence(sent));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userName, sent.userName);
    EXPECT_EQ(back->extInfo, sent.extInfo);
    EXPECT_EQ(std::tie(back->audio, back->camera, back->share, back->dual), std::make_tuple(true, false, true, true));
    // Rejected inputs are an empty string, a JSON array, an object without a clientId, a
    // non-string userId and malformed JSON.
    for (const char* bad : {"", "[]", "{\"userId\":\"u\"}", "{\"userId\":5,\"clientId\":\"c\"}", "{broken"}) {
        EXPECT_FALSE(DecodePresence(bad)) << bad;
    }
}

// Halving an 8×8 pattern gives 4×4. The chroma planes of the small picture must still hold the
// user's pattern colour, so averaging a flat colour must not shift it.
TEST(VideoFrames, HalfSizeAveragesAndBgraConvertsColours) {
    I420Picture big(8, 8);
    PaintTestPattern(big, "u1", 0);
    const I420Picture small = HalfSize(big);
    EXPECT_EQ(small.width, 4);
    EXPECT_EQ(small.height, 4);
    EXPECT_EQ(small.U()[0], PatternColourOf("u1").u);
    EXPECT_EQ(small.V()[3], PatternColourOf("u1").v);

    // Pure red, green and blue (BGRA) give the BT.601 limited-range values.
    struct Case {
        uint8_t b, g, r;
        int y, u, v;
    };
    // Each row gives B, G and R, then the expected Y, U and V. White must map to 235/128/128, the
    // top of the limited range with neutral chroma, and the tolerance of 1 absorbs rounding.
    for (const auto& c : std::vector<Case>{{0, 0, 255, 82, 90, 240}, {0, 255, 0, 145, 54, 34}, {255, 0, 0, 41, 240, 110},
                                           {255, 255, 255, 235, 128, 128}}) {
        std::vector<uint8_t> bgra(2 * 2 * 4);
        for (size_t i = 0; i < bgra.size(); i += 4) bgra[i] = c.b, bgra[i + 1] = c.g, bgra[i + 2] = c.r, bgra[i + 3] = 255;
        const I420Picture out = FromBgra(bgra.data(), 2, 2, 8);
        // Y()[3] is the last luma sample of the 2×2 picture, so the whole luma plane must be
        // converted, not just its first pixel.
        EXPECT_NEAR(out.Y()[3], c.y, 1);
        EXPECT_NEAR(out.U()[0], c.u, 1);
        EXPECT_NEAR(out.V()[0], c.v, 1);
    }
}

TEST(VideoFrames, ThePatternBarIsFoundWhereverItIs) {
    I420Picture picture(64, 4);
    for (uint32_t sequence : {0u, 5u, 31u}) {  // 31: the bar wraps around the right edge
        PaintTestPattern(picture, "u", sequence);
        // The bar is expected at column sequence × 2 mod 64. For 0, 5 and 31 that gives columns 0,
        // 10 and 62.
        EXPECT_EQ(FindPatternBar(picture.Y(), 64), int(sequence * 2 % 64)) << sequence;
    }
}

// Builds a little-endian RIFF/WAVE file in memory. A LIST chunk of odd size 3 plus one pad byte
// comes before fmt, so the reader must skip unknown chunks and honour RIFF's even-size padding to
// find fmt and data.
std::string Wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data) {
    auto u16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto u32 = [&](uint32_t v) { return u16(uint16_t(v)) + u16(uint16_t(v >> 16)); };
    // Byte rate and block align follow from the other fields. For 16-bit stereo at 8000 Hz they
    // are 32000 bytes per second and 4 bytes per frame.
    const std::string fmt = u16(format) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) +
                            u16(uint16_t(channels * bits / 8)) + u16(bits);
    const std::string body = "WAVE" + std::string("LIST") + u32(3) + "abc" + std::string(1, '\0') + "fmt " +
                             u32(uint32_t(fmt.size())) + fmt + "data" + u32(uint32_t(data.size())) + data;
    return "RIFF" + u32(uint32_t(body.size())) + body;
}

// The frame callback restarts the camera at 64 wide on the third frame and stops it on the sixth,
// both from the camera's own thread. This checks that Start and Stop do not deadlock when called
// there and that no frame follows the stop.
TEST(CameraSource, ItsOwnCallbackMayResizeAndStopIt) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> widths;
    // Set once the camera is constructed and before Start, so the callback never sees it null.
    CameraSource* self = nullptr;
    CameraSource camera([&](const I420Picture& picture, uint32_t) {
        size_t count;
        {
            std::lock_guard lock(mutex);
            widths.push_back(picture.width);
            count = widths.size();
        }
        changed.notify_all();
        // On the camera's own thread: neither may wait for that thread.
        if (count == 3) self->Start("u", 64, 48, 100);
        if (count == 6) self->Stop();
    });
    self = &camera;
    // Waits up to five seconds, under the same mutex the callback takes, for at least n recorded
    // widths; it returns false on timeout.
    const auto framesReach = [&](size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return widths.size() >= n; });
    };
    camera.Start("u", 32, 24, 100);
    ASSERT_TRUE(framesReach(6));
    // The pause gives any frame produced after the stop time to arrive before the list is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(camera.Running());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(widths, (std::vector<int>{32, 32, 32, 64, 64, 64}));  // nothing after the stop
    }
    camera.Start("u", 16, 16, 100);  // after a stop from inside: a new thread
    // A seventh frame proves that the restart after an internal stop really produced frames.
    ASSERT_TRUE(framesReach(7));
    camera.Stop();
}

TEST(AudioSide, WavFilesAndLevels) {
    Zento::Testing::TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        bool ok;
        std::vector<int16_t> samples;
    };
    // 8-bit samples are unsigned around 128 and are widened to signed 16-bit by shifting. For
    // example 0x80 becomes 0, 0xFF becomes 127 << 8 and 0x00 becomes -128 << 8. Float (format 3)
    // and 24-bit data are refused.
    for (const auto& c : std::vector<Case>{
             {"16-bit stereo", Wav(1, 2, 8000, 16, std::string("\x01\x00\xff\xff", 4)), true, {1, -1}},
             {"8-bit", Wav(1, 1, 8000, 8, std::string("\x80\xff\x00", 3)), true, {0, 127 << 8, -128 << 8}},
             {"float", Wav(3, 1, 8000, 32, std::string(8, '\0')), false, {}},
             {"24-bit", Wav(1, 1, 8000, 24, std::string(6, '\0')), false, {}},
             {"not riff", "RIFX" + Wav(1, 1, 8000, 16, "ab").substr(4), false, {}},
             {"no data", Wav(1, 1, 8000, 16, "").substr(0, 40), false, {}}}) {
        const std::string path = dir.Path() + "/t.wav";
        // Each case reuses one path, so trunc keeps earlier, longer files from leaving trailing
        // bytes.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        Zento::Platform::PcmFormat format;
        std::vector<int16_t> samples;
        EXPECT_EQ(ReadWav(path, &format, &samples), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(samples, c.samples) << c.name;
        }
    }
    Zento::Platform::PcmFormat format;
    std::vector<int16_t> samples;
    EXPECT_FALSE(ReadWav(dir.Path() + "/missing.wav", &format, &samples));

    std::vector<int16_t> silence(800, 0), square(800);
    // A square wave with a period of 20 samples at ±16384, half of full scale, is expected to read
    // about 180, and silence 0.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 10) % 2 ? 16384 : -16384;
    EXPECT_EQ(LevelOf(silence.data(), silence.size()), 0);
    EXPECT_NEAR(LevelOf(square.data(), square.size()), 180, 2);
}

// The upper-case .PNG extension must still select PNG. The file is read back with libpng as RGB
// and must equal ToRgb of the same I420 data, so nothing is lost beyond the colour conversion.
TEST(Snapshot, PngKeepsThePictureAndOtherExtensionsAreRefused) {
    Zento::Testing::TempDir dir;
    I420Picture picture(16, 8);
    PaintTestPattern(picture, "alice", 0);
    const std::string path = dir.Path() + "/s.PNG";
    ASSERT_TRUE(WriteImage(path, picture.data.data(), 16, 8));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    // The format is set before sizing, so PNG_IMAGE_SIZE gives 3 bytes per pixel for the RGB read.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 8u);
    const auto expected = ToRgb(picture.data.data(), 16, 8);
    EXPECT_EQ(rgb, expected);

    // JPEG is accepted, GIF is refused, a path without an extension fails, and so does a directory
    // that does not exist.
    EXPECT_TRUE(WriteImage(dir.Path() + "/s.jpeg", picture.data.data(), 16, 8));
    EXPECT_FALSE(WriteImage(dir.Path() + "/s.gif", picture.data.data(), 16, 8));
    EXPECT_FALSE(WriteImage(dir.Path() + ".d/noext", picture.data.data(), 16, 8));
    EXPECT_FALSE(WriteImage(dir.Path() + "/missing/s.png", picture.data.data(), 16, 8));
}

}  // namespace
