/*
 * Watches, on its own thread, for a presentation program's slide-show window that shows the same
 * document as a shared editor window. Start finds the shared window, checks its program against
 * processKinds, extracts the document title with GetTitle and then starts Run. Run wakes every 50
 * ms tick and calls Check once every ticksPerCheck ticks. Check switches between two states. While
 * searching, it scans all windows with Matches and reports OnStartPlay on the first hit. While
 * playing, it reports OnStopPlay once that window can no longer be captured, and searching begins
 * again.
 */
#include "engine/monitors/ShareDocMonitor.h"

#include <algorithm>
#include <cctype>

#include "common/logging/Log.h"
#include "engine/monitors/WindowEnumeration.h"
#include "platform/linux/AlternateSignalStack.h"

namespace Zento {
namespace {

// Run's wait granularity: Stop is noticed within one tick, and the check period is counted in
// ticks.
constexpr std::chrono::milliseconds kTick{50};

// "幻灯片放映" (slide show) in UTF-8: PowerPoint puts it into the slide-show window's title.
constexpr const char* kSlideShowMarker = "\xE5\xB9\xBB\xE7\x81\xAF\xE7\x89\x87\xE6\x94\xBE\xE6\x98\xA0";

// How each presentation program's slide show is told apart from its other windows.
struct SlideShowRule {
    uint8_t program;
    const char* childProcess;  // the show runs in a child process of this name; empty: the same process
    const char* windowClass;   // lower-case class of the show's window; empty: any
    const char* titleMarker;   // what the show's title contains besides the document title; empty: nothing
};


// Process and class names are compared in lower case, because the map keys and the rule strings
// are lower case.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The substring from start with at most length bytes; both may come from unsigned arithmetic on
// positions that were not found (npos), which means "to the end".
std::string Slice(const std::string& text, size_t start, size_t length) {
    // A start past the end returns empty here; substr would throw std::out_of_range.
    if (start > text.size()) return {};
    return text.substr(start, length);
}

}  // namespace

ShareDocMonitor::ShareDocMonitor(Listener* listener, std::shared_ptr<Logger> logger, std::chrono::milliseconds period,
                                 Platform::WindowSystem* windows)
    : processKinds{{"powerpnt.exe", kPowerPoint}, {"wps.exe", kWps}, {"soffice.bin", kLibreOffice}},
      classKinds{{"pptframeclass", kEditorFrame},
                 {"screenclass", kSlideShow},
                 {"podiumparent", kPresenterView},
                 {"libreoffice-impress", kImpressEditor}},
      listener(listener),
      logger(std::move(logger)),
      period(period),
      ticksPerCheck(static_cast<uint16_t>(std::max<int64_t>(1, period / kTick))),
      windows(windows ? *windows : DesktopWindowSystem()) {}

ShareDocMonitor::~ShareDocMonitor() {
    Stop();
    ZLOG(logger, LOG_DEBUG, "~");
}

bool ShareDocMonitor::Start(int windowId) {
    std::lock_guard guard(lock);
    if (running) {
        ZLOG(logger, LOG_WARN, "Share doc Monitor task already start!!!ignore");
        return true;
    }
    std::vector<WindowInfo> list;
    EnumerateWindows(list, windows, logger);
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const WindowInfo& w) { return w.windowId == windowId; });
    if (found == list.end()) {
        ZLOG(logger, LOG_ERROR, "Start share doc monitor task failed!!! in window(%d) is invalid", windowId);
        return false;
    }
    sourceWindow = *found;
    // Names are lowered before the processKinds lookup, so "POWERPNT.EXE" and "powerpnt.exe" both
    // match.
    sourceWindow.processName = Lower(sourceWindow.processName);
    sourceWindow.className = Lower(sourceWindow.className);
    if (!processKinds.count(sourceWindow.processName)) {
        ZLOG(logger, LOG_WARN, "Start share doc monitor task ignored!!! in window-application(%s) is invalid",
             sourceWindow.processName.c_str());
        return false;
    }
    // All state is set before the thread starts, so Run reads the source window and title without
    // further locking.
    running = true;
    searching = true;
    playing = false;
    docTitle = GetTitle(sourceWindow.title, sourceWindow.processName, sourceWindow.className);
    ZLOG(logger, LOG_DEBUG,
         "Start share doc monitor task in windows(%d) period(%dms) title(%s), share windows info(%s)", windowId,
         static_cast<int>(period.count()), docTitle.c_str(), sourceWindow.ToString().c_str());
    thread = std::thread([this] { Run(); });
    return true;
}

bool ShareDocMonitor::Stop() {
    std::lock_guard guard(lock);
    if (running) {
        {
            // running is cleared under wakeMutex so the thread cannot test its predicate, miss the
            // change and then sleep a whole tick past notify_all.
            std::lock_guard wakeGuard(wakeMutex);
            running = false;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
        // Cleared after the join: a check in progress may still have changed them.
        searching = false;
        playing = false;
        ZLOG(logger, LOG_DEBUG, "Stop share doc monitor task");
    }
    return true;
}

std::string ShareDocMonitor::GetTitle(const std::string& title, const std::string& processName,
                                      const std::string& className) {
    if (title.empty() || processName.empty() || className.empty()) {
        ZLOG(logger, LOG_WARN, "Get doc title failed!!! param invalid title(%s) pName(%s) className(%s)",
             title.c_str(), processName.c_str(), className.c_str());
        return {};
    }
    const auto program = processKinds.find(processName);
    if (program == processKinds.end()) return {};
    // Positions not found are npos; the unsigned arithmetic below then yields "to the end".
    if (program->second == kPowerPoint) {
        const auto kind = classKinds.find(className);
        switch (kind == classKinds.end() ? uint8_t{kOtherClass} : kind->second) {
            case kEditorFrame: {
                // Example: "Deck.pptx - PowerPoint" has no '[', so the separator is '-' at 10 and
                // the slice is 9 bytes, "Deck.pptx"; the extra -1 drops the space before the
                // separator.
                const char* separator = Contains(title, "[") ? "[" : "-";
                return Slice(title, 0, title.find(separator) - 1);
            }
            case kSlideShow: {
                const size_t open = title.find('[');
                // Takes the text between the first '[' and the first ']', without the brackets.
                return Slice(title, open + 1, title.find(']') - open - 1);
            }
            case kPresenterView: return Slice(title, 0, title.find('-') - 1);
            default: return {};
        }
    }
    if (program->second == kLibreOffice) {
        // "Deck.odp - LibreOffice Impress": the file name before the last " - ", without its extension.
        const auto kind = classKinds.find(className);
        if (kind == classKinds.end() || kind->second != kImpressEditor) return {};
        // Example: "Deck.odp - LibreOffice Impress" gives "Deck.odp" and then "Deck"; with no " -
        // ", rfind gives npos and the whole title is kept. dot > 0 keeps a name that only begins
        // with a dot whole.
        std::string document = title.substr(0, title.rfind(" - "));
        if (const size_t dot = document.rfind('.'); dot != std::string::npos && dot > 0) document.resize(dot);
        return document;
    }
    // Other programs: the text after a ']', if there is one. Example: "Deck - WPS" starts at 0 and
    // has '-' at 5, so the slice is 4 bytes, "Deck".
    const size_t start = Contains(title, "]") ? title.find(']') + 1 : 0;
    return Slice(title, start, title.find('-') - start - 1);
}

void ShareDocMonitor::Run() {
    Platform::EnsureAlternateSignalStack();
    while (running) {
        {
            std::unique_lock wait(wakeMutex);
            // The wait ends early only when Stop clears running.
            wake.wait_for(wait, kTick, [this] { return !running; });
        }
        if (!running) break;
        // tickCounter is not reset, so after a restart the first check can come sooner than a full
        // period.
        if (++tickCounter % ticksPerCheck != 0) continue;
        Check();
    }
    ZLOG(logger, LOG_INFO, "Share doc monitor task stoped!!!!");
}

bool ShareDocMonitor::Matches(const WindowInfo& candidate, uint8_t sourceKind) const {
    static constexpr SlideShowRule kRules[] = {
        {kPowerPoint, "", "screenclass", kSlideShowMarker},
        {kWps, "wpp.exe", "", ""},
        // LibreOffice Impress: "Presenting: Deck", a full-screen window of the editor's soffice.bin.
        {kLibreOffice, "", "", "Presenting: "},
    };
    for (const SlideShowRule& rule : kRules) {
        // Only the first rule for the source's program decides; a program with no rule never
        // matches.
        if (rule.program != sourceKind) continue;
        // With a child-process name, the candidate must be that child of the source's process;
        // otherwise it must be in the source's own process.
        const bool process = *rule.childProcess ? candidate.parentProcessId == sourceWindow.processId &&
                                                      candidate.processName == rule.childProcess
                                                : candidate.processId == sourceWindow.processId;
        // The source window itself is excluded, and the title must contain both the rule's marker
        // and the document title.
        return process && candidate.windowId != sourceWindow.windowId &&
               (!*rule.windowClass || candidate.className == rule.windowClass) &&
               Contains(candidate.title, rule.titleMarker) && Contains(candidate.title, docTitle);
    }
    return false;
}

void ShareDocMonitor::Check() {
    if (searching) {
        std::vector<WindowInfo> list;
        EnumerateWindows(list, windows, logger);
        // at cannot throw here, since Start runs the thread only after finding the process name in
        // processKinds.
        const uint8_t sourceKind = processKinds.at(sourceWindow.processName);
        for (WindowInfo& candidate : list) {
            // Lowered so the names compare with the lower-case rule strings in Matches.
            candidate.processName = Lower(candidate.processName);
            candidate.className = Lower(candidate.className);
            if (!Matches(candidate, sourceKind)) continue;
            searching = false;
            playing = true;
            // playWindow is kept so each later check tests the same window's capturability and
            // names it in OnStopPlay.
            playWindow = candidate;
            if (listener) listener->OnStartPlay(sourceWindow.windowId, playWindow.windowId);
            break;
        }
    }
    // This runs right after a hit too, so a slide show that is already gone gives OnStartPlay and
    // OnStopPlay in the same check.
    if (playing && !IsCapturableWindow(playWindow.windowId, windows)) {
        if (listener) listener->OnStopPlay(sourceWindow.windowId, playWindow.windowId);
        searching = true;
        playing = false;
    }
}

}  // namespace Zento
