#include "engine/monitors/ShareDocMonitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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

class Recorder : public ShareDocMonitor::Listener {
public:
    void OnStartPlay(int source, int play) override { Add("start " + std::to_string(source) + " " + std::to_string(play)); }
    void OnStopPlay(int source, int play) override { Add("stop " + std::to_string(source) + " " + std::to_string(play)); }

    std::vector<std::string> Events() {
        std::lock_guard guard(mutex);
        return events;
    }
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

std::string Event(const char* kind, uint32_t source, uint32_t play) {
    return std::string(kind) + " " + std::to_string(source) + " " + std::to_string(play);
}

class LoggedMonitor {
protected:
    LoggedMonitor() {
        logger->SetRootPath(folder.Path());
        logger->Open("", "");
    }
    std::string Log() const { return Testing::ReadFile(logger->Path()); }

    Testing::TempDir folder;
    std::shared_ptr<Logger> logger = std::make_shared<Logger>();
    Recorder recorder;
};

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
    };
    ShareDocMonitor monitor(nullptr, nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(monitor.GetTitle(c.title, c.process, c.windowClass), c.expected) << c.title << " / " << c.windowClass;
}

class ShareDocTitleLog : public LoggedMonitor, public ::testing::Test {};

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
    void SetUp() override {
        ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
        ASSERT_TRUE(client.Started());
    }

    TestDesktop desktop{TestDesktop::Manager::Openbox};
    TestXClient client{desktop.Display()};
    ShareDocMonitor monitor{&recorder, logger, 100ms};
};

TEST_F(ShareDocMonitorTest, FollowsPowerPointSlideShowUntilStopped) {
    ASSERT_TRUE(client.Rename("powerpnt.exe"));
    const uint32_t editor = client.CreateWindow(XWindowSpec("Deck - PowerPoint").Class("PPTFrameClass"));
    // A slide show of another document of the same program.
    const uint32_t other = client.CreateWindow(XWindowSpec("PowerPoint " + kSlideShow + " - [Other]").Class("screenClass"));
    ASSERT_TRUE(editor && other) << client.LastError();

    ASSERT_TRUE(monitor.Start(static_cast<int>(editor)));
    EXPECT_TRUE(monitor.Start(static_cast<int>(other)));  // already running: nothing changes
    const uint32_t show = client.CreateWindow(
        XWindowSpec("PowerPoint " + kSlideShow + " - [Deck]").Class("screenClass").Size(640, 480));
    ASSERT_TRUE(show) << client.LastError();
    ASSERT_TRUE(recorder.WaitForCount(1));

    ASSERT_TRUE(client.Do("iconify", show));
    ASSERT_TRUE(recorder.WaitForCount(2));
    ASSERT_TRUE(client.Do("map", show));  // restored: found again
    ASSERT_TRUE(recorder.WaitForCount(3));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{Event("start", editor, show), Event("stop", editor, show),
                                                           Event("start", editor, show)}));

    EXPECT_TRUE(monitor.Stop());
    ASSERT_TRUE(client.Do("destroy", show));
    EXPECT_TRUE(monitor.Stop());
    EXPECT_EQ(recorder.Events().size(), 3u);  // stopping while playing reports nothing

    const std::string log = Log();
    EXPECT_NE(log.find("Share doc Monitor task already start!!!ignore"), std::string::npos);
    EXPECT_NE(log.find("Start share doc monitor task in windows(" + std::to_string(editor) +
                       ") period(100ms) title(Deck), share windows info(\n\twindowId:" + std::to_string(editor)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[INFO]Share doc monitor task stoped!!!!"), std::string::npos);
    EXPECT_NE(log.find("[DEBUG]Stop share doc monitor task"), std::string::npos);
}

TEST_F(ShareDocMonitorTest, FindsWpsSlideShowInTheChildProcess) {
    ASSERT_TRUE(client.Rename("wps.exe"));
    const uint32_t document = client.CreateWindow(XWindowSpec("Deck - WPS").Class("wps"));
    ASSERT_TRUE(document) << client.LastError();
    // A wpp.exe that is not a child of this wps.exe.
    TestXClient stranger(desktop.Display());
    ASSERT_TRUE(stranger.Rename("wpp.exe"));
    ASSERT_TRUE(stranger.CreateWindow(XWindowSpec("Deck - WPS Presentation").Class("wpp")));

    ASSERT_TRUE(monitor.Start(static_cast<int>(document)));
    ASSERT_TRUE(client.SpawnChild("wpp.exe")) << client.LastError();
    const uint32_t show = client.CreateWindow(XWindowSpec("Deck - WPS Presentation").Class("wpp"), true);
    ASSERT_TRUE(show) << client.LastError();
    ASSERT_TRUE(recorder.WaitForCount(1));
    EXPECT_EQ(recorder.Events(), std::vector<std::string>{Event("start", document, show)});
}

TEST_F(ShareDocMonitorTest, RefusesWindowsOfOtherProgramsAndUnknownWindows) {
    const uint32_t notes = client.CreateWindow(XWindowSpec("Deck - Notes"));
    ASSERT_TRUE(notes) << client.LastError();
    EXPECT_FALSE(monitor.Start(static_cast<int>(notes)));
    EXPECT_FALSE(monitor.Start(0x7ffffe));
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

}  // namespace
}  // namespace Zento
