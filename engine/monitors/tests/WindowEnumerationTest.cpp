/*
 * Tests window enumeration against a real X display. TestDesktop provides the display with a
 * window manager, and TestXClient, a separate process, creates windows with chosen titles,
 * classes, types and states. The main test expects EnumerateWindows to return only ordinary
 * application windows, topmost first. It checks IsCapturableWindow for each kind of window and
 * checks each WindowInfo field against what X11 reports. Other tests cover running with no DISPLAY
 * and the text form of WindowInfo.
 */
#include "engine/monitors/WindowEnumeration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/x11/X11WindowSystem.h"
#include "test_support/TempDir.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace Zento {
namespace {

using Testing::TestDesktop;
using Testing::TestXClient;
using Testing::XWindowSpec;

class DesktopWindows : public ::testing::Test {
protected:
    // Fails the test, with the desktop's stated problem, if no display or client could be started.
    void SetUp() override {
        ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
        ASSERT_TRUE(client.Started());
    }

    TestDesktop desktop{TestDesktop::Manager::Openbox};
    TestXClient client{desktop.Display()};
};

TEST_F(DesktopWindows, OffersOnlyShareableWindowsTopmostFirst) {
    const uint32_t older = client.CreateWindow(XWindowSpec("Older"));
    const uint32_t app = client.CreateWindow(XWindowSpec("Report - Editor").Class("Editor").At(20, 20));
    ASSERT_TRUE(older && app) << client.LastError();

    struct Case {
        const char* what;
        XWindowSpec spec;
        bool iconify;
        bool capturable;
    };
    // Each case records whether it is iconified after creation and what IsCapturableWindow should
    // answer. None of these windows is expected in the enumerated list, even those
    // IsCapturableWindow accepts.
    const Case cases[] = {
        {"own process", XWindowSpec("Mine").Pid(std::to_string(getpid())), false, true},
        {"empty title", XWindowSpec(""), false, true},
        {"iconic", XWindowSpec("Minimised"), true, false},
        {"unmapped", XWindowSpec("Hidden").Unmapped(), false, false},
        {"tool window", XWindowSpec("Palette").Type("utility"), false, false},
        {"toolbar", XWindowSpec("Bar").Type("toolbar"), false, false},
        {"transient dialog", XWindowSpec("Save as").TransientFor(app), false, true},
        {"menu", XWindowSpec("Menu").Type("popup_menu"), false, false},
        {"tooltip", XWindowSpec("Tip").Type("tooltip"), false, false},
        {"notification", XWindowSpec("Mail").Type("notification"), false, false},
        {"dock", XWindowSpec("Panel").Type("dock"), false, false},
        {"desktop", XWindowSpec("Desktop").Type("desktop"), false, false},
        {"excluded class", XWindowSpec("Taskbar").Class("Shell_TrayWnd"), false, true},
        {"override-redirect pop-up", XWindowSpec("Popup").OverrideRedirect(), false, true},
    };
    std::vector<uint32_t> skipped;
    for (const Case& c : cases) {
        // Side by side: a window that is wholly covered is never shown, and the client waits for that.
        const int slot = static_cast<int>(skipped.size());
        // Lays windows out in rows of eight, 220 px apart. Slot 9, for example, lands at x = 220,
        // y = 380.
        const uint32_t id = client.CreateWindow(XWindowSpec(c.spec).At(220 * (slot % 8), 200 + 180 * (slot / 8)));
        ASSERT_TRUE(id) << c.what << ": " << client.LastError();
        if (c.iconify) {
            ASSERT_TRUE(client.Do("iconify", id)) << client.LastError();
        }
        skipped.push_back(id);
    }
    // Transient, but declaring itself an application window.
    const uint32_t appTransient =
        client.CreateWindow(XWindowSpec("Second view").TransientFor(app).Type("normal").At(300, 600));
    ASSERT_TRUE(appTransient) << client.LastError();

    // Starts with one default entry. Exactly three windows are expected afterwards, so
    // EnumerateWindows replaces the contents.
    std::vector<WindowInfo> list(1);
    ASSERT_TRUE(EnumerateWindows(list));
    std::vector<int32_t> ids;
    for (const auto& w : list) ids.push_back(w.windowId);
    // Topmost first: the transient window that declares itself normal was created last and is
    // expected first, then app, then older.
    EXPECT_EQ(ids, (std::vector<int32_t>{static_cast<int32_t>(appTransient), static_cast<int32_t>(app),
                                         static_cast<int32_t>(older)}));

    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(IsCapturableWindow(static_cast<int>(skipped[i])), cases[i].capturable) << cases[i].what;
    EXPECT_TRUE(IsCapturableWindow(static_cast<int>(app)));
    // Expects this id, which the test did not create, to be reported as not capturable.
    EXPECT_FALSE(IsCapturableWindow(0x7fffff));

    const auto& info = *std::find_if(list.begin(), list.end(), [&](const WindowInfo& w) { return w.windowId == int32_t(app); });
    const auto x11 = Platform::X11WindowSystem().Window(app);
    ASSERT_TRUE(x11);
    EXPECT_EQ(info.parentWindowId, static_cast<int32_t>(x11->parent));
    // The window manager reparents app into its frame, so the X parent is that frame and not the
    // root.
    EXPECT_NE(info.parentWindowId, static_cast<int32_t>(x11->root));  // the manager's frame
    EXPECT_EQ(info.deskTopWindowId, static_cast<int32_t>(x11->root));
    EXPECT_EQ(info.ownerWindowId, 0);
    EXPECT_EQ(info.processId, static_cast<uint32_t>(client.Pid()));
    EXPECT_EQ(info.processName, "zento_test_xclient");
    // The client process was started by this test, so its parent is this process.
    EXPECT_EQ(info.parentProcessId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(info.parentProcessName, "engine_monitors_tests");
    EXPECT_EQ(info.currentProcessId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(info.title, "Report - Editor");
    EXPECT_EQ(info.className, "Editor");
    // Only the last path component is compared, since the client binary's folder depends on the
    // build.
    EXPECT_EQ(info.moduleName.substr(info.moduleName.rfind('/')), "/zento_test_xclient");
}

TEST(WindowEnumeration, WithoutDisplayKeepsTheListAndLogsOnce) {
    Testing::TempDir folder;
    Testing::ScopedEnv env;
    // DISPLAY is removed for the scope of env, so no X connection can be opened.
    env.Set("DISPLAY", std::nullopt);
    auto logger = std::make_shared<Logger>();
    logger->SetRootPath(folder.Path());
    ASSERT_TRUE(logger->Open("", ""));

    std::vector<WindowInfo> list(2);
    list[0].title = "kept";
    // Both calls are expected to fail and to leave the list's size and contents as they were.
    EXPECT_FALSE(EnumerateWindows(list, DesktopWindowSystem(), logger));
    EXPECT_FALSE(EnumerateWindows(list, DesktopWindowSystem(), logger));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].title, "kept");
    EXPECT_FALSE(IsCapturableWindow(1));

    const std::string log = Testing::ReadFile(logger->Path());
    const std::string line = "no X display";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // find and rfind agree only when the line occurs exactly once, so two failed calls must log it
    // once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

TEST(WindowInfoText, ListsEveryFieldInOrder) {
    WindowInfo w;
    w.windowId = 4194305;
    w.parentWindowId = 1234;
    w.ownerWindowId = 0;
    w.deskTopWindowId = 1195;
    w.processId = 4000000000u;
    w.parentProcessId = 1;
    w.currentProcessId = 77;
    w.processName = "powerpnt.exe";
    w.parentProcessName = "init";
    w.title = "Deck - PowerPoint";
    w.moduleName = "/opt/office/powerpnt.exe";
    w.className = "PPTFrameClass";
    // Expects each field as "\n\tname:value" in a fixed order: window ids, then title, module and
    // class, then the process fields. processId prints as unsigned, so 4000000000 appears whole.
    EXPECT_EQ(w.ToString(),
              "\n\twindowId:4194305\n\tparentWindowId:1234\n\townerWindowId:0\n\tdeskTopWindowId:1195"
              "\n\ttitle:Deck - PowerPoint\n\tmoduleName:/opt/office/powerpnt.exe\n\tclassName:PPTFrameClass"
              "\n\tprocessId:4000000000\n\tprocessName:powerpnt.exe\n\tparentProcessId:1"
              "\n\tparentProcessName:init\n\tcurrentProcessId:77");
}

}  // namespace
}  // namespace Zento
