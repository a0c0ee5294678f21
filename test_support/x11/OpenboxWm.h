// The openbox window manager on a test display, for tests that need the EWMH properties
// (stacking list, iconic state). Stopped with the object, or earlier by Stop.
#pragma once

#include <string>

#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {

class OpenboxWm {
public:
    // Starts openbox on display and waits until it manages the screen.
    explicit OpenboxWm(const std::string& display);
    ~OpenboxWm();
    OpenboxWm(const OpenboxWm&) = delete;
    OpenboxWm& operator=(const OpenboxWm&) = delete;

    bool Ready() const { return ready; }
    // Ends the window manager; windows go back to the root.
    void Stop();

private:
    TempDir folder;
    ChildProcess process;
    bool ready = false;
};

}  // namespace Zento::Testing
