/*
 * Tests that SingleTaskManager starts its device, network and system monitors on the first Start,
 * counts each further Start as another user, and stops everything only on the last matching Stop.
 * The checks use log lines and the monitors' own state. Parts builds a manager from real monitor
 * classes whose audio, camera and network sources are doubles. It keeps raw pointers to those
 * doubles so a test can push events through the listener each monitor registered. Recorder appends
 * every listener callback to a shared journal guarded by a mutex, so the order of delivery across
 * listeners can be compared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/monitors/SingleTaskManager.h"
#include "engine/monitors/tests/FakeBackend.h"
#include "engine/util/PCInfoManager.h"
#include "test_support/ChildProcess.h"
#include "test_support/LogCapture.h"

using namespace std::chrono_literals;
using Zento::AVDevicePluggingMonitor;
using Zento::NetworkMonitor;
using Zento::SingleTaskManager;
using Zento::SystemMonitor;
using Zento::Platform::AudioEndpoints;
using Zento::Platform::AudioFlow;
using Zento::Platform::DeviceEvents;
using Zento::Testing::LogCapture;
using Zento::Testing::WaitUntil;

namespace {

// Reports zero usable connections on every call, so each periodic check by NetworkMonitor ends in
// a no-network report.
struct NoNetwork : Zento::Platform::NetworkProbe {
    int ListUsableConnections(std::vector<Zento::Platform::NetworkConnection>& out) override {
        out.clear();
        return 0;
    }
};

// StartDeviceCheck always returns false, so only the device monitor fails to start while the real
// network and system monitors run.
struct FailingDeviceMonitor : AVDevicePluggingMonitor {
    using AVDevicePluggingMonitor::AVDevicePluggingMonitor;
    bool StartDeviceCheck(Listener*) override { return false; }
};

// A manager over real monitors whose system sources are doubles.
struct Parts {
    LogCapture log;
    // Make wraps these in unique_ptrs and the device monitor becomes their owner, so Make must run
    // at most once per Parts. The raw pointers stay so the test can reach the listener the monitor
    // installs.
    FakeBackend<AudioEndpoints>* audio = new FakeBackend<AudioEndpoints>;
    FakeBackend<DeviceEvents>* cameras = new FakeBackend<DeviceEvents>;
    // Non-owning pointers filled by Make. They stay valid only while the manager Make returned is
    // alive.
    NetworkMonitor* network = nullptr;
    SystemMonitor* system = nullptr;

    // The default network period of 60000 ms keeps periodic reports out of short tests. The event
    // test passes 1 ms so no-network reports arrive quickly.
    std::unique_ptr<SingleTaskManager> Make(bool deviceFails = false, uint32_t networkPeriodMs = 60000) {
        SingleTaskManager::Monitors monitors;
        std::unique_ptr<AudioEndpoints> audioPort(audio);
        std::unique_ptr<DeviceEvents> cameraPort(cameras);
        if (deviceFails) {
            monitors.device = std::make_unique<FailingDeviceMonitor>(log.Get(), std::move(audioPort), std::move(cameraPort));
        } else {
            monitors.device = std::make_unique<AVDevicePluggingMonitor>(log.Get(), std::move(audioPort), std::move(cameraPort));
        }
        monitors.network = std::make_unique<NetworkMonitor>(log.Get(), std::make_unique<NoNetwork>(), networkPeriodMs);
        monitors.system = std::make_unique<SystemMonitor>(log.Get(), 60000);
        // Taken before the monitors move into the manager. Moving a unique_ptr keeps the object
        // where it is, so the pointers remain good.
        network = monitors.network.get();
        system = monitors.system.get();
        return std::make_unique<SingleTaskManager>(log.Get(), std::move(monitors), Zento::PCInfoHandle());
    }
};

struct Recorder : SingleTaskManager::Listener {
    std::string name;
    // The journal and mutex belong to the test and are shared by every Recorder, so they must
    // outlive the Recorders.
    std::vector<std::string>* journal;
    std::mutex* mutex;
    Recorder(std::string n, std::vector<std::string>* j, std::mutex* m) : name(std::move(n)), journal(j), mutex(m) {}
    void Add(const std::string& text) {
        // Callbacks may come from monitor threads at the same moment, for example the network
        // report, so each append takes the shared lock.
        std::lock_guard lock(*mutex);
        journal->push_back(name + ": " + text);
    }
    void OnVideoDeviceStateChanged(bool plugged) override { Add(plugged ? "video plugged" : "video unplugged"); }
    void OnAudioDeviceStateChanged(std::string id, int type, bool plugged) override {
        Add("audio " + id + " " + std::to_string(type) + (plugged ? " plugged" : " unplugged"));
    }
    void OnAudioDefaultDeviceChanged(std::string id, uint16_t type, int role) override {
        Add("default " + id + " " + std::to_string(type) + " role " + std::to_string(role));
    }
    void OnNoNetwork(std::string reason) override { Add("no network: " + reason); }
};

// A Stop before any Start is logged as ignored but still returns true. Two Starts need two Stops,
// and only the second Stop shuts the monitors down.
TEST(SingleTaskManager, StartsAreCountedAndTheLastStopStopsTheMonitors) {
    Parts parts;
    auto manager = parts.Make();
    EXPECT_TRUE(manager->Stop());
    EXPECT_EQ(parts.log.Count("Stop single task ignore!! already stoped"), 1u);
    EXPECT_EQ(manager->ReferenceCount(), 0);

    EXPECT_TRUE(manager->Start());
    EXPECT_TRUE(manager->Start());
    EXPECT_EQ(parts.log.Count("Start single task"), 1u);
    EXPECT_EQ(parts.log.Count("Task already started"), 1u);
    EXPECT_TRUE(parts.network->IsRunning());
    // A non-null listener in the camera double shows that the device monitor subscribed to camera
    // events during Start.
    EXPECT_NE(parts.cameras->listener.load(), nullptr);

    EXPECT_TRUE(manager->Stop());
    EXPECT_EQ(parts.log.Count("Stop single task ref count(1)"), 1u);
    EXPECT_TRUE(parts.network->IsRunning());
    EXPECT_TRUE(manager->Stop());
    // Counted as a substring, so the ignored line, the line with the reference count and the final
    // stop line all match.
    EXPECT_EQ(parts.log.Count("Stop single task"), 3u);  // the ignored one, the counted one, the real one
    EXPECT_FALSE(parts.network->IsRunning());
    EXPECT_EQ(parts.cameras->listener.load(), nullptr);
    // SystemMonitor::Stop returns false when it is not running, which proves the manager stopped
    // it.
    EXPECT_FALSE(parts.system->Stop()) << "system monitor already stopped";
    EXPECT_FALSE(manager->IsStarted());
}

// The failing device monitor makes Start return false, yet the other monitors run. The failed
// Starts still count as users, so two Stops are needed to stop the network monitor.
TEST(SingleTaskManager, AMonitorThatFailsDoesNotKeepTheOthersFromRunningOrStopping) {
    Parts parts;
    auto manager = parts.Make(true);
    EXPECT_FALSE(manager->Start());
    EXPECT_EQ(parts.log.Count("Task AVDevicePluggingMonitor start failed"), 1u);
    EXPECT_TRUE(parts.network->IsRunning());
    // StartMonitorTask on a running monitor returns true and logs only a warning. That single
    // warning proves the manager had already started it.
    EXPECT_TRUE(parts.system->StartMonitorTask());  // already running: only the WARN line
    EXPECT_EQ(parts.log.Count("System Monitor task already start!!!ignore"), 1u);

    EXPECT_FALSE(manager->Start()) << "tries again, fails again";
    EXPECT_EQ(parts.log.Count("Task AVDevicePluggingMonitor start failed"), 2u);
    manager->Stop();
    EXPECT_TRUE(parts.network->IsRunning());
    manager->Stop();
    EXPECT_FALSE(parts.network->IsRunning()) << "the running monitors stop with the last user";
}

TEST(SingleTaskManager, EventsReachEveryListenerInSetOrder) {
    Parts parts;
    // The network period is 1 ms, so no-network reports keep arriving while the device events are
    // delivered.
    auto manager = parts.Make(false, 1);
    std::mutex mutex;
    std::vector<std::string> journal;
    Recorder first("a", &journal, &mutex), second("b", &journal, &mutex), gone("c", &journal, &mutex);
    manager->AddListener(&first);
    manager->AddListener(&second);
    manager->AddListener(&gone);
    // Removed before Start, so the test expects no journal line prefixed "c: ".
    manager->RemoveListener(&gone);
    ASSERT_TRUE(manager->Start());

    parts.cameras->listener.load()->OnCameraChanged("/dev/video0", true);
    parts.audio->listener.load()->OnEndpointAdded("mic", "Mic", AudioFlow::Capture);
    parts.audio->listener.load()->OnDefaultEndpointChanged("speaker", AudioFlow::Render);
    // Waits for the six device lines, two listeners times three events, with a no-network report
    // as the last entry.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return journal.size() >= 6 && journal.back().find("no network") != std::string::npos;
    }, 10s));
    manager->Stop();

    std::lock_guard lock(mutex);
    // The expected order goes by address, with the lower Recorder pointer called first, as for
    // listeners kept in a set ordered by pointer.
    Recorder* low = std::min(&first, &second);
    Recorder* high = std::max(&first, &second);
    std::vector<std::string> device(journal.begin(), journal.begin() + 6);
    // The network report may come in between; take the device reports in their order.
    device.clear();
    for (const auto& line : journal) {
        if (line.find("no network") == std::string::npos) device.push_back(line);
    }
    // In the expected text Capture shows as type 1, Render as type 2, and the default-device role
    // as 0.
    const std::vector<std::string> expected = {
        low->name + ": video plugged", high->name + ": video plugged",
        low->name + ": audio mic 1 plugged", high->name + ": audio mic 1 plugged",
        low->name + ": default speaker 2 role 0", high->name + ": default speaker 2 role 0"};
    EXPECT_EQ(device, expected);
    size_t reports = 0;
    for (const auto& line : journal) {
        if (line.find("no network: no valid connection") != std::string::npos) ++reports;
        // An rfind at position 0 returning 0 means the line starts with "c: ", which would be the
        // removed listener.
        EXPECT_NE(line.rfind("c: ", 0), 0u) << "removed listener was called";
    }
    EXPECT_GE(reports, 2u);
    // Each report is expected to reach both listeners, so the count of report lines stays even.
    EXPECT_EQ(reports % 2, 0u) << "each report reaches both listeners";
}

TEST(SingleTaskManager, CommonLogOpensOnceInAnExistingFolder) {
    Parts parts;
    auto manager = parts.Make();
    auto common = std::make_shared<Zento::Logger>();
    // A second manager with its own logger and PC info loaded from that logger. Its monitors get
    // null loggers and default arguments.
    SingleTaskManager own(common, SingleTaskManager::Monitors{std::make_unique<AVDevicePluggingMonitor>(
                                      nullptr, std::make_unique<FakeBackend<AudioEndpoints>>(),
                                      std::make_unique<FakeBackend<DeviceEvents>>()),
                                  std::make_unique<NetworkMonitor>(nullptr, std::make_unique<NoNetwork>()),
                                  std::make_unique<SystemMonitor>()},
                          Zento::LoadPCInfo(common));
    Zento::Testing::TempDir dir;
    // Expects a missing folder and an empty path to be refused. Only an existing folder opens the
    // log.
    EXPECT_FALSE(own.OpenCommonLog(dir.Path() + "/missing"));
    EXPECT_FALSE(own.OpenCommonLog(""));
    ASSERT_TRUE(own.OpenCommonLog(dir.Path()));
    // A prefix check: the log file is expected under ZentoCommon/ZTConfTaskLog in the given
    // folder, with a name starting ZTConfTaskLog_.
    EXPECT_EQ(common->Path().rfind(dir.Path() + "/ZentoCommon/ZTConfTaskLog/ZTConfTaskLog_", 0), 0u) << common->Path();
    // A second open of the same manager's common log is expected to fail, so the log opens only
    // once.
    EXPECT_FALSE(own.OpenCommonLog(dir.Path()));
    ASSERT_NE(own.GetPCInfoManager(), nullptr);
    EXPECT_FALSE(own.GetPCInfoManager()->Identity().deviceId.empty()) << "identity loaded with the manager";
}

}  // namespace
