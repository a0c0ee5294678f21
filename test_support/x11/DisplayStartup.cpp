/*
 * Waits in two stages for an X server started with -displayfd. It first reads the number file
 * until it holds a complete line, then tries xcb connections to ":N" until one succeeds. A server
 * that exits before writing its line, or either stage running out of time, gives an empty string.
 */
#include "test_support/x11/DisplayStartup.h"

#include <xcb/xcb.h>

#include "test_support/TempDir.h"

namespace Zento::Testing {

std::string AwaitDisplay(ChildProcess& server, const std::string& numberFile, std::chrono::seconds numberWait,
                         std::chrono::seconds acceptWait) {
    std::string number;
    WaitUntil(
        [&] {
            const std::string text = ReadFile(numberFile);
            // Without a newline the number may still be half written, so the wait goes on while
            // the server runs and stops early once it has exited.
            if (text.find('\n') == std::string::npos) return !server.Running();
            number = text.substr(0, text.find('\n'));
            return true;
        },
        numberWait);
    // The first wait's result is not used here: number stays empty unless a whole line was read.
    if (number.empty()) return {};
    const std::string display = ":" + number;
    const bool accepting = WaitUntil(
        [&] {
            xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
            const bool ok = xcb_connection_has_error(c) == 0;
            xcb_disconnect(c);
            return ok;
        },
        acceptWait);
    return accepting ? display : std::string();
}

}  // namespace Zento::Testing
