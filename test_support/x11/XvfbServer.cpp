#include "test_support/x11/XvfbServer.h"

#include <xcb/xcb.h>

#include <chrono>

namespace Zento::Testing {

XvfbServer::XvfbServer(int width, int height, const std::vector<std::string>& extraArguments) {
    using namespace std::chrono_literals;
    const std::string numberFile = folder.Make("display");
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (const auto& argument : extraArguments) screen += " '" + argument + "'";
    // -displayfd picks a free display and writes its number once the server is ready.
    if (!process.Start({"sh", "-c",
                        "exec Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp -noreset 3>'" + numberFile + "'"},
                       {}, folder.Make("xvfb.log")))
        return;
    std::string number;
    const bool written = WaitUntil(
        [&] {
            const std::string text = ReadFile(numberFile);
            if (text.find('\n') == std::string::npos) return !process.Running();
            number = text.substr(0, text.find('\n'));
            return true;
        },
        10s);
    if (!written || number.empty()) return;
    const std::string candidate = ":" + number;
    const bool accepting = WaitUntil(
        [&] {
            xcb_connection_t* c = xcb_connect(candidate.c_str(), nullptr);
            const bool ok = xcb_connection_has_error(c) == 0;
            xcb_disconnect(c);
            return ok;
        },
        10s);
    if (accepting) display = candidate;
}

XvfbServer::~XvfbServer() { process.Stop(); }

std::string XvfbServer::Log() const { return ReadFile(folder.Path() + "/xvfb.log"); }

}  // namespace Zento::Testing
