// ShareDocMonitor: while the user shares a presentation program's window (PowerPoint or WPS on the
// original platform, LibreOffice Impress here), looks periodically for the full-screen slide show
// of the same document and tells its listener when one appears (so that the share can follow it)
// and when it is gone again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/logging/Logger.h"
#include "engine/monitors/WindowInfo.h"
#include "platform/WindowSystem.h"

namespace Zento {

class ShareDocMonitor {
public:
    class Listener {
    public:
        // Both are called on the monitor's thread; they must not call Start or Stop.
        virtual void OnStartPlay(int sourceWindowId, int playWindowId) = 0;
        virtual void OnStopPlay(int sourceWindowId, int playWindowId) = 0;
        virtual ~Listener() = default;
    };

    static constexpr std::chrono::milliseconds kDefaultPeriod{2000};

    // listener is not owned and must outlive the monitor; logger may be empty. The windows are
    // checked every period (rounded down to the 50 ms tick, at least one tick).
    ShareDocMonitor(Listener* listener, std::shared_ptr<Logger> logger,
                    std::chrono::milliseconds period = kDefaultPeriod, Platform::WindowSystem* windows = nullptr);
    ~ShareDocMonitor();
    ShareDocMonitor(const ShareDocMonitor&) = delete;
    ShareDocMonitor& operator=(const ShareDocMonitor&) = delete;

    // Starts watching for the slide show of the document in windowId. True when started or already
    // running; false when the window is not among the shareable windows or does not belong to a
    // presentation program.
    bool Start(int windowId);
    // Always true; raises no OnStopPlay.
    bool Stop();

    // The document's title within a presentation program's window title; names in lower case.
    // Empty when an argument is empty or the program or window kind gives none.
    std::string GetTitle(const std::string& title, const std::string& processName, const std::string& className);

private:
    enum ProcessKind : uint8_t { kNoProgram = 0, kPowerPoint = 1, kWps = 2, kLibreOffice = 3 };
    enum ClassKind : uint8_t {
        kOtherClass = 0,
        kEditorFrame = 1,
        kSlideShow = 2,
        kPresenterView = 3,
        kImpressEditor = 4,
    };

    void Run();
    void Check();
    bool Matches(const WindowInfo& candidate, uint8_t sourceKind) const;

    const std::unordered_map<std::string, uint8_t> processKinds;
    const std::unordered_map<std::string, uint8_t> classKinds;
    Listener* const listener;
    const std::shared_ptr<Logger> logger;
    const std::chrono::milliseconds period;
    const uint16_t ticksPerCheck;
    Platform::WindowSystem& windows;

    // Written by Start while no thread runs; read by the thread.
    WindowInfo sourceWindow;
    std::string docTitle;
    // Written only by the thread.
    WindowInfo playWindow;
    uint64_t tickCounter = 0;  // counts across runs; never reset

    std::atomic<bool> running{false};
    std::atomic<bool> searching{false};
    std::atomic<bool> playing{false};
    std::mutex lock;  // serialises Start and Stop
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::thread thread;
};

}  // namespace Zento
