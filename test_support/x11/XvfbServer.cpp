/*
 * Starts Xvfb through sh so that descriptor 3 writes into a number file for -displayfd, then waits
 * through AwaitDisplay. display stays empty when the start or either wait fails, and that is what
 * Ready checks.
 */
#include "test_support/x11/XvfbServer.h"

#include <chrono>

#include "test_support/x11/DisplayStartup.h"

namespace Zento::Testing {

XvfbServer::XvfbServer(int width, int height, const std::vector<std::string>& extraArguments) {
    using namespace std::chrono_literals;
    const std::string numberFile = folder.Make("display");
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Each extra argument is wrapped in single quotes for the shell, so {"-extension", "MIT-SHM"}
    // stays two separate words.
    for (const auto& argument : extraArguments) screen += " '" + argument + "'";
    // -displayfd picks a free display and writes its number once the server is ready.
    if (!process.Start({"sh", "-c",
                        "exec Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp -noreset 3>'" + numberFile + "'"},
                       {}, folder.Make("xvfb.log")))
        return;
    display = AwaitDisplay(process, numberFile, 10s, 10s);
}

XvfbServer::~XvfbServer() { process.Stop(); }

std::string XvfbServer::Log() const { return ReadFile(folder.Path() + "/xvfb.log"); }

}  // namespace Zento::Testing
