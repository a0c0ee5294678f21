// A private X desktop for one test: a virtual X server, DISPLAY pointing at it for the life of the
// object, and the openbox window manager when asked for. Everything stops in reverse order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test_support/TempDir.h"
#include "test_support/x11/OpenboxWm.h"
#include "test_support/x11/XvfbServer.h"

namespace Zento::Testing {

class TestDesktop {
public:
    enum class Manager { None, Openbox };

    explicit TestDesktop(Manager manager = Manager::None, int width = 1920, int height = 1080,
                         const std::vector<std::string>& serverArguments = {});
    ~TestDesktop();

    // False when the server or the window manager did not come up; Problem() then says why.
    bool Ready() const;
    std::string Problem() const;
    const std::string& Display() const { return server.Display(); }
    pid_t ServerPid() const { return server.Pid(); }
    // Starts openbox later, or ends it early (its root properties stay behind).
    bool StartWindowManager();
    void StopWindowManager();

private:
    XvfbServer server;
    ScopedEnv env;
    std::unique_ptr<OpenboxWm> wm;
    bool wmWanted = false;
};

}  // namespace Zento::Testing
