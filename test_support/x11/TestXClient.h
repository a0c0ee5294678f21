// Drives zento_test_xclient, a separate X client process that makes windows as a test describes
// them. The process (and the child client it may start) ends with the object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zento::Testing {

// A window for the test client to make: XWindowSpec("Deck - PowerPoint").Class("PPTFrameClass").
struct XWindowSpec {
    explicit XWindowSpec(std::string title = {}) : title(std::move(title)) {}

    std::string title;
    std::string className = "ZentoTest";
    std::string instanceName = "zento-test";
    // _NET_WM_WINDOW_TYPE without its prefix, lower case ("dialog", "utility"...); empty: none.
    std::string type;
    // "own" (the client's process id), "none" (no _NET_WM_PID) or a number.
    std::string processId = "own";
    uint32_t transientFor = 0;
    int x = 0;
    int y = 0;
    int width = 200;
    int height = 150;
    // One colour fills the window; four fill its quadrants (top-left, top-right, bottom-left,
    // bottom-right). 0xRRGGBB.
    std::vector<uint32_t> colors{0x808080};
    bool map = true;
    bool overrideRedirect = false;
    // "both", "net" (_NET_WM_NAME only) or "legacy" (WM_NAME only).
    std::string titles = "both";
    // An X border around the window, in pixels and 0xRRGGBB.
    int borderWidth = 0;
    uint32_t borderColor = 0;

    XWindowSpec& Class(std::string name, std::string instance = "zento-test") {
        className = std::move(name);
        instanceName = std::move(instance);
        return *this;
    }
    XWindowSpec& Type(std::string name) { type = std::move(name); return *this; }
    XWindowSpec& Pid(std::string id) { processId = std::move(id); return *this; }
    XWindowSpec& TransientFor(uint32_t owner) { transientFor = owner; return *this; }
    XWindowSpec& At(int left, int top) { x = left; y = top; return *this; }
    XWindowSpec& Size(int w, int h) { width = w; height = h; return *this; }
    XWindowSpec& Colors(std::vector<uint32_t> fill) { colors = std::move(fill); return *this; }
    XWindowSpec& Unmapped() { map = false; return *this; }
    XWindowSpec& OverrideRedirect() { overrideRedirect = true; return *this; }
    XWindowSpec& Titles(std::string which) { titles = std::move(which); return *this; }
    XWindowSpec& Border(int width, uint32_t color) { borderWidth = width; borderColor = color; return *this; }
};

class TestXClient {
public:
    // Starts the client on display; Started() tells whether it answered.
    explicit TestXClient(const std::string& display);
    ~TestXClient();
    TestXClient(const TestXClient&) = delete;
    TestXClient& operator=(const TestXClient&) = delete;

    bool Started() const { return pid > 0; }
    pid_t Pid() const { return pid; }

    // Sends one request line; the text after "ok" (maybe empty), or nullopt when the client
    // answered "error ..." (kept in LastError) or did not answer.
    std::optional<std::string> Send(const std::string& line);
    const std::string& LastError() const { return lastError; }

    // Creates (and by default maps and paints) a window; its id, or 0 on failure. inChild: in the
    // child client started by SpawnChild.
    uint32_t CreateWindow(const XWindowSpec& spec, bool inChild = false);
    // Window requests: "map", "unmap", "iconify", "destroy", "raise". True when done.
    bool Do(const std::string& verb, uint32_t window, bool inChild = false);
    // Renames the client process (what /proc reports as its name).
    bool Rename(const std::string& name);
    // Starts a child client process with the given name; its process id, or 0.
    pid_t SpawnChild(const std::string& name);

    // Percent-encodes a text for a request line.
    static std::string Encode(const std::string& text);

private:
    std::optional<std::string> ReadLine();

    pid_t pid = -1;
    int toClient = -1;
    int fromClient = -1;
    std::string buffered;
    std::string lastError;
};

}  // namespace Zento::Testing
