// The two ways a frame reaches shared memory: the server writing opaque pixels itself, and a plain
// copy whose alpha the client sets. Both must give the same pixels, for a monitor and a covered window.
#include <gtest/gtest.h>

#include <string>

#include "capture/CaptureState.h"
#include "platform/x11/X11WindowSystem.h"
#include "test_support/ChildProcess.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace {

using Zento::Testing::TestDesktop;
using Zento::Testing::TestXClient;
using Zento::Testing::XWindowSpec;
using Zento::WinRT::CaptureState;
using Zento::WinRT::GrabbedImage;
using Zento::WinRT::GrabOutcome;
using ::testing::Test;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kCover = 0x123456;

uint32_t PixelAt(const GrabbedImage& image, int x, int y) {
    const uint8_t* p = image.data + static_cast<size_t>(y) * image.stride + static_cast<size_t>(x) * 4;
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// A state for the window or the monitor, its contents kept off screen and settled, ready to grab.
void Prepare(CaptureState& state, bool serverCopy, bool isWindow, uint32_t window, uint32_t monitor) {
    state.serverCopy = serverCopy;
    state.cursor = false;
    state.isWindow = isWindow;
    state.window = window;
    state.monitor = monitor;
    std::string error;
    ASSERT_EQ(state.CreateDevice(&error), 0) << error;
    ASSERT_TRUE(state.CreateItem(&error)) << error;
    bool fresh = false;
    ASSERT_TRUE(state.Watch(nullptr));
    ASSERT_TRUE(state.Redirect(nullptr, &fresh));
    if (fresh) state.Settle(std::chrono::milliseconds(100), std::chrono::milliseconds(2000));
}

TEST(CaptureCopyPaths, SameOpaquePixelsEitherWay) {
    TestDesktop desktop(TestDesktop::Manager::None, 1024, 768);
    ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
    TestXClient client(desktop.Display());
    // An odd width leaves a partial block at the end of every row for the client's pass.
    const uint32_t window =
        client.CreateWindow(XWindowSpec("Quadrants").At(100, 100).Size(201, 150).Colors({kRed, kGreen, kBlue, kWhite}));
    ASSERT_TRUE(window) << client.LastError();
    ASSERT_TRUE(client.CreateWindow(XWindowSpec("Cover").At(250, 210).Colors({kCover})));
    const uint32_t monitor = Zento::Platform::X11WindowSystem().Monitors().at(0).id;

    for (const bool serverCopy : {true, false}) {
        for (const bool isWindow : {true, false}) {
            SCOPED_TRACE(std::string(serverCopy ? "server copy" : "client alpha") + (isWindow ? ", window" : ", monitor"));
            CaptureState state;
            Prepare(state, serverCopy, isWindow, window, monitor);
            if (Test::HasFatalFailure()) return;

            GrabbedImage image;
            ASSERT_EQ(state.Grab(image, nullptr), GrabOutcome::Ok);
            ASSERT_EQ(image.width, isWindow ? 201 : 1024);
            ASSERT_EQ(image.stride, image.width * 4);
            ASSERT_EQ(image.size, image.stride * image.height);
            const int left = isWindow ? 0 : 100, top = isWindow ? 0 : 100;
            EXPECT_EQ(PixelAt(image, left + 5, top + 5), 0xFF000000u | kRed);
            EXPECT_EQ(PixelAt(image, left + 195, top + 5), 0xFF000000u | kGreen);
            EXPECT_EQ(PixelAt(image, left + 5, top + 145), 0xFF000000u | kBlue);
            // Covered on screen: the window shows its own colour, the monitor the cover's.
            EXPECT_EQ(PixelAt(image, left + 195, top + 145), 0xFF000000u | (isWindow ? kWhite : kCover));
            int transparent = 0;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x) transparent += PixelAt(image, x, y) >> 24 != 0xFF;
            EXPECT_EQ(transparent, 0);
        }
    }
}

// A window that shrank after its size was learnt gives no frame until the new size is known, on
// either path (the server copy would otherwise pad the frame with transparent black).
TEST(CaptureCopyPaths, ShrunkWindowFailsUntilItsSizeIsKnown) {
    TestDesktop desktop(TestDesktop::Manager::None, 640, 480);
    ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
    TestXClient client(desktop.Display());
    for (const bool serverCopy : {true, false}) {
        SCOPED_TRACE(serverCopy ? "server copy" : "client alpha");
        const uint32_t window = client.CreateWindow(XWindowSpec("Shrinks").At(10, 10).Size(200, 150).Colors({kRed}));
        ASSERT_TRUE(window) << client.LastError();
        CaptureState state;
        Prepare(state, serverCopy, true, window, 0);
        if (Test::HasFatalFailure()) return;
        GrabbedImage image;
        ASSERT_EQ(state.Grab(image, nullptr), GrabOutcome::Ok);

        ASSERT_TRUE(client.Send("resize " + std::to_string(window) + " 120 90"));
        GrabOutcome outcome = GrabOutcome::Ok;
        EXPECT_TRUE(Zento::Testing::WaitUntil(
            [&] { return (outcome = state.Grab(image, nullptr)) != GrabOutcome::Ok; }, std::chrono::seconds(5)));
        EXPECT_EQ(outcome, GrabOutcome::Failed);
        ASSERT_TRUE(Zento::Testing::WaitUntil([&] { return state.TakeEvents().resized; }, std::chrono::seconds(5)));
        ASSERT_EQ(state.Grab(image, nullptr), GrabOutcome::Ok);
        EXPECT_EQ(image.width, 120);
        EXPECT_EQ(PixelAt(image, 119, 89), 0xFF000000u | kRed);
    }
}

}  // namespace
