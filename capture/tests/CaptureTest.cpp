#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "capture/ZentoWGC.h"
#include "common/logging/Logger.h"
#include "platform/x11/X11WindowSystem.h"
#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace {

using namespace std::chrono_literals;
using Zento::Logger;
using Zento::WinRT::WGCCapturer;
using Zento::Testing::TestDesktop;
using Zento::Testing::TestXClient;
using Zento::Testing::XWindowSpec;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kCover = 0x123456;

// The pixel at x, y as 0xAARRGGBB (the bytes are blue, green, red, alpha).
uint32_t PixelAt(const uint8_t* data, int stride, int x, int y) {
    const uint8_t* p = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

struct Copy {
    int width = 0, height = 0, stride = 0, size = 0;
    std::vector<uint8_t> pixels;
    uint32_t At(int x, int y) const { return PixelAt(pixels.data(), stride, x, y); }
};

// A sink that keeps a copy of every frame (the frame's memory is valid only during the call).
class RecordingSink : public CaptureFrameSink {
public:
    void OnCaptureFrame(CaptureFrame* frame) override {
        Copy copy{frame->width, frame->height, frame->stride, frame->size,
                  std::vector<uint8_t>(frame->data, frame->data + frame->size)};
        std::lock_guard guard(mutex);
        frames.push_back(std::move(copy));
        changed.notify_all();
    }
    // Waits for a frame (after the first `after` ones) that satisfies check.
    bool WaitFor(const std::function<bool(const Copy&)>& check, size_t after = 0) {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, 10s, [&] {
            for (size_t i = after; i < frames.size(); ++i)
                if (check(frames[i])) return true;
            return false;
        });
    }
    size_t Count() {
        std::lock_guard guard(mutex);
        return frames.size();
    }
    Copy Last() {
        std::lock_guard guard(mutex);
        return frames.back();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Copy> frames;
};

struct CapturerDeleter {
    void operator()(WGCCapturer* c) const { zento_wgc_destroy(c); }
};
using Capturer = std::unique_ptr<WGCCapturer, CapturerDeleter>;

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
        ASSERT_TRUE(client.Started());
        logger->SetRootPath(folder.Path());
        ASSERT_TRUE(logger->Open("", ""));
    }
    std::string Log() const { return Zento::Testing::ReadFile(logger->Path()); }
    // The log of a capturer given folder by zento_set_log_path.
    std::string CapturerLog() const {
        const auto files = Zento::Testing::ListFiles(folder.Path() + "/ZentoWGCLog");
        return files.size() == 1 ? Zento::Testing::ReadFile(files[0]) : std::string();
    }

    // A 200x150 window in four colours at 100,100.
    uint32_t QuadrantWindow() {
        return client.CreateWindow(XWindowSpec("Quadrants").At(100, 100).Size(200, 150).Colors({kRed, kGreen, kBlue, kWhite}));
    }
    static void ExpectQuadrants(const std::function<uint32_t(int, int)>& at, int left, int top) {
        const struct {
            int x, y;
            uint32_t color;
        } points[] = {{5, 5, kRed}, {195, 5, kGreen}, {5, 145, kBlue}, {195, 145, kWhite}, {150, 112, kWhite}};
        for (const auto& p : points)
            EXPECT_EQ(at(left + p.x, top + p.y), 0xFF000000u | p.color) << "at " << p.x << "," << p.y;
    }

    TestDesktop desktop;
    TestXClient client{desktop.Display()};
    Zento::Testing::TempDir folder;
    std::shared_ptr<Logger> logger = std::make_shared<Logger>("CaptureTest");
    Logger* loggerPointer = logger.get();
};

TEST_F(Capture, OneShotReturnsTheWindowsOwnPixelsEvenWhereCovered) {
    const uint32_t window = QuadrantWindow();
    ASSERT_TRUE(window) << client.LastError();
    // Covers the bottom-right quadrant of the first window.
    ASSERT_TRUE(client.CreateWindow(XWindowSpec("Cover").At(250, 210).Colors({kCover})));

    CaptureFrame frame;
    ASSERT_EQ(zento_wgc_capture(window, &frame, &loggerPointer), 0) << Log();
    EXPECT_EQ(frame.width, 200);
    EXPECT_EQ(frame.height, 150);
    EXPECT_EQ(frame.stride, 800);
    EXPECT_EQ(frame.size, 800 * 150);
    ASSERT_EQ(frame.data, frame.buffer.get());
    EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + 4), (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
    ExpectQuadrants([&](int x, int y) { return PixelAt(frame.data, frame.stride, x, y); }, 0, 0);

    // Into a record that holds a buffer: that one is released and a new one stored.
    ASSERT_TRUE(client.Send("paint " + std::to_string(window) + " 00FF00"));
    ASSERT_EQ(zento_wgc_capture(window, &frame, &loggerPointer), 0);
    EXPECT_EQ(PixelAt(frame.data, frame.stride, 5, 5), 0xFF00FF00u);
    EXPECT_NE(Log().find("Cap wnd(" + std::to_string(window) + ") successful(ready)!!!!!!"), std::string::npos);
}

TEST_F(Capture, OneShotFailures) {
    const uint32_t hidden = client.CreateWindow(XWindowSpec("Hidden").Unmapped());
    ASSERT_TRUE(hidden);
    CaptureFrame frame;
    EXPECT_EQ(zento_wgc_capture(0x7fffff, &frame, &loggerPointer), 5);
    EXPECT_EQ(zento_wgc_capture(0, &frame, &loggerPointer), 5);
    EXPECT_EQ(zento_wgc_capture(hidden, nullptr, &loggerPointer), 4);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(zento_wgc_capture(hidden, &frame, &loggerPointer), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
    EXPECT_EQ(frame.buffer, nullptr);
    EXPECT_NE(Log().find("[WARN]Cap wnd(" + std::to_string(hidden) + ") timeout!!!!!!"), std::string::npos) << Log();

    Zento::Testing::ScopedEnv env;
    env.Set("DISPLAY", std::nullopt);
    Logger* none = nullptr;
    EXPECT_EQ(zento_wgc_capture(hidden, &frame, &none), 7);
    EXPECT_FALSE(zento_wgc_supported(&loggerPointer));
    EXPECT_NE(Log().find("Supported (0x00000000): no display named"), std::string::npos) << Log();
}

TEST_F(Capture, SessionFollowsTheWindowUntilItIsDestroyed) {
    const uint32_t window = QuadrantWindow();
    ASSERT_TRUE(window) << client.LastError();
    Capturer capturer(zento_wgc_create_capturer());
    zento_set_log_path(capturer.get(), folder.Path().c_str());
    RecordingSink sink;
    ASSERT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(window)), 0);
    ASSERT_EQ(capturer->Start(&sink), 0);
    ASSERT_TRUE(sink.WaitFor([](const Copy& f) { return f.width == 200 && f.height == 150; }));
    ExpectQuadrants([&](int x, int y) { return sink.Last().At(x, y); }, 0, 0);

    // New content arrives as it is drawn.
    size_t seen = sink.Count();
    ASSERT_TRUE(client.Send("paint " + std::to_string(window) + " 0000FF"));
    EXPECT_TRUE(sink.WaitFor([](const Copy& f) { return f.At(100, 75) == 0xFF0000FFu; }, seen));

    // A resized window comes at its new size from the next frame on.
    seen = sink.Count();
    ASSERT_TRUE(client.Send("resize " + std::to_string(window) + " 320 240"));
    EXPECT_TRUE(sink.WaitFor(
        [](const Copy& f) { return f.width == 320 && f.height == 240 && f.stride == 1280 && f.At(300, 220) == 0xFF0000FFu; },
        seen));

    ASSERT_TRUE(client.Do("destroy", window));
    EXPECT_TRUE(Zento::Testing::WaitUntil(
        [&] {
            const std::string log = CapturerLog();
            return log.find("[ZentoWGC]") != std::string::npos && log.find("Capture closed!!!") != std::string::npos;
        },
        5s));
    EXPECT_EQ(capturer->Stop(), 0);
    EXPECT_EQ(capturer->Stop(), 0);
}

TEST_F(Capture, SessionOnAMonitorCopiesItsPartOfTheScreen) {
    ASSERT_TRUE(QuadrantWindow()) << client.LastError();
    const auto monitors = Zento::Platform::X11WindowSystem().Monitors();
    ASSERT_FALSE(monitors.empty());
    Capturer capturer(zento_wgc_create_capturer());
    RecordingSink sink;
    ASSERT_EQ(capturer->Initialize(reinterpret_cast<ZentoMonitorHandle>(static_cast<uintptr_t>(monitors[0].id))), 0);
    ASSERT_EQ(capturer->Start(&sink), 0);
    ASSERT_TRUE(sink.WaitFor([](const Copy& f) { return f.width == 1920 && f.height == 1080; }));
    const Copy frame = sink.Last();
    EXPECT_EQ(frame.stride, 1920 * 4);
    ExpectQuadrants([&](int x, int y) { return frame.At(x, y); }, 100, 100);

    EXPECT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(0)), 4);
    EXPECT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(0x7fffff)), 0);  // initialised already
}

TEST_F(Capture, ShowCursorDrawsThePointerIn) {
    const uint32_t window = client.CreateWindow(XWindowSpec("Plain").At(100, 100).Size(200, 150).Colors({kCover}));
    ASSERT_TRUE(window) << client.LastError();
    ASSERT_TRUE(client.Send("pointer 200 175"));  // the window's middle
    auto pointerPixels = [](const Copy& f) {
        int differing = 0;
        for (int y = 55; y < 95; ++y)
            for (int x = 80; x < 120; ++x) differing += f.At(x, y) != (0xFF000000u | kCover);
        return differing;
    };
    Capturer capturer(zento_wgc_create_capturer());
    RecordingSink sink;
    ASSERT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(window)), 0);
    EXPECT_EQ(capturer->ShowCursor(false), 3);
    ASSERT_EQ(capturer->Start(&sink), 0);
    EXPECT_TRUE(sink.WaitFor([&](const Copy& f) { return pointerPixels(f) > 0; }));  // shown by default

    ASSERT_EQ(capturer->ShowCursor(false), 0);
    const size_t seen = sink.Count();
    ASSERT_TRUE(client.Send("paint " + std::to_string(window) + " 123456"));  // a new frame
    EXPECT_TRUE(sink.WaitFor([&](const Copy& f) { return pointerPixels(f) == 0; }, seen));
}

TEST_F(Capture, ArgumentsAndStates) {
    const uint32_t window = QuadrantWindow();
    ASSERT_TRUE(window);
    Capturer capturer(zento_wgc_create_capturer());
    ASSERT_TRUE(zento_set_log_path(capturer.get(), folder.Path().c_str()));
    RecordingSink first, second;

    EXPECT_EQ(capturer->Start(&first), 2);
    EXPECT_EQ(capturer->ShowCursor(true), 2);
    EXPECT_EQ(capturer->Stop(), 2);
    EXPECT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(0)), 4);
    EXPECT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(0x7fffff)), 5);
    ASSERT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(window)), 0);
    EXPECT_EQ(capturer->Stop(), 0);  // not started
    EXPECT_EQ(capturer->ShowCursor(true), 3);
    EXPECT_EQ(capturer->Start(nullptr), 4);
    ASSERT_EQ(capturer->Start(&first), 0);
    EXPECT_EQ(capturer->Start(&second), 0);  // changes nothing
    ASSERT_TRUE(first.WaitFor([](const Copy&) { return true; }));
    EXPECT_EQ(capturer->Stop(), 0);
    EXPECT_EQ(second.Count(), 0u);
    const size_t delivered = first.Count();
    ASSERT_TRUE(client.Send("paint " + std::to_string(window) + " 0000FF"));
    ASSERT_TRUE(client.Send("sync"));
    EXPECT_EQ(first.Count(), delivered);  // nothing after Stop

    const std::string log = CapturerLog();
    EXPECT_NE(log.find("[ERROR]Init with invalid params window((nil)) monitor((nil))"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR]Start with invalid params sink((nil))"), std::string::npos) << log;

    zento_wgc_destroy(nullptr);
}

TEST(CaptureInterface, VersionLogFolderAndSupport) {
    char version[32] = "untouched";
    zento_get_version(nullptr, 32);
    zento_get_version(version, sizeof version);
    EXPECT_STREQ(version, "1.0.0.1");
    zento_get_version(version, 4);
    EXPECT_STREQ(version, "1.0");

    Zento::Testing::TempDir folder;
    Capturer capturer(zento_wgc_create_capturer());
    EXPECT_FALSE(zento_set_log_path(nullptr, folder.Path().c_str()));
    EXPECT_FALSE(zento_set_log_path(capturer.get(), nullptr));
    EXPECT_TRUE(zento_set_log_path(capturer.get(), (folder.Path() + "/missing").c_str()));
    EXPECT_TRUE(Zento::Testing::ListFiles(folder.Path()).empty());
    const std::string other = folder.Make("second/.keep").substr(0, folder.Path().size() + 7);
    EXPECT_TRUE(zento_set_log_path(capturer.get(), folder.Path().c_str()));
    EXPECT_TRUE(zento_set_log_path(capturer.get(), other.c_str()));  // the first folder stays
    EXPECT_EQ(Zento::Testing::ListFiles(folder.Path() + "/ZentoWGCLog").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(other + "/ZentoWGCLog"));
    zento_clear_log();

    TestDesktop desktop;
    ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
    Logger* none = nullptr;
    EXPECT_TRUE(zento_wgc_supported(&none));
}

TEST(CaptureWithoutSharedMemory, FallsBackToPlainImages) {
    TestDesktop desktop(TestDesktop::Manager::None, 1024, 768, {"-extension", "MIT-SHM"});
    ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
    TestXClient client(desktop.Display());
    const uint32_t window =
        client.CreateWindow(XWindowSpec("Quadrants").At(10, 10).Size(200, 150).Colors({kRed, kGreen, kBlue, kWhite}));
    ASSERT_TRUE(window) << client.LastError();
    CaptureFrame frame;
    Logger* none = nullptr;
    ASSERT_EQ(zento_wgc_capture(window, &frame, &none), 0);
    EXPECT_EQ(frame.stride, 800);
    EXPECT_EQ(PixelAt(frame.data, frame.stride, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(frame.data, frame.stride, 195, 145), 0xFFFFFFFFu);
}

}  // namespace
