/*
 * Tests X11WindowSystem against a test desktop and a helper X client, both with and without a
 * window manager. The X11Desktop fixture requires a ready desktop and a started client before each
 * test. Listed cuts the system's list down to the test's own windows and keeps their order, so the
 * tests can poll with WaitUntil. The tests cover stacking order and raising, reading of properties
 * including Latin-1 titles and the transient default, windows that vanish while lists are read on
 * several threads, monitor reporting, and answers when no display can be reached.
 */
#include "platform/x11/X11WindowSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "test_support/TempDir.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace Zento::Platform {
namespace {

using Testing::ScopedEnv;
using Testing::TestDesktop;
using Testing::TestXClient;
using Testing::XWindowSpec;

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
        ASSERT_TRUE(client.Started());
    }

    void StartWindowManager() { ASSERT_TRUE(desktop.StartWindowManager()); }

    // Ids of ours among the listed windows, bottom first.
    std::vector<uint32_t> Listed(const std::vector<uint32_t>& ours) {
        std::vector<uint32_t> order;
        const auto windows = system.TopLevelWindows();
        // EXPECT rather than ASSERT, because this helper returns a value; a failed read lists
        // nothing.
        EXPECT_TRUE(windows.has_value());
        for (const auto& w : windows.value_or(std::vector<TopLevelWindow>{}))
            if (std::find(ours.begin(), ours.end(), w.id) != ours.end()) order.push_back(w.id);
        return order;
    }

    TestDesktop desktop;
    // Members are built in declaration order, so desktop exists before client asks it for its
    // display.
    TestXClient client{desktop.Display()};
    // Default-constructed, so every query goes through X11Connection::Shared.
    X11WindowSystem system;
};

class StackingOrder : public X11Desktop, public ::testing::WithParamInterface<bool> {};

TEST_P(StackingOrder, ListsWindowsBottomToTopAndFollowsRaising) {
    // The parameter chooses whether the run has a window manager.
    if (GetParam()) StartWindowManager();
    const uint32_t a = client.CreateWindow(XWindowSpec("A"));
    const uint32_t b = client.CreateWindow(XWindowSpec("B").At(50, 0));
    const uint32_t c = client.CreateWindow(XWindowSpec("C").At(100, 0));
    ASSERT_TRUE(a && b && c) << client.LastError();
    // A window manager frames new windows in its own time; the order settles once all three are managed.
    EXPECT_TRUE(Testing::WaitUntil([&] { return Listed({a, b, c}) == std::vector<uint32_t>{a, b, c}; },
                                   std::chrono::seconds(5)))
        << ::testing::PrintToString(Listed({a, b, c}));

    // The client raises A itself; both paths must then list A last.
    ASSERT_TRUE(client.Do("raise", a));
    EXPECT_TRUE(Testing::WaitUntil([&] { return Listed({a, b, c}) == std::vector<uint32_t>{b, c, a}; },
                                   std::chrono::seconds(5)));
    if (GetParam()) {
        // Client windows, not the manager's frames: their parent is the frame.
        const auto windowA = system.Window(a);
        ASSERT_TRUE(windowA);
        // Under a manager the client window sits inside a frame, so its parent is not the root.
        EXPECT_NE(windowA->parent, windowA->root);
        // This holds through WM_STATE, because the parent is not the root.
        EXPECT_TRUE(windowA->topLevel);

        // A manager that went away leaves its root properties behind; the list still comes.
        desktop.StopWindowManager();
        // The stale check property makes LiveWindowManager answer 0, so the list comes from the
        // root's children and still contains all three client ids.
        EXPECT_TRUE(Testing::WaitUntil([&] { return Listed({a, b, c}).size() == 3; }, std::chrono::seconds(5)));
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, StackingOrder, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Openbox" : "NoWindowManager"; });

TEST_F(X11Desktop, ReadsTheWindowPropertiesCallersNeed) {
    StartWindowManager();
    const std::string title = "Deck \xE5\xB9\xBB\xE7\x81\xAF\xE7\x89\x87";  // UTF-8
    const uint32_t main = client.CreateWindow(
        XWindowSpec(title).Class("PPTFrameClass", "powerpnt").At(30, 40).Size(320, 200));
    // The dialog's legacy title is Latin-1, which exercises the WM_NAME fallback and its
    // conversion.
    const uint32_t dialog = client.CreateWindow(XWindowSpec("Caf\xE9").TransientFor(main).Titles("legacy"));
    // With no pid given, processId should stay 0.
    const uint32_t tool = client.CreateWindow(XWindowSpec("Tools").Type("utility").Pid("none"));
    ASSERT_TRUE(main && dialog && tool) << client.LastError();

    const auto w = system.Window(main);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, title);
    EXPECT_EQ(w->className, "PPTFrameClass");
    EXPECT_EQ(w->instanceName, "powerpnt");
    EXPECT_EQ(w->processId, static_cast<uint32_t>(client.Pid()));
    EXPECT_EQ(w->owner, 0u);
    EXPECT_EQ(w->type, WindowType::Normal);
    // In root coordinates: the manager's frame stands at 30,40 and the client inside it.
    EXPECT_GE(w->geometry.x, 30);
    EXPECT_GE(w->geometry.y, 40);
    // The size is that of the client window, not its frame, so it matches exactly.
    EXPECT_EQ(w->geometry.width, 320);
    EXPECT_EQ(w->geometry.height, 200);
    EXPECT_TRUE(w->viewable);
    EXPECT_FALSE(w->iconic);

    const auto d = system.Window(dialog);
    ASSERT_TRUE(d);
    // 0xE9 becomes 0xC3 0xA9, as Latin1ToUtf8 computes.
    EXPECT_EQ(d->title, "Caf\xC3\xA9");  // WM_NAME in Latin-1 comes back as UTF-8
    EXPECT_EQ(d->owner, main);
    EXPECT_EQ(d->type, WindowType::Dialog);  // transient without a declared type

    const auto t = system.Window(tool);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type, WindowType::Utility);
    EXPECT_EQ(t->processId, 0u);

    ASSERT_TRUE(client.Do("iconify", main));
    EXPECT_TRUE(Testing::WaitUntil(
        [&] {
            const auto now = system.Window(main);
            // Iconic and no longer viewable must hold together once the iconify takes effect.
            return now && now->iconic && !now->viewable;
        },
        std::chrono::seconds(5)));
}

TEST_F(X11Desktop, SkipsWindowsThatVanishWhileTheListIsRead) {
    const uint32_t kept = client.CreateWindow(XWindowSpec("kept"));
    const uint32_t gone = client.CreateWindow(XWindowSpec("gone"));
    ASSERT_TRUE(kept && gone);
    ASSERT_TRUE(client.Do("destroy", gone));
    // A manager's stacking list that still names the destroyed window.
    ASSERT_TRUE(client.Send("stacking " + std::to_string(gone) + " " + std::to_string(kept)));

    const auto windows = system.TopLevelWindows();
    ASSERT_TRUE(windows);
    // Collect drops the destroyed window because its core replies fail, so only kept remains.
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_EQ(windows->front().id, kept);
    EXPECT_FALSE(system.Window(gone));

    // Several threads query while windows come and go.
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    // Three threads share one system and therefore one connection.
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!done) {
                // A window destroyed between listing and describing must not make the whole list
                // fail.
                ASSERT_TRUE(system.TopLevelWindows());
                system.Window(kept);
            }
        });
    // A second client creates and destroys windows while the readers run.
    TestXClient churn(desktop.Display());
    for (int i = 0; i < 20; ++i) {
        const uint32_t w = churn.CreateWindow(XWindowSpec("churn"));
        ASSERT_TRUE(w) << churn.LastError();
        // Each new id enters the list just before it is destroyed, so readers see ids that name
        // vanished windows.
        ASSERT_TRUE(client.Send("stacking " + std::to_string(w) + " " + std::to_string(kept)));
        ASSERT_TRUE(churn.Do("destroy", w));
    }
    done = true;
    for (auto& r : readers) r.join();
}

TEST_F(X11Desktop, ReportsTheScreenAsAMonitor) {
    const auto monitors = system.Monitors();
    ASSERT_EQ(monitors.size(), 1u);
    // Whether from RandR or the fallback, a monitor id is never 0.
    EXPECT_NE(monitors[0].id, 0u);
    EXPECT_FALSE(monitors[0].name.empty());
    EXPECT_EQ(monitors[0].geometry.width, 1920);
    EXPECT_EQ(monitors[0].geometry.height, 1080);
}

TEST(X11WithoutDisplay, AnswersEmpty) {
    // nullptr unsets DISPLAY; ":9999" names a display that cannot be connected to.
    for (const char* display : {static_cast<const char*>(nullptr), ":9999"}) {
        ScopedEnv env;
        env.Set("DISPLAY", display ? std::optional<std::string>(display) : std::nullopt);
        X11WindowSystem system;
        // Shared reads DISPLAY again on each call, so the changed variable takes effect at once.
        EXPECT_FALSE(system.Available());
        EXPECT_FALSE(system.TopLevelWindows());
        EXPECT_FALSE(system.Window(1));
        // With no connection, Monitors returns nothing rather than the one-monitor fallback.
        EXPECT_TRUE(system.Monitors().empty());
        std::string error;
        // An empty name makes Open read DISPLAY. It reports an error both when DISPLAY is unset
        // and when the connection fails.
        EXPECT_FALSE(X11Connection::Open({}, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace Zento::Platform
