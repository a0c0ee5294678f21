// The udev camera backend against devices that umockdev's test bed makes up: the test program runs
// under umockdev-wrapper, which lets an ordinary udev monitor see the test bed's events.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/udev/UdevCameraEvents.h"
#include "test_support/ChildProcess.h"

using namespace std::chrono_literals;

// umockdev-wrapper preloads umockdev's library ahead of AddressSanitizer's run-time, which it would
// refuse; GLib's type system keeps its allocations for the life of the process. Given here rather
// than in the environment, so that listing the tests at build time runs the same way.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "verify_asan_link_order=0:detect_leaks=0";
}

namespace {

struct Recorder : Zento::Platform::DeviceEvents::Listener {
    std::mutex mutex;
    std::vector<std::string> seen;
    void OnCameraChanged(const std::string& device, bool plugged) override {
        std::lock_guard lock(mutex);
        seen.push_back((plugged ? "in " : "out ") + device);
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

class UdevCameras : public ::testing::Test {
protected:
    void SetUp() override {
        // The test bed first: it sets UMOCKDEV_DIR, and only then does the preloaded library show
        // its /sys, which is what the check looks at (and remembers for the life of the process).
        bed = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "the test program runs under umockdev-wrapper (ctest does that)";
    }
    void TearDown() override {
        cameras.Stop();
        if (bed) g_object_unref(bed);
    }
    // A video4linux device with the capabilities udev's v4l_id would find.
    std::string Add(const char* name, const char* capabilities) {
        gchar* path = umockdev_testbed_add_device(bed, "video4linux", name, nullptr, "name", name, nullptr,
                                                  "ID_V4L_CAPABILITIES", capabilities, nullptr);
        std::string syspath = path ? path : "";
        g_free(path);
        return syspath;
    }
    bool WaitFor(size_t count) {
        return Zento::Testing::WaitUntil([&] { return recorder.Seen().size() >= count; }, 5s);
    }

    UMockdevTestbed* bed = nullptr;
    Recorder recorder;
    Zento::Platform::UdevCameraEvents cameras;
};

TEST_F(UdevCameras, CapturingDevicesComingAndGoingAreReported) {
    const std::string present = Add("video0", ":capture:");
    std::string why;
    ASSERT_TRUE(cameras.Start(&recorder, why)) << why;

    const std::string plugged = Add("video1", ":capture:");
    umockdev_testbed_uevent(bed, plugged.c_str(), "add");
    const std::string output = Add("video2", ":video_output:");  // not a camera
    umockdev_testbed_uevent(bed, output.c_str(), "add");
    umockdev_testbed_uevent(bed, plugged.c_str(), "remove");
    umockdev_testbed_uevent(bed, present.c_str(), "remove");  // there at start: its removal counts
    umockdev_testbed_uevent(bed, output.c_str(), "remove");
    ASSERT_TRUE(WaitFor(3));
    EXPECT_EQ(recorder.Seen(), (std::vector<std::string>{"in " + plugged, "out " + plugged, "out " + present}));

    // A second add of a device already known is no second camera.
    umockdev_testbed_uevent(bed, plugged.c_str(), "add");
    umockdev_testbed_uevent(bed, plugged.c_str(), "add");
    ASSERT_TRUE(WaitFor(4));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.Seen().size(), 4u);
}

TEST_F(UdevCameras, NothingIsReportedAfterStop) {
    std::string why;
    ASSERT_TRUE(cameras.Start(&recorder, why)) << why;
    cameras.Stop();
    const std::string late = Add("video3", ":capture:");
    umockdev_testbed_uevent(bed, late.c_str(), "add");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(recorder.Seen().empty());
    // And it starts again.
    ASSERT_TRUE(cameras.Start(&recorder, why)) << why;
    umockdev_testbed_uevent(bed, late.c_str(), "remove");
    EXPECT_TRUE(WaitFor(1));
}

}  // namespace
