/*
 * Reports cameras being plugged and unplugged, using udev. Start creates a udev context, a netlink
 * monitor filtered to video4linux and an eventfd used to stop. It records the capture-capable
 * devices already present, then starts a thread running Run. Run polls the monitor and the eventfd
 * together. It reports adds of new capture devices and removals of remembered ones. Stop signals
 * the eventfd, joins the thread and releases everything. cameras is written by Start before the
 * thread exists and afterwards only by the thread, so it needs no lock.
 */
#include "platform/udev/UdevCameraEvents.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/AlternateSignalStack.h"
namespace Zento::Platform {

namespace {

constexpr const char* kSubsystem = "video4linux";

// The node is opened non-blocking so the check does not wait on the device. When
// V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node rather than the whole device.
// Single-planar and multi-planar capture both count.
bool DriverCanCapture(const char* node) {
    if (!node) return false;
    const int fd = open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_capability capability{};
    const bool ok = ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
    close(fd);
    if (!ok) return false;
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

}  // namespace

// Stop here joins the thread before the members it uses are destroyed.
UdevCameraEvents::~UdevCameraEvents() { Stop(); }

bool UdevCameraEvents::CanCapture(udev_device* device) {
    // The driver is asked only when udev gives no capability list. The search includes the colons
    // so that only a whole capture entry of the colon-separated list matches.
    if (const char* capabilities = udev_device_get_property_value(device, "ID_V4L_CAPABILITIES")) {
        return strstr(capabilities, ":capture:") != nullptr;
    }
    return DriverCanCapture(udev_device_get_devnode(device));
}

bool UdevCameraEvents::Start(Listener* listenerValue, std::string& why) {
    // A second Start while running changes nothing, not even the listener, and reports success.
    if (thread.joinable()) return true;
    listener = listenerValue;
    context = udev_new();
    if (!context) {
        why = "udev is not usable";
        return false;
    }
    monitor = udev_monitor_new_from_netlink(context, "udev");
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!monitor || stopFd < 0 || udev_monitor_filter_add_match_subsystem_devtype(monitor, kSubsystem, nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        why = std::string("cannot listen to udev events: ") + strerror(errno);
        // Release frees whichever of the monitor, context and eventfd were created.
        Release();
        return false;
    }
    // The cameras already there, so that unplugging one is reported.
    cameras.clear();
    if (udev_enumerate* enumerate = udev_enumerate_new(context)) {
        udev_enumerate_add_match_subsystem(enumerate, kSubsystem);
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            const char* path = udev_list_entry_get_name(entry);
            if (udev_device* device = udev_device_new_from_syspath(context, path)) {
                if (CanCapture(device)) cameras.insert(path);
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(enumerate);
    }
    // The thread starts only after enumeration, so cameras never has two writers at once.
    thread = std::thread([this] { Run(); });
    return true;
}

void UdevCameraEvents::Run() {
    EnsureAlternateSignalStack();
    pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        // An infinite timeout blocks until an event arrives. An interrupted poll is retried; any
        // other error ends the thread without a report.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the eventfd, an error included, ends the loop.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        udev_device* device = udev_monitor_receive_device(monitor);
        if (!device) continue;
        const char* action = udev_device_get_action(device);
        const std::string path = udev_device_get_syspath(device) ? udev_device_get_syspath(device) : "";
        // An add for a path already known is ignored, so a repeated add is reported once. A remove
        // is reported only if erase found a remembered camera; other actions are dropped.
        if (action && strcmp(action, "add") == 0 && !cameras.count(path) && CanCapture(device)) {
            cameras.insert(path);
            listener->OnCameraChanged(path, true);
        } else if (action && strcmp(action, "remove") == 0 && cameras.erase(path)) {
            listener->OnCameraChanged(path, false);
        }
        udev_device_unref(device);
    }
}

void UdevCameraEvents::Stop() {
    if (thread.joinable()) {
        const uint64_t one = 1;
        (void)!write(stopFd, &one, sizeof one);
        thread.join();
    }
    Release();
}

void UdevCameraEvents::Release() {
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
    if (stopFd >= 0) close(stopFd);
    // Resetting the fields makes a second Release, such as the destructor's after Stop, do
    // nothing.
    monitor = nullptr;
    context = nullptr;
    stopFd = -1;
}

}  // namespace Zento::Platform
