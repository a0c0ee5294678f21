/*
 * Builds the desktop in order: the Xvfb server first, then DISPLAY set through env, then openbox
 * when asked for. wmWanted records that a window manager is expected, so Ready and Problem report
 * a missing or failed openbox even when StartWindowManager could not create it because the server
 * was down.
 */
#include "test_support/x11/TestDesktop.h"

namespace Zento::Testing {

TestDesktop::TestDesktop(Manager manager, int width, int height, const std::vector<std::string>& serverArguments)
    : server(width, height, serverArguments) {
    if (!server.Ready()) return;
    env.Set("DISPLAY", server.Display());
    if (manager == Manager::Openbox) StartWindowManager();
}

TestDesktop::~TestDesktop() { StopWindowManager(); }

bool TestDesktop::Ready() const { return server.Ready() && (!wmWanted || (wm && wm->Ready())); }

std::string TestDesktop::Problem() const {
    if (!server.Ready()) return "Xvfb did not start: " + server.Log();
    if (wmWanted && !(wm && wm->Ready())) return "openbox did not start";
    return {};
}

bool TestDesktop::StartWindowManager() {
    wmWanted = true;
    if (!server.Ready()) return false;
    wm = std::make_unique<OpenboxWm>(server.Display());
    return wm->Ready();
}

void TestDesktop::StopWindowManager() {
    // Clearing wmWanted keeps Ready true after the window manager is ended on purpose.
    wmWanted = false;
    wm.reset();
}

}  // namespace Zento::Testing
