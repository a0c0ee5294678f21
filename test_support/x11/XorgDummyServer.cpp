/*
 * Starts Xorg with the dummy driver from a generated configuration, waits for its display through
 * AwaitDisplay, then lays out the monitors with xrandr and sets the font resolution with xrdb. A
 * failing step records a message in problem and returns, so Ready reports the first failure found.
 * Every tool runs through Run, which starts it with this server's DISPLAY and judges it by its
 * exit status.
 */
#include "test_support/x11/XorgDummyServer.h"

#include <sys/wait.h>

#include <chrono>
#include <fstream>

#include "test_support/x11/DisplayStartup.h"

namespace Zento::Testing {
namespace {

using namespace std::chrono_literals;

// One screen with a virtual size of 4096x2160 at depth 24, the area the xrandr layout must fit in;
// device auto-adding and VT switching are turned off.
constexpr const char* kConfig = R"(Section "ServerFlags"
    Option "DontVTSwitch" "true"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 4096 2160
    EndSubSection
EndSection
)";

}  // namespace

XorgDummyServer::XorgDummyServer(const std::vector<DummyMonitor>& monitors) {
    const std::string config = folder.Make("dummy.conf");
    // The stream is a temporary, so the configuration is flushed and closed before Xorg reads it.
    std::ofstream(config) << kConfig;
    const std::string numberFile = folder.Make("display");
    const std::string log = folder.Make("X.log");
    // -displayfd picks a free display and writes its number once the server is ready.
    if (!process.Start({"sh", "-c",
                        "exec Xorg -displayfd 3 -config '" + config + "' -noreset -nolisten tcp -logfile '" + log +
                            "' -novtswitch -sharevts 3>'" + numberFile + "'"},
                       {}, folder.Make("xorg.out"))) {
        problem = "cannot start Xorg";
        return;
    }
    // Xorg gets 20 seconds to write its number, twice Xvfb's time, and then 10 more to accept a
    // client.
    display = AwaitDisplay(process, numberFile, 20s, 10s);
    if (display.empty()) {
        // Both the server's captured output and its own log file go into the message.
        problem = "Xorg did not come up or does not accept clients: " + ReadFile(folder.Path() + "/xorg.out") +
                  ReadFile(log);
        return;
    }

    std::vector<std::string> layout;
    for (const DummyMonitor& monitor : monitors) {
        // The dummy driver takes any timing; only the size matters.
        const std::string mode = std::to_string(monitor.width) + "x" + std::to_string(monitor.height) + "_test";
        // The blanking margins are arbitrary since the driver ignores timing: for 1920x1080 the
        // totals are 2080 and 1120.
        const int hTotal = monitor.width + 160;
        const int vTotal = monitor.height + 40;
        // Pixel clock for 60 Hz in MHz, written as kHz with an e-3 exponent: 2080 * 1120 * 60 /
        // 1000 = 139776, sent as "139776e-3".
        const std::string clock = std::to_string(hTotal * vTotal * 60 / 1000) + "e-3";
        // The exit status of --newmode is not checked; only --addmode below decides whether the
        // output gets the mode.
        Xrandr({"--newmode", mode, clock, std::to_string(monitor.width), std::to_string(monitor.width + 48),
                std::to_string(monitor.width + 80), std::to_string(hTotal), std::to_string(monitor.height),
                std::to_string(monitor.height + 3), std::to_string(monitor.height + 8), std::to_string(vTotal)});
        if (!Xrandr({"--addmode", monitor.output, mode})) {
            problem = "xrandr cannot give " + monitor.output + " the mode " + mode;
            return;
        }
        // All outputs are collected into one xrandr call so the layout is applied at once, e.g.
        // "--output DUMMY0 --mode 1920x1080_test --pos 0x0".
        layout.insert(layout.end(), {"--output", monitor.output, "--mode", mode, "--pos",
                                     std::to_string(monitor.x) + "x" + std::to_string(monitor.y)});
        if (monitor.primary) layout.push_back("--primary");
    }
    // With no monitors nothing is laid out and the driver's starting layout stays.
    if (!monitors.empty() && !Xrandr(layout)) {
        problem = "xrandr cannot lay out the monitors";
        return;
    }
    // A full query makes the driver report the new outputs as connected, which toolkits that read
    // the cached state at start-up would otherwise miss.
    Xrandr({"--query"});
    // Like a desktop session, state the font resolution: toolkits then scale by exactly 1.
    const std::string resources = folder.Make("resources");
    std::ofstream(resources) << "Xft.dpi: 96\n";
    // Only xrdb's failure is recorded; the --query run above is not checked.
    if (!Run({"xrdb", "-merge", resources})) problem = "xrdb cannot set the resources";
}

XorgDummyServer::~XorgDummyServer() { process.Stop(); }

bool XorgDummyServer::Xrandr(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv);
}

bool XorgDummyServer::Run(const std::vector<std::string>& argv) {
    ChildProcess tool;
    if (!tool.Start(argv, {{"DISPLAY", display}}, folder.Path() + "/tools.out")) return false;
    // A tool still running after 10 seconds counts as failed.
    if (!WaitUntil([&] { return !tool.Running(); }, 10s)) return false;
    // The value from Stop is read as a wait status: success needs a normal exit with code 0.
    const int status = tool.Stop();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace Zento::Testing
