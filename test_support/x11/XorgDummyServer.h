// An X server with several monitors for one test: Xorg with the dummy video driver on a display it
// picks itself, its monitors laid out with xrandr as the test asks. (Xvfb's screens are separate X
// screens, which toolkits do not treat as one desktop with several monitors.) Stopped with the
// object. Needs the rights to run Xorg (root on these machines).
#pragma once

#include <string>
#include <vector>

#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {

struct DummyMonitor {
    std::string output;  // DUMMY0, DUMMY1, …
    int width = 1920;
    int height = 1080;
    int x = 0;
    int y = 0;
    bool primary = false;
};

class XorgDummyServer {
public:
    explicit XorgDummyServer(const std::vector<DummyMonitor>& monitors);
    ~XorgDummyServer();
    XorgDummyServer(const XorgDummyServer&) = delete;
    XorgDummyServer& operator=(const XorgDummyServer&) = delete;

    // False when the server did not come up or the monitors could not be set; Problem() says why.
    bool Ready() const { return problem.empty(); }
    const std::string& Problem() const { return problem; }
    // ":<n>", for DISPLAY.
    const std::string& Display() const { return display; }

private:
    bool Xrandr(const std::vector<std::string>& arguments);
    // Runs an X tool on this display; true when it exits with 0.
    bool Run(const std::vector<std::string>& argv);

    TempDir folder;
    ChildProcess process;
    std::string display;
    std::string problem;
};

}  // namespace Zento::Testing
