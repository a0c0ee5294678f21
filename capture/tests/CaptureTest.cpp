#include <gtest/gtest.h>

#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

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
    std::chrono::steady_clock::time_point arrived;
    uint32_t At(int x, int y) const { return PixelAt(pixels.data(), stride, x, y); }
};

// A sink that keeps a copy of every frame (the frame's memory is valid only during the call).
class RecordingSink : public CaptureFrameSink {
public:
    void OnCaptureFrame(CaptureFrame* frame) override {
        Copy copy{frame->width, frame->height, frame->stride, frame->size,
                  std::vector<uint8_t>(frame->data, frame->data + frame->size), std::chrono::steady_clock::now()};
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
    std::vector<Copy> All() {
        std::lock_guard guard(mutex);
        return frames;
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
    // A window that never shows is waited for until 300 ms after the call, set-up included: the
    // quickest of three tries, so that a busy moment of the machine does not count.
    std::chrono::steady_clock::duration quickest = 1h;
    for (int i = 0; i < 3; ++i) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(zento_wgc_capture(hidden, &frame, &loggerPointer), 1);
        quickest = std::min(quickest, std::chrono::steady_clock::now() - before);
    }
    EXPECT_GE(quickest, 250ms);
    EXPECT_LT(quickest, 310ms);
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
    RecordingSink sink;  // outlives the session that delivers to it
    Capturer capturer(zento_wgc_create_capturer());
    zento_set_log_path(capturer.get(), folder.Path().c_str());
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
    RecordingSink sink;  // outlives the session that delivers to it
    Capturer capturer(zento_wgc_create_capturer());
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
    RecordingSink sink;  // outlives the session that delivers to it
    Capturer capturer(zento_wgc_create_capturer());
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
    RecordingSink first, second;  // outlive the sessions that deliver to them
    Capturer capturer(zento_wgc_create_capturer());
    ASSERT_TRUE(zento_set_log_path(capturer.get(), folder.Path().c_str()));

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

// A sink that keeps, of every frame, its size, one pixel and when it came.
class ProbeSink : public CaptureFrameSink {
public:
    ProbeSink(int x, int y) : x(x), y(y) {}
    struct Probe {
        std::chrono::steady_clock::time_point arrived;
        uint32_t pixel;
    };
    void OnCaptureFrame(CaptureFrame* frame) override {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard guard(mutex);
        probes.push_back({now, PixelAt(frame->data, frame->stride, x, y)});
    }
    std::vector<Probe> All() {
        std::lock_guard guard(mutex);
        return probes;
    }

private:
    const int x, y;
    std::mutex mutex;
    std::vector<Probe> probes;
};

// A window repainted 30 times a second: every repaint reaches the sink promptly. Events that a
// grab's replies pull into the connection's queue used to go unseen until the next poll timeout,
// stalling the session for up to 200 ms. Measured from each repaint (once the X server has done it)
// to the first frame showing it or a later one; typical values are a few milliseconds, the
// limit leaves room for a loaded machine.
TEST_F(Capture, SessionDeliversEveryRepaintWithoutStalls) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Latency is what this test measures; a sanitizer build runs the session several times slower,
    // next to other instrumented suites, and says nothing about it.
    GTEST_SKIP() << "a latency measurement, not meaningful under a sanitizer";
#endif
    const uint32_t window = client.CreateWindow(XWindowSpec("Animated").At(0, 0).Size(1600, 900).Colors({0x200000}));
    ASSERT_TRUE(window) << client.LastError();
    ProbeSink sink(800, 450);  // outlives the session that delivers to it
    Capturer capturer(zento_wgc_create_capturer());
    ASSERT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(window)), 0);
    ASSERT_EQ(capturer->Start(&sink), 0);
    ASSERT_TRUE(Zento::Testing::WaitUntil([&] { return !sink.All().empty(); }, 5s));

    constexpr int kPaints = 60;  // 2 s at 30 per second
    std::vector<std::chrono::steady_clock::time_point> painted;
    auto next = std::chrono::steady_clock::now();
    for (int i = 1; i <= kPaints; ++i) {
        char color[8];
        std::snprintf(color, sizeof color, "%06X", 0x200000 + i);
        ASSERT_TRUE(client.Send("paint " + std::to_string(window) + " " + color));
        painted.push_back(std::chrono::steady_clock::now());
        next += 33ms;
        std::this_thread::sleep_until(next);
    }
    // A late last repaint shows as a long wait below, not as one that never came.
    const uint32_t last = 0x200000 + kPaints;
    Zento::Testing::WaitUntil(
        [&] {
            const auto all = sink.All();
            return std::any_of(all.begin(), all.end(), [&](const ProbeSink::Probe& p) {
                return (p.pixel & 0xFFFFFF) >= last;
            });
        },
        2s);
    const auto probes = sink.All();
    std::chrono::steady_clock::duration worst{};
    for (int i = 1; i <= kPaints; ++i) {
        // The colours only grow, so the first frame showing this one or a later one came after the
        // repaint, even when it came before the painter had said it was done (on a loaded machine).
        const auto shown = std::find_if(probes.begin(), probes.end(), [&](const ProbeSink::Probe& p) {
            return (p.pixel & 0xFFFFFF) >= uint32_t(0x200000 + i);
        });
        ASSERT_NE(shown, probes.end()) << "repaint " << i << " never arrived";
        worst = std::max(worst, shown->arrived - painted[i - 1]);
    }
    std::cout << probes.size() << " frames; longest wait for a repaint "
              << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms\n";
    EXPECT_LT(worst, 100ms);
}

// With the pointer drawn in (the default), moving it over a window whose contents do not change
// still produces frames, with the pointer where it now is.
TEST_F(Capture, PointerMotionAloneProducesFrames) {
    const uint32_t window = client.CreateWindow(XWindowSpec("Still").At(100, 100).Size(300, 200).Colors({kCover}));
    ASSERT_TRUE(window) << client.LastError();
    ASSERT_TRUE(client.Send("pointer 1000 800"));  // away from the window
    auto pointerNear = [](const Copy& f, int x, int y) {
        int differing = 0;
        for (int row = y; row < y + 20 && row < f.height; ++row)
            for (int col = std::max(0, x - 10); col < x + 20 && col < f.width; ++col)
                differing += f.At(col, row) != (0xFF000000u | kCover);
        return differing > 0;
    };
    RecordingSink sink;  // outlives the session that delivers to it
    Capturer capturer(zento_wgc_create_capturer());
    ASSERT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(window)), 0);
    ASSERT_EQ(capturer->Start(&sink), 0);
    ASSERT_TRUE(sink.WaitFor([&](const Copy& f) { return f.width == 300 && !pointerNear(f, 50, 50); }));
    for (const auto& [x, y] : {std::pair{50, 50}, std::pair{220, 140}}) {
        const size_t seen = sink.Count();
        ASSERT_TRUE(client.Send("pointer " + std::to_string(100 + x) + " " + std::to_string(100 + y)));
        EXPECT_TRUE(sink.WaitFor([&, x = x, y = y](const Copy& f) { return pointerNear(f, x, y); }, seen))
            << "no frame with the pointer at " << x << "," << y;
    }
}

// A sink that checks every frame as it comes: its size and whether any pixel is not opaque.
class ShapeSink : public CaptureFrameSink {
public:
    struct Shape {
        int width, height, transparent;
    };
    void OnCaptureFrame(CaptureFrame* frame) override {
        int transparent = 0;
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width; ++x) transparent += PixelAt(frame->data, frame->stride, x, y) >> 24 != 0xFF;
        std::lock_guard guard(mutex);
        shapes.push_back({frame->width, frame->height, transparent});
    }
    std::vector<Shape> All() {
        std::lock_guard guard(mutex);
        return shapes;
    }
    bool WaitForSize(int width, int height) {
        return Zento::Testing::WaitUntil(
            [&] {
                const auto all = All();
                return !all.empty() && all.back().width == width && all.back().height == height;
            },
            10s);
    }

private:
    std::mutex mutex;
    std::vector<Shape> shapes;
};

// A monitor that changes size is followed; one that goes away ends the session. Never a frame of
// another size than the monitor had, nor one padded with transparent pixels.
TEST_F(Capture, MonitorThatChangesSizeOrGoesAway) {
    ASSERT_TRUE(QuadrantWindow()) << client.LastError();
    auto xrandr = [](const std::string& args) { return std::system(("xrandr " + args + " >/dev/null 2>&1").c_str()); };
    auto monitorId = [](const std::string& name) {
        for (const auto& m : Zento::Platform::X11WindowSystem().Monitors())
            if (m.name == name) return m.id;
        return 0u;
    };
    auto handle = [](uint32_t id) { return reinterpret_cast<ZentoMonitorHandle>(static_cast<uintptr_t>(id)); };
    const uint32_t screen = monitorId("screen");
    ASSERT_NE(screen, 0u);
    {
        ShapeSink sink;  // outlives the session that delivers to it
        Capturer capturer(zento_wgc_create_capturer());
        ASSERT_EQ(capturer->Initialize(handle(screen)), 0);
        ASSERT_EQ(capturer->Start(&sink), 0);
        ASSERT_TRUE(sink.WaitForSize(1920, 1080));
        ASSERT_EQ(xrandr("--newmode 800x600 40 800 840 968 1056 600 601 605 628"), 0);
        ASSERT_EQ(xrandr("--addmode screen 800x600"), 0);
        ASSERT_EQ(xrandr("--output screen --mode 800x600"), 0);
        EXPECT_TRUE(sink.WaitForSize(800, 600));
        ASSERT_EQ(xrandr("--output screen --mode 1920x1080"), 0);
        EXPECT_TRUE(sink.WaitForSize(1920, 1080));
        EXPECT_EQ(capturer->Stop(), 0);
        for (const auto& f : sink.All()) {
            EXPECT_TRUE((f.width == 1920 && f.height == 1080) || (f.width == 800 && f.height == 600))
                << f.width << "x" << f.height;
            EXPECT_EQ(f.transparent, 0) << f.width << "x" << f.height;
        }
    }

    ASSERT_EQ(xrandr("--setmonitor ZENTO-TEST 400/100x300/100+50+60 screen"), 0);
    const uint32_t id = monitorId("ZENTO-TEST");
    ASSERT_NE(id, 0u);
    ShapeSink sink;  // outlives the session that delivers to it
    Capturer capturer(zento_wgc_create_capturer());
    zento_set_log_path(capturer.get(), folder.Path().c_str());
    ASSERT_EQ(capturer->Initialize(handle(id)), 0);
    ASSERT_EQ(capturer->Start(&sink), 0);
    ASSERT_TRUE(sink.WaitForSize(400, 300));
    ASSERT_EQ(xrandr("--delmonitor ZENTO-TEST"), 0);
    EXPECT_TRUE(Zento::Testing::WaitUntil([&] { return CapturerLog().find("Capture closed!!!") != std::string::npos; }, 5s));
    const size_t delivered = sink.All().size();
    ASSERT_TRUE(client.Send("paint " + std::to_string(QuadrantWindow()) + " 0000FF"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.All().size(), delivered);
    for (const auto& f : sink.All()) {
        EXPECT_TRUE(f.width == 400 && f.height == 300) << f.width << "x" << f.height;
        EXPECT_EQ(f.transparent, 0);
    }
    EXPECT_EQ(capturer->Stop(), 0);
}

// Resources the X server holds for each client, by type name.
std::map<std::string, uint32_t> ServerResources(const std::string& display) {
    std::map<std::string, uint32_t> counts;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) return counts;
    auto* clients = xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr);
    for (auto it = clients ? xcb_res_query_clients_clients_iterator(clients) : xcb_res_client_iterator_t{};
         clients && it.rem; xcb_res_client_next(&it)) {
        auto* resources = xcb_res_query_client_resources_reply(
            c, xcb_res_query_client_resources(c, it.data->resource_base), nullptr);
        if (!resources) continue;
        for (auto r = xcb_res_query_client_resources_types_iterator(resources); r.rem; xcb_res_type_next(&r)) {
            auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, r.data->resource_type), nullptr);
            if (name)
                counts[std::string(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name))] += r.data->count;
            std::free(name);
        }
        std::free(resources);
    }
    std::free(clients);
    xcb_disconnect(c);
    return counts;
}

// Whether any client keeps the window's contents off screen: only then can its pixmap be named.
bool Redirected(const std::string& display, uint32_t window) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
    const bool named = error == nullptr;
    std::free(error);
    if (named) xcb_free_pixmap(c, pixmap);
    xcb_disconnect(c);
    return named;
}

TEST_F(Capture, StopGivesBackTheRedirectionAndTheDamageObject) {
    const uint32_t window = QuadrantWindow();
    ASSERT_TRUE(window) << client.LastError();
    RecordingSink sink;  // outlives the session that delivers to it
    Capturer capturer(zento_wgc_create_capturer());
    ASSERT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(window)), 0);
    // The X server's names for a damage object and for a client's redirection of a window.
    auto held = [&] {
        auto counts = ServerResources(desktop.Display());
        return std::pair{counts["DamageExt"], counts["CompositeClientWindow"]};
    };
    const auto idle = held();
    ASSERT_FALSE(Redirected(desktop.Display(), window));
    for (int round = 0; round < 2; ++round) {  // and again after a second Start
        SCOPED_TRACE(round);
        ASSERT_EQ(capturer->Start(&sink), 0);
        ASSERT_TRUE(sink.WaitFor([](const Copy&) { return true; }, sink.Count()));
        EXPECT_TRUE(Redirected(desktop.Display(), window));
        const auto capturing = held();
        EXPECT_GT(capturing.first, idle.first);
        EXPECT_GT(capturing.second, idle.second);
        ASSERT_EQ(capturer->Stop(), 0);
        EXPECT_FALSE(Redirected(desktop.Display(), window));
        EXPECT_EQ(held(), idle);
    }
}

// A window with an X border: its pixmap holds the border around the contents.
TEST_F(Capture, BorderedWindowGivesItsContentsOnly) {
    const uint32_t window = client.CreateWindow(
        XWindowSpec("Bordered").At(100, 100).Size(200, 150).Colors({kRed, kGreen, kBlue, kWhite}).Border(7, kCover));
    ASSERT_TRUE(window) << client.LastError();
    CaptureFrame frame;
    ASSERT_EQ(zento_wgc_capture(window, &frame, &loggerPointer), 0) << Log();
    EXPECT_EQ(frame.width, 200);
    EXPECT_EQ(frame.height, 150);
    for (const auto& [x, y, color] : {std::tuple{0, 0, kRed}, std::tuple{199, 0, kGreen}, std::tuple{0, 149, kBlue},
                                      std::tuple{199, 149, kWhite}})
        EXPECT_EQ(PixelAt(frame.data, frame.stride, x, y), 0xFF000000u | color) << x << "," << y;

    RecordingSink sink;  // outlives the session that delivers to it
    Capturer capturer(zento_wgc_create_capturer());
    ASSERT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(window)), 0);
    ASSERT_EQ(capturer->Start(&sink), 0);
    ASSERT_TRUE(sink.WaitFor([](const Copy& f) { return f.width == 200; }));
    EXPECT_EQ(sink.Last().At(0, 0), 0xFF000000u | kRed);
    EXPECT_EQ(sink.Last().At(199, 149), 0xFF000000u | kWhite);
}

// A frame record describes at most 2 GiB: a larger window is refused, before the server is asked
// to keep its contents.
TEST_F(Capture, FramesOf2GiBOrMoreAreRefused) {
    const uint32_t window = client.CreateWindow(XWindowSpec("Huge").Size(32767, 16385).Unmapped());
    ASSERT_TRUE(window) << client.LastError();
    CaptureFrame frame;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(zento_wgc_capture(window, &frame, &loggerPointer), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);  // no waiting for the window to show
    EXPECT_EQ(frame.buffer, nullptr);
    EXPECT_NE(Log().find("frame 32767x16385 is 2 GiB or more, refused"), std::string::npos) << Log();

    RecordingSink sink;  // outlives the session that delivers to it
    Capturer capturer(zento_wgc_create_capturer());
    zento_set_log_path(capturer.get(), folder.Path().c_str());
    ASSERT_EQ(capturer->Initialize(static_cast<ZentoWindowHandle>(window)), 0);
    ASSERT_EQ(capturer->Start(&sink), 0);
    EXPECT_TRUE(Zento::Testing::WaitUntil(
        [&] { return CapturerLog().find("frame 32767x16385 is 2 GiB or more, refused") != std::string::npos; }, 5s));
    EXPECT_EQ(sink.Count(), 0u);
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
