/*
 * Checks that the network monitor counts failed connectivity checks, reports no network on the
 * fifth failure in a row and resets the count after a good check. It also checks how the monitor
 * answers availability while stopped and while running, and its start and stop rules. The monitor
 * gets a ScriptedProbe whose answers the test sets, plus a 2ms period so many checks run quickly,
 * and log lines reveal the internal count. The sysfs probe tests use a temporary folder laid out
 * like the kernel's network class folder, plus a callback that names the connected interfaces.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/monitors/NetworkMonitor.h"
#include "platform/linux/LinuxConnectivity.h"
#include "platform/linux/SysfsNetworkProbe.h"
#include "test_support/ChildProcess.h"
#include "test_support/LogCapture.h"

using namespace std::chrono_literals;
using Zento::NetworkMonitor;
using Zento::Platform::NetworkConnection;
using Zento::Testing::LogCapture;
using Zento::Testing::WaitUntil;

namespace {

// Answers each check from a script: true = one usable connection, false = none; the last entry
// repeats. fail makes the system call itself fail.
struct ScriptedProbe : Zento::Platform::NetworkProbe {
    std::mutex mutex;
    // One entry per check; the index is clamped to the last entry, so {false} fails every check
    // and any script ends by repeating its last answer.
    std::vector<bool> script{true};
    size_t next = 0;
    // Counts every call, failing ones included, while next moves only on calls that get past fail.
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};

    int ListUsableConnections(std::vector<NetworkConnection>& out) override {
        ++calls;
        out.clear();
        if (fail) {
            // EIO is 5 on Linux, so the monitor logs 'GetNetworkConnections error : 5'.
            errno = EIO;
            return -1;
        }
        std::lock_guard lock(mutex);
        const bool up = script[std::min(next, script.size() - 1)];
        ++next;
        if (up) out.push_back({"eth0", 1});
        return 0;
    }
    // Replacing the script starts it again from its first entry.
    void Script(std::vector<bool> steps) {
        std::lock_guard lock(mutex);
        script = std::move(steps);
        next = 0;
    }
    size_t Checks() {
        std::lock_guard lock(mutex);
        return next;
    }
};

// Keeps the last reason and counts reports; both are written on the monitor's check thread.
struct Reports : NetworkMonitor::Listener {
    std::atomic<int> count{0};
    std::string reason;
    void OnNoNetwork(const std::string& text) override {
        reason = text;
        ++count;
    }
};

struct Fixture {
    LogCapture log;
    ScriptedProbe* probe = new ScriptedProbe;
    // The third argument is the check period in milliseconds, as the start log line shows.
    NetworkMonitor monitor{log.Get(), std::unique_ptr<ScriptedProbe>(probe), 2};
    Reports reports;
};

// With every check failing, the log shows counts 1 to 4, then 0 on the fifth failure, when the
// report goes out; two reports therefore need ten checks.
TEST(NetworkMonitor, FiveFailedChecksInARowGiveOneReportThenCountingStartsAgain) {
    Fixture f;
    f.probe->Script({false});
    f.monitor.StartNetworkCheck(&f.reports);
    ASSERT_TRUE(WaitUntil([&] { return f.reports.count >= 2; }, 10s));
    f.monitor.StopNetworkCheck();
    EXPECT_EQ(f.reports.reason, "no valid connection");

    const auto counts = f.log.Matching("CheckNetwork times ");
    ASSERT_GE(counts.size(), 10u);
    const char* expected[] = {"times 1 ", "times 2 ", "times 3 ", "times 4 ", "times 0 ",
                              "times 1 ", "times 2 ", "times 3 ", "times 4 ", "times 0 "};
    for (size_t i = 0; i < 10; ++i) EXPECT_NE(counts[i].find(expected[i]), std::string::npos) << counts[i];
    // Each report logs exactly one NO_NETWORK line, so the two counts match.
    EXPECT_EQ(f.log.Count("Report ErrorCode NO_NETWORK event!!!!!"), static_cast<size_t>(f.reports.count.load()));
    EXPECT_EQ(f.log.Count("Start network check task: every 2 milliseconds"), 1u);
    EXPECT_EQ(f.log.Count("Stop network check task"), 1u);
    EXPECT_EQ(f.log.Count("CheckNetwork thread stoped!!!!"), 1u);
}

TEST(NetworkMonitor, OneGoodCheckResetsTheCount) {
    Fixture f;
    // Two runs of four failures each reach count 4 but never 5; the script then alternates and
    // ends on good checks, so no report is made.
    f.probe->Script({false, false, false, false, true, false, false, false, false, true, false, true, false, true});
    f.monitor.StartNetworkCheck(&f.reports);
    ASSERT_TRUE(WaitUntil([&] { return f.probe->Checks() >= 16; }, 10s));
    f.monitor.StopNetworkCheck();
    EXPECT_EQ(f.log.Count("CheckNetwork times 4 no network"), 2u);
    EXPECT_EQ(f.reports.count.load(), 0);
    const auto lines = f.log.Matching("CheckNetwork times");
    ASSERT_GE(lines.size(), 10u);
    EXPECT_NE(lines[4].find("times 1 "), std::string::npos) << "count restarts after the good check";
}

TEST(NetworkMonitor, AvailabilityAnswers) {
    Fixture f;
    f.probe->Script({false});
    EXPECT_TRUE(f.monitor.IsNetworkAvailable()) << "stopped: nothing known, go ahead";
    // While stopped, the answer comes without calling the probe at all.
    EXPECT_EQ(f.probe->calls.load(), 0);

    // Once started, each availability question asks the probe: a failing call or an empty list
    // both give false, and a failure logs its errno.
    f.monitor.StartNetworkCheck(nullptr);  // no listener: counting without reports
    EXPECT_FALSE(f.monitor.IsNetworkAvailable());
    f.probe->fail = true;
    EXPECT_FALSE(f.monitor.IsNetworkAvailable());
    EXPECT_GE(f.log.Count("GetNetworkConnections error : 5"), 1u);
    f.probe->fail = false;
    f.probe->Script({true});
    EXPECT_TRUE(f.monitor.IsNetworkAvailable());
    EXPECT_GE(f.log.Count("connecttion network guid(eth0) | type(1)"), 1u);
    f.monitor.StopNetworkCheck();
    // After Stop the answer goes back to true.
    EXPECT_TRUE(f.monitor.IsNetworkAvailable());
}

// A second Start is ignored with one log line; after Stop neither the probe nor the listener is
// called again, and a restart resumes reporting.
TEST(NetworkMonitor, StartTwiceStopAndRestart) {
    Fixture f;
    f.probe->Script({false});
    f.monitor.StartNetworkCheck(&f.reports);
    f.monitor.StartNetworkCheck(&f.reports);
    EXPECT_EQ(f.log.Count("Network check thread already started!!"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return f.reports.count >= 1; }, 10s));
    f.monitor.StopNetworkCheck();
    const int atStop = f.reports.count;
    const size_t checksAtStop = f.probe->Checks();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(f.reports.count.load(), atStop);
    EXPECT_EQ(f.probe->Checks(), checksAtStop);

    f.monitor.StartNetworkCheck(&f.reports);
    ASSERT_TRUE(WaitUntil([&] { return f.reports.count > atStop; }, 10s));
}

// The listener stops the monitor from inside its own report, on the check thread; IsRunning
// turning false and only one report over the next 30ms show the stop took effect.
TEST(NetworkMonitor, ListenerMayStopTheMonitorFromItsReport) {
    struct Stopper : NetworkMonitor::Listener {
        NetworkMonitor* monitor = nullptr;
        std::atomic<int> count{0};
        void OnNoNetwork(const std::string&) override {
            ++count;
            monitor->StopNetworkCheck();
        }
    } stopper;
    Fixture f;
    f.probe->Script({false});
    stopper.monitor = &f.monitor;
    f.monitor.StartNetworkCheck(&stopper);
    ASSERT_TRUE(WaitUntil([&] { return !f.monitor.IsRunning(); }, 10s));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(stopper.count.load(), 1);
}

// A /sys/class/net lookalike: one folder per interface with the attributes the probe reads.
class FakeNetClass {
public:
    // Makes a folder per interface holding a type file and a uevent file, plus one entry per extra
    // name, such as wireless or bridge, for the probe to look for.
    void Add(const std::string& name, const std::string& type, const std::vector<std::string>& extras = {},
             const std::string& uevent = "") {
        dir.Make(name + "/x");
        Write(name + "/type", type);
        for (const auto& extra : extras) dir.Make(name + "/" + extra + "/x");
        Write(name + "/uevent", uevent);
    }
    std::string Path() const { return dir.Path(); }

private:
    // Writes text as the whole contents of a file under the temporary folder.
    void Write(const std::string& relative, const std::string& text) {
        FILE* file = fopen(dir.Make(relative).c_str(), "w");
        fputs(text.c_str(), file);
        fclose(file);
    }
    Zento::Testing::TempDir dir;
};

// eth0 and the bridge br0 count as type 1, and wlp2s0 (wireless) and wlan1 (phy80211) as type 2.
// wwan0, tap0, tun0 and ppp0 are connected but left out. eth1 is left out because the callback
// does not name it.
TEST(SysfsNetworkProbe, OfTheConnectedInterfacesOnlyEthernetAndWifiCount) {
    FakeNetClass net;
    net.Add("eth0", "1\n", {"device"}, "INTERFACE=eth0\n");
    net.Add("wlp2s0", "1\n", {"wireless"}, "DEVTYPE=wlan\n");
    net.Add("wlan1", "1\n", {"phy80211"});
    net.Add("br0", "1\n", {"bridge"}, "DEVTYPE=bridge\n");
    net.Add("wwan0", "1\n", {}, "DEVTYPE=wwan\n");
    net.Add("tap0", "1\n", {"tun_flags"});
    net.Add("tun0", "65534\n");
    net.Add("ppp0", "512\n");
    net.Add("eth1", "1\n");  // not connected: no default route through it, say
    const std::set<std::string> connected = {"eth0", "wlp2s0", "wlan1", "br0", "wwan0", "tap0", "tun0", "ppp0"};

    // The callback fills the set of connected interface names and returns whether it could.
    Zento::Platform::SysfsNetworkProbe probe(net.Path(), [&](std::set<std::string>& names) {
        names = connected;
        return true;
    });
    std::vector<NetworkConnection> found;
    ASSERT_EQ(probe.ListUsableConnections(found), 0);
    std::set<std::pair<std::string, int>> got;
    for (const auto& c : found) got.insert({c.adapterId, c.adapterType});
    const std::set<std::pair<std::string, int>> expected = {{"eth0", 1}, {"wlp2s0", 2}, {"wlan1", 2}, {"br0", 1}};
    EXPECT_EQ(got, expected);

    // A callback that fails, or a class folder that does not exist, makes the probe return -1.
    Zento::Platform::SysfsNetworkProbe unknown(net.Path(), [](std::set<std::string>&) { return false; });
    EXPECT_EQ(unknown.ListUsableConnections(found), -1);
    Zento::Platform::SysfsNetworkProbe noFolder(net.Path() + "/missing", [](std::set<std::string>&) { return true; });
    EXPECT_EQ(noFolder.ListUsableConnections(found), -1);
}

// On the real machine, every interface the probe returns must be one the connectivity check calls
// connected, with type 1 or 2; if none is found there is nothing to compare, so the test is
// skipped.
TEST(SysfsNetworkProbe, AgreesWithTheOnlineCheckOnThisMachine) {
    const std::set<std::string> connected = Zento::Platform::LinuxConnectivity().ConnectedInterfaces();
    Zento::Platform::SysfsNetworkProbe probe;
    std::vector<NetworkConnection> found;
    ASSERT_EQ(probe.ListUsableConnections(found), 0);
    for (const auto& c : found) {
        EXPECT_TRUE(connected.count(c.adapterId)) << c.adapterId;
        EXPECT_TRUE(c.adapterType == 1 || c.adapterType == 2) << c.adapterId;
    }
    if (found.empty()) GTEST_SKIP() << "no connected Ethernet or Wi-Fi interface here";
}

}  // namespace
