/*
 * Checks how the shared-document monitor takes a document title out of a window title for each
 * presentation program, and how it follows that document's slide-show window on a real X desktop.
 * Start is given a document's editor window. The monitor then polls the window list every 100ms
 * and calls OnStartPlay or OnStopPlay with the editor and show window ids as the show window
 * appears and goes. A TestXClient renamed to a program's process name creates the windows,
 * Recorder collects the reports, and the logger writes into a temporary folder so tests can search
 * its text. The last test drives the installed soffice.bin with key presses.
 */
#include "engine/monitors/ShareDocMonitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "engine/monitors/WindowEnumeration.h"
#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace Zento {
namespace {

using namespace std::chrono_literals;
using Testing::TestDesktop;
using Testing::TestXClient;
using Testing::XWindowSpec;

// "幻灯片放映" (slide show) in UTF-8.
const std::string kSlideShow = "\xE5\xB9\xBB\xE7\x81\xAF\xE7\x89\x87\xE6\x94\xBE\xE6\x98\xA0";

// Stores each report as one line and wakes waiters; reports come from the monitor's thread.
class Recorder : public ShareDocMonitor::Listener {
public:
    void OnStartPlay(int source, int play) override { Add("start " + std::to_string(source) + " " + std::to_string(play)); }
    void OnStopPlay(int source, int play) override { Add("stop " + std::to_string(source) + " " + std::to_string(play)); }

    std::vector<std::string> Events() {
        std::lock_guard guard(mutex);
        return events;
    }
    // Waits up to 10s for at least count reports and returns false on timeout, so tests fail
    // instead of hanging.
    bool WaitForCount(size_t count) {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, 10s, [&] { return events.size() >= count; });
    }

private:
    void Add(const std::string& event) {
        std::lock_guard guard(mutex);
        events.push_back(event);
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

// Builds the line Recorder would store for a report with these ids.
std::string Event(const char* kind, uint32_t source, uint32_t play) {
    return std::string(kind) + " " + std::to_string(source) + " " + std::to_string(play);
}

class LoggedMonitor {
protected:
    // Points the logger at the temporary folder before opening it, so Log reads only this test's
    // output.
    LoggedMonitor() {
        logger->SetRootPath(folder.Path());
        logger->Open("", "");
    }
    std::string Log() const { return Testing::ReadFile(logger->Path()); }

    Testing::TempDir folder;
    std::shared_ptr<Logger> logger = std::make_shared<Logger>();
    Recorder recorder;
};

// Each program's title pattern applies. Usually the result is the text before the last ' - '
// separator, without any bracketed suffix or file extension. A slide-show window gives the text
// inside its brackets. Windows or programs that hold no presentation give an empty result.
TEST(ShareDocTitle, FollowsEachProgramsTitlePattern) {
    struct Case {
        const char* title;
        const char* process;
        const char* windowClass;
        const char* expected;
    };
    const std::string show = "PowerPoint " + kSlideShow + " - [Deck]";
    const Case cases[] = {
        {"Deck - PowerPoint", "powerpnt.exe", "pptframeclass", "Deck"},
        {"Deck [Compatibility Mode] - PowerPoint", "powerpnt.exe", "pptframeclass", "Deck"},
        {"Deck", "powerpnt.exe", "pptframeclass", "Deck"},                // no separator: whole title
        {"- Deck", "powerpnt.exe", "pptframeclass", "- Deck"},            // leading separator: whole title
        {show.c_str(), "powerpnt.exe", "screenclass", "Deck"},            // between the brackets
        {"Deck - Presenter View", "powerpnt.exe", "podiumparent", "Deck"},
        {"Deck - PowerPoint", "powerpnt.exe", "mdiclient", ""},           // other PowerPoint windows
        {"Deck - WPS", "wps.exe", "anything", "Deck"},
        {"[1]Deck - WPS", "wps.exe", "anything", "Deck"},                 // after the first ']'
        {"Deck", "wps.exe", "anything", "Deck"},
        {"Deck - Notes", "notepad.exe", "edit", ""},                      // not a presentation program
        {"Deck.odp - LibreOffice Impress", "soffice.bin", "libreoffice-impress", "Deck"},
        {"Q3 - plans.v2.pptx - LibreOffice Impress", "soffice.bin", "libreoffice-impress", "Q3 - plans.v2"},
        {"Deck.odt - LibreOffice Writer", "soffice.bin", "libreoffice-writer", ""},  // not Impress
    };
    // Title parsing works with neither a listener nor a logger.
    ShareDocMonitor monitor(nullptr, nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(monitor.GetTitle(c.title, c.process, c.windowClass), c.expected) << c.title << " / " << c.windowClass;
}

class ShareDocTitleLog : public LoggedMonitor, public ::testing::Test {};

// Any empty argument gives an empty title, and the log shows the three arguments as given.
TEST_F(ShareDocTitleLog, RefusesEmptyArguments) {
    ShareDocMonitor monitor(nullptr, logger);
    EXPECT_EQ(monitor.GetTitle("", "powerpnt.exe", "pptframeclass"), "");
    EXPECT_EQ(monitor.GetTitle("Deck - WPS", "", "x"), "");
    EXPECT_EQ(monitor.GetTitle("Deck - WPS", "wps.exe", ""), "");
    EXPECT_NE(Log().find("Get doc title failed!!! param invalid title() pName(powerpnt.exe) className(pptframeclass)"),
              std::string::npos)
        << Log();
}

class ShareDocMonitorTest : public LoggedMonitor, public ::testing::Test {
protected:
    // Every test needs the X desktop with its window manager and a connected client.
    void SetUp() override {
        ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
        ASSERT_TRUE(client.Started());
    }

    // The window manager lists a new window a moment after it is mapped; Start looks it up there.
    static bool Listed(uint32_t window) {
        // Polls the window enumeration for up to 5s until it lists the window id.
        return Testing::WaitUntil([&] {
            std::vector<WindowInfo> list;
            EnumerateWindows(list);
            return std::any_of(list.begin(), list.end(), [&](const WindowInfo& w) { return uint32_t(w.windowId) == window; });
        }, 5s);
    }

    TestDesktop desktop{TestDesktop::Manager::Openbox};
    TestXClient client{desktop.Display()};
    // Built after the recorder and logger it points to, which live in the base class; 100ms is the
    // polling period shown in the start log line.
    ShareDocMonitor monitor{&recorder, logger, 100ms};
};

TEST_F(ShareDocMonitorTest, FollowsPowerPointSlideShowUntilStopped) {
    ASSERT_TRUE(client.Rename("powerpnt.exe"));
    // The class names here are in mixed case, and the start log still shows the title Deck.
    const uint32_t editor = client.CreateWindow(XWindowSpec("Deck - PowerPoint").Class("PPTFrameClass"));
    // A slide show of another document of the same program.
    const uint32_t other = client.CreateWindow(XWindowSpec("PowerPoint " + kSlideShow + " - [Other]").Class("screenClass"));
    ASSERT_TRUE(editor && other) << client.LastError();

    ASSERT_TRUE(Listed(editor));
    ASSERT_TRUE(monitor.Start(static_cast<int>(editor)));
    EXPECT_TRUE(monitor.Start(static_cast<int>(other)));  // already running: nothing changes
    // The show window's bracketed title names the followed document, so its appearance gives the
    // first report, with the editor and show ids.
    const uint32_t show = client.CreateWindow(
        XWindowSpec("PowerPoint " + kSlideShow + " - [Deck]").Class("screenClass").Size(640, 480));
    ASSERT_TRUE(show) << client.LastError();
    ASSERT_TRUE(recorder.WaitForCount(1));

    // Iconifying hides the show and gives a stop report; mapping it again gives a second start
    // report for the same pair.
    ASSERT_TRUE(client.Do("iconify", show));
    ASSERT_TRUE(recorder.WaitForCount(2));
    ASSERT_TRUE(client.Do("map", show));  // restored: found again
    ASSERT_TRUE(recorder.WaitForCount(3));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{Event("start", editor, show), Event("stop", editor, show),
                                                           Event("start", editor, show)}));

    // Stop returns true both times, and stopping while the show plays sends no stop report, so the
    // count stays at three.
    EXPECT_TRUE(monitor.Stop());
    ASSERT_TRUE(client.Do("destroy", show));
    EXPECT_TRUE(monitor.Stop());
    EXPECT_EQ(recorder.Events().size(), 3u);  // stopping while playing reports nothing

    const std::string log = Log();
    EXPECT_NE(log.find("Share doc Monitor task already start!!!ignore"), std::string::npos);
    // The start line names the editor window, the period, the parsed title and the window info of
    // the shared window.
    EXPECT_NE(log.find("Start share doc monitor task in windows(" + std::to_string(editor) +
                       ") period(100ms) title(Deck), share windows info(\n\twindowId:" + std::to_string(editor)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[INFO]Share doc monitor task stoped!!!!"), std::string::npos);
    EXPECT_NE(log.find("[DEBUG]Stop share doc monitor task"), std::string::npos);
}

// The show window here belongs to a wpp.exe child spawned by the wps.exe client; a window with the
// same title from an unrelated wpp.exe exists but is never reported.
TEST_F(ShareDocMonitorTest, FindsWpsSlideShowInTheChildProcess) {
    ASSERT_TRUE(client.Rename("wps.exe"));
    const uint32_t document = client.CreateWindow(XWindowSpec("Deck - WPS").Class("wps"));
    ASSERT_TRUE(document) << client.LastError();
    // A wpp.exe that is not a child of this wps.exe.
    TestXClient stranger(desktop.Display());
    ASSERT_TRUE(stranger.Rename("wpp.exe"));
    ASSERT_TRUE(stranger.CreateWindow(XWindowSpec("Deck - WPS Presentation").Class("wpp")));

    ASSERT_TRUE(Listed(document));
    ASSERT_TRUE(monitor.Start(static_cast<int>(document)));
    ASSERT_TRUE(client.SpawnChild("wpp.exe")) << client.LastError();
    const uint32_t show = client.CreateWindow(XWindowSpec("Deck - WPS Presentation").Class("wpp"), true);
    ASSERT_TRUE(show) << client.LastError();
    ASSERT_TRUE(recorder.WaitForCount(1));
    // The single expected report shows that only the child's window was matched.
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{Event("start", document, show)});
}

// A window whose process is not a presentation program is refused with a warning naming the
// process; an id missing from the window list is refused with an error showing it in decimal,
// 0x7ffffe being 8388606.
TEST_F(ShareDocMonitorTest, RefusesWindowsOfOtherProgramsAndUnknownWindows) {
    const uint32_t notes = client.CreateWindow(XWindowSpec("Deck - Notes"));
    ASSERT_TRUE(notes) << client.LastError();
    ASSERT_TRUE(Listed(notes));
    EXPECT_FALSE(monitor.Start(static_cast<int>(notes)));
    EXPECT_FALSE(monitor.Start(0x7ffffe));
    // Stop succeeds even though nothing started, and it logs no stop line because no thread
    // exists.
    EXPECT_TRUE(monitor.Stop());

    const std::string log = Log();
    EXPECT_NE(log.find("[WARN]Start share doc monitor task ignored!!! in window-application(zento_test_xclient) is invalid"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[ERROR]Start share doc monitor task failed!!! in window(8388606) is invalid"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Stop share doc monitor task"), std::string::npos);  // no thread was started
}

// A one-slide presentation LibreOffice opens without a conversion.
constexpr const char* kDeck = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation><draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm"
  svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Deck</text:p></draw:text-box></draw:frame>
 </draw:page></office:presentation></office:body></office:document>
)";

// The real LibreOffice Impress: a slide show started with F5 and ended with Escape, as a presenter
// would.
TEST_F(ShareDocMonitorTest, FollowsALibreOfficeImpressSlideShow) {
    // The installed office program; the test is skipped where it is absent.
    const char* office = "/usr/lib/libreoffice/program/soffice.bin";
    if (access(office, X_OK) != 0) GTEST_SKIP() << "LibreOffice Impress is not installed";
    const std::string deck = folder.Make("Deck.fodp");
    std::ofstream(deck) << kDeck;
    // Returns the id of the first listed window whose title matches exactly, or 0 if none does.
    const auto findWindow = [](const std::string& title) {
        std::vector<WindowInfo> list;
        EnumerateWindows(list);
        for (const auto& w : list) {
            if (w.title == title) return static_cast<uint32_t>(w.windowId);
        }
        return 0u;
    };
    // Activates the window and sends one key through a child process, waiting up to 10s for that
    // process to exit.
    const auto press = [&](uint32_t window, const char* key) {
        Testing::ChildProcess xdotool;
        ASSERT_TRUE(xdotool.Start({"xdotool", "windowactivate", "--sync", std::to_string(window), "key", key}));
        ASSERT_TRUE(Testing::WaitUntil([&] { return !xdotool.Running(); }, 10s));
    };
    // A fresh profile makes the first start set it up and ask for a restart (exit code 81).
    Testing::ChildProcess impress;
    uint32_t editor = 0;
    // At most two launches. Stop ends any earlier one, and each launch waits up to 60s, polling
    // every 100ms, for the editor window or for the program to exit. The profile and HOME both
    // live in the temporary folder.
    for (int start = 0; start < 2 && !editor; ++start) {
        impress.Stop();
        ASSERT_TRUE(impress.Start({office, "--norestore", "--nologo", "--nofirststartwizard",
                                   "-env:UserInstallation=file://" + folder.Path() + "/profile", "--impress", deck},
                                  {{"HOME", folder.Path()}}, folder.Path() + "/office.log"));
        Testing::WaitUntil([&] { return (editor = findWindow("Deck.fodp - LibreOffice Impress")) || !impress.Running(); },
                           60s, 100ms);
    }
    ASSERT_NE(editor, 0u) << Testing::ReadFile(folder.Path() + "/office.log");

    // The editor title 'Deck.fodp - LibreOffice Impress' parses to Deck, which the start line
    // shows.
    ASSERT_TRUE(monitor.Start(static_cast<int>(editor)));
    EXPECT_NE(Log().find("period(100ms) title(Deck)"), std::string::npos) << Log();
    // F5 opens the show window, titled 'Presenting: Deck', which gives the start report; Escape in
    // that window ends the show and gives the stop report.
    press(editor, "F5");
    ASSERT_TRUE(recorder.WaitForCount(1));
    const uint32_t show = findWindow("Presenting: Deck");
    ASSERT_NE(show, 0u);
    press(show, "Escape");
    ASSERT_TRUE(recorder.WaitForCount(2));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{Event("start", editor, show), Event("stop", editor, show)}));
    EXPECT_TRUE(monitor.Stop());
}

}  // namespace
}  // namespace Zento
