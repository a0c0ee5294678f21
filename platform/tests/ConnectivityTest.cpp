/*
 * Tests LinuxConnectivity in two ways. It feeds the backend route tables written to a temporary
 * folder as route and ipv6_route. It checks the process-wide InternetConnected against an
 * installed double. It also probes the real backend inside a forked child placed in a new network
 * namespace. The child passes its findings back to the parent as bits of its exit status.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/Connectivity.h"
#include "platform/linux/LinuxConnectivity.h"
#include "test_support/ChildProcess.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/TempDir.h"

using Zento::Platform::LinuxConnectivity;

namespace {

// Only the IPv4 file gets this header line; the IPv6 rows are written without one.
const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

struct RouteCase {
    const char* name;
    const char* v4Rows;
    const char* v6Rows;
    bool connected;
};

TEST(LinuxConnectivity, DefaultRouteMustBeUpNotRejectAndThroughAUsableInterface) {
    // Each case gets its own TempDir, so no row carries over from one case to the next.
    const RouteCase cases[] = {
        {"v4 default via eth0", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "", true},
        {"v4 subnet route only", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "", false},
        {"v4 default via an interface that is down", "wlan0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "", false},
        {"v4 default route not up", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
        {"v6 default via eth0", "",
         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
         "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n",
         true},
        {"v6 reject default (a fresh namespace has one)", "",
         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
         "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       eth0\n",
         false},
        {"v6 /64 route only", "",
         "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
         "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n",
         false},
        {"garbage rows", "eth0 zz\n\n", "not a route\n", false},
    };
    for (const auto& c : cases) {
        Zento::Testing::TempDir dir;
        std::ofstream(dir.Path() + "/route") << kRouteHeader << c.v4Rows;
        std::ofstream(dir.Path() + "/ipv6_route") << c.v6Rows;
        LinuxConnectivity connectivity(dir.Path());
        // The result is one interface only when eth0 is both passed in and the carrier of a
        // qualifying default route. The wlan0 case fails because wlan0 is not in the set.
        EXPECT_EQ(connectivity.WithDefaultRoute({"eth0"}).size(), c.connected ? 1u : 0u) << c.name;
        // With no usable interfaces passed, no route counts in any case.
        EXPECT_TRUE(connectivity.WithDefaultRoute({}).empty()) << c.name;
    }
}

TEST(LinuxConnectivity, AnInterfaceThatIsOnlyUpDoesNotHideADeadUplink) {
    Zento::Testing::TempDir dir;
    // The uplink carries the default route; a container bridge has its own subnet only.
    std::ofstream(dir.Path() + "/route") << kRouteHeader
                                         << "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                         << "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n";
    std::ofstream(dir.Path() + "/ipv6_route");
    LinuxConnectivity connectivity(dir.Path());
    // docker0 is passed but has only a subnet route, so only eth0 comes back.
    EXPECT_EQ(connectivity.WithDefaultRoute({"eth0", "docker0"}), std::set<std::string>{"eth0"});
    EXPECT_TRUE(connectivity.WithDefaultRoute({"docker0"}).empty()) << "the uplink is down: offline";
}

TEST(Connectivity, ProcessWideCheckFollowsTheInstalledDoubleAndRestores) {
    // The double is set to the opposite of the machine's real answer, so a match proves the double
    // answered and not the machine.
    const bool system = Zento::Platform::InternetConnected();
    {
        Zento::Testing::ScopedConnectivity fake(!system);
        EXPECT_EQ(Zento::Platform::InternetConnected(), !system);
        fake.Set(system);
        EXPECT_EQ(Zento::Platform::InternetConnected(), system);
    }
    EXPECT_EQ(Zento::Platform::InternetConnected(), system);
}

// Child exit codes of the namespace probe.
constexpr int kConnectedAlone = 1;   // online with only lo present
// Bits 1, 2 and 4 can combine in one exit status, up to 7; 77 is larger than any such combination,
// so it cannot be mistaken for one.
constexpr int kConnectedWired = 2;   // online once a wired link and a default route exist
constexpr int kNoLink = 4;           // the link could not be built in the namespace
constexpr int kNoNamespace = 77;     // the machine does not allow a new network namespace

int ProbeInFreshNamespace() {
    LinuxConnectivity connectivity;
    // Measured before anything is built, while the namespace has nothing but lo.
    int code = connectivity.IsConnected() ? kConnectedAlone : 0;
    // A veth pair is a wire with both ends here: carrier comes up once both ends are up.
    const int built = std::system(
        "PATH=/usr/sbin:/sbin:/usr/bin:/bin; exec >/dev/null 2>&1; "
        "ip link set lo up && ip link add zt0 type veth peer name zt1 && ip link set zt1 up && "
        "ip addr add 10.77.0.2/24 dev zt0 && ip link set zt0 up && ip route add default via 10.77.0.1");
    // The kConnectedAlone bit is kept, so the parent still checks it when the link fails.
    if (built != 0) return code | kNoLink;
    // Carrier on a veth end can take a moment, so the result is polled for up to five seconds.
    if (Zento::Testing::WaitUntil([&] { return connectivity.IsConnected(); }, std::chrono::seconds(5))) {
        code |= kConnectedWired;
    }
    return code;
}

TEST(LinuxConnectivity, RealBackendInAFreshNetworkNamespace) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // unshare of the network alone needs privilege; the second try also makes a user
        // namespace. _exit ends the forked copy without running the test program's exit handlers.
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(kNoNamespace);
        _exit(ProbeInFreshNamespace());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    if (code == kNoNamespace) GTEST_SKIP() << "this machine does not allow a new network namespace";
    // Checked before the kNoLink skip because that bit was set before any link was built.
    EXPECT_FALSE(code & kConnectedAlone) << "a namespace with only lo counts as online";
    if (code & kNoLink) GTEST_SKIP() << "could not build a veth link inside the namespace";
    EXPECT_TRUE(code & kConnectedWired) << "a link with carrier, an address and a default route counts as offline";
}

}  // namespace
