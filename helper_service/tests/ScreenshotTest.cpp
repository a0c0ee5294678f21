// Screenshots and screen lists on a desktop with two monitors, the second one primary, and windows
// of known places and colours: primary first, files written, windows clipped and relative, a
// full-screen window left out, pixel colours from the kept images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include "helper_service/tests/KvHelperTesting.h"
#include "test_support/x11/TestXClient.h"
#include "test_support/x11/XorgDummyServer.h"

namespace KvHelper::Testing {
namespace {

using Zento::Testing::DummyMonitor;
using Zento::Testing::ScopedEnv;
using Zento::Testing::TestXClient;
using Zento::Testing::XorgDummyServer;
using Zento::Testing::XWindowSpec;

QJsonObject Point(int screenIndex, double x, double y) {
    return QJsonObject{{QStringLiteral("screenIndex"), screenIndex}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

QJsonObject WindowItem(int x, int y, int width, int height, const QString& title, int level, uint32_t id) {
    return QJsonObject{{QStringLiteral("x"), x},         {QStringLiteral("y"), y},
                       {QStringLiteral("width"), width}, {QStringLiteral("height"), height},
                       {QStringLiteral("title"), title}, {QStringLiteral("level"), level},
                       {QStringLiteral("winId"), static_cast<double>(id)}};
}

// Each test gets a fresh dummy X server with two monitors, windows placed on it, a helper started
// against that display and a WebSocket client connected to the helper.
class TwoMonitors : public ::testing::Test {
protected:
    // Order matters: DISPLAY must name the dummy server before the helper starts, and every window
    // must exist before the helper is launched so that its first look at the desktop finds them.
    void SetUp() override {
        ASSERT_TRUE(server.Ready()) << server.Problem();
        env.Set("DISPLAY", server.Display());
        ASSERT_TRUE(windows.Started());
        // This window covers all of DUMMY0 (1920x1080 at 0,0) in one colour, so any pixel of that
        // screen's image can be checked against 0x123456.
        full = windows.CreateWindow(XWindowSpec("Full screen").At(0, 0).Size(1920, 1080).Colors({0x123456}));
        ASSERT_NE(full, 0u) << windows.LastError();
        // These three windows should appear on no list: one is left out by its title, one has no
        // title and one is never mapped.
        ASSERT_NE(windows.CreateWindow(XWindowSpec("Microsoft Text Input Application").At(100, 100)), 0u);
        ASSERT_NE(windows.CreateWindow(XWindowSpec("").At(300, 300)), 0u);
        ASSERT_NE(windows.CreateWindow(XWindowSpec("Hidden").At(500, 500).Unmapped()), 0u);
        // Spanning runs from desktop x 1800 to 2099. That puts 120 columns (1800..1919) on DUMMY0
        // and 180 columns (1920..2099) on DUMMY1, which are the clipped widths expected below.
        spanning = windows.CreateWindow(XWindowSpec("Spanning").At(1800, 100).Size(300, 200).Colors({0xff8000}));
        ASSERT_NE(spanning, 0u);
        ASSERT_TRUE(windows.Send("sync"));
        ASSERT_TRUE(helper.StartAndWait()) << helper.Output();
        ASSERT_TRUE(client.Connect(helper.Port()));
    }

    // If no reply arrives, "no reply" is returned, so the comparison fails with a readable value
    // instead of dereferencing an empty reply.
    QString Color(const QJsonObject& point) {
        const auto reply = client.Ask(QStringLiteral("screenshot_getColor"), point);
        return reply ? reply->value(QStringLiteral("value")).toString() : QStringLiteral("no reply");
    }

    // DUMMY0 is listed first by the window system; DUMMY1, to its right, is the primary monitor.
    XorgDummyServer server{{DummyMonitor{"DUMMY0", 1920, 1080, 0, 0, false},
                            DummyMonitor{"DUMMY1", 1280, 1024, 1920, 0, true}}};
    ScopedEnv env;
    TestXClient windows{server.Display()};
    KvHelperProcess helper;
    WsTestClient client;
    // These hold the X window ids, which the replies must carry as winId or id.
    uint32_t full = 0;
    uint32_t spanning = 0;
};

TEST_F(TwoMonitors, ScreenshotPutsThePrimaryFirstAndClipsWindowsToEachScreen) {
    const auto reply = client.Ask(QStringLiteral("screenshot_start"), QString());
    ASSERT_TRUE(reply);
    // The reply nests one item per screen under value.data, and each item holds a screenInfo
    // object and an allWindows array.
    const QJsonArray data = reply->value(QStringLiteral("value")).toObject().value(QStringLiteral("data")).toArray();
    ASSERT_EQ(data.size(), 2) << helper.Output() << helper.LogText();
    const QString folder = QString::fromStdString(helper.UserData()) + QStringLiteral("/files/images/screenshot");

    const QJsonObject primary = data.at(0).toObject().value(QStringLiteral("screenInfo")).toObject();
    EXPECT_EQ(primary.value(QStringLiteral("name")).toString(), QStringLiteral("DUMMY1"));
    // The primary screen comes first with index 0, even though the window system lists DUMMY0
    // first.
    EXPECT_EQ(primary.value(QStringLiteral("screenIndex")).toInt(-1), 0);
    EXPECT_EQ(primary.value(QStringLiteral("imgPath")).toString(), folder + QStringLiteral("/screenshot_0.png"));
    // x is the screen's place on the desktop: DUMMY1 sits right of DUMMY0, so x is 1920.
    EXPECT_EQ(primary.value(QStringLiteral("x")).toInt(), 1920);
    EXPECT_EQ(primary.value(QStringLiteral("width")).toInt(), 1280);
    EXPECT_EQ(primary.value(QStringLiteral("height")).toInt(), 1024);
    EXPECT_EQ(primary.value(QStringLiteral("scaleFactor")).toDouble(), 1.0);
    // Only the type of serialNumber is checked, since the dummy monitors' value is not fixed here.
    EXPECT_TRUE(primary.value(QStringLiteral("serialNumber")).isString());
    const QJsonObject second = data.at(1).toObject().value(QStringLiteral("screenInfo")).toObject();
    EXPECT_EQ(second.value(QStringLiteral("name")).toString(), QStringLiteral("DUMMY0"));
    EXPECT_EQ(second.value(QStringLiteral("screenIndex")).toInt(), 1);

    // The full-screen window is on no list; the titled window across both screens is on both, clipped
    // and relative; untitled, hidden and excluded windows are on none.
    EXPECT_EQ(data.at(0).toObject().value(QStringLiteral("allWindows")).toArray(),
              QJsonArray{WindowItem(0, 100, 180, 200, QStringLiteral("Spanning"), 99999, spanning)});
    // On DUMMY0 the window keeps its desktop x of 1800, because that screen starts at 0. Its width
    // is cut at the screen's right edge: 1920 - 1800 = 120. On DUMMY1 the x is made relative, 1920
    // - 1920 = 0, and the width is 2100 - 1920 = 180.
    EXPECT_EQ(data.at(1).toObject().value(QStringLiteral("allWindows")).toArray(),
              QJsonArray{WindowItem(1800, 100, 120, 200, QStringLiteral("Spanning"), 99999, spanning)});

    // The files hold each screen, and only the user may read them.
    const QImage first(folder + QStringLiteral("/screenshot_0.png"));
    // The images are numbered in reply order, so screenshot_1.png is DUMMY0 at 1920x1080.
    const QImage other(folder + QStringLiteral("/screenshot_1.png"));
    EXPECT_EQ(first.size(), QSize(1280, 1024));
    EXPECT_EQ(other.size(), QSize(1920, 1080));
    // Pixel (50,150) of the primary image is desktop point (1970,150), which lies inside Spanning
    // (x 1800..2099, y 100..299).
    EXPECT_EQ(first.pixelColor(50, 150).name(), QStringLiteral("#ff8000"));
    EXPECT_EQ(other.pixelColor(10, 10).name(), QStringLiteral("#123456"));
    struct stat info {};
    ASSERT_EQ(stat(folder.toLocal8Bit().constData(), &info), 0);
    // The mask 0777 drops the file-type bits from st_mode, leaving only the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // x and y are relative to the chosen screen's image. Pixels off an image read black, while an
    // index past the last screen reads white, just as when no screenshot is held.
    const struct {
        QJsonObject point;
        const char* color;
    } colors[] = {
        {Point(0, 50, 150), "#ff8000"},    // the spanning window on the primary screen
        {Point(1, 1850, 150), "#ff8000"},  // the same window on the other one
        {Point(1, 10, 10), "#123456"},     // the full-screen window
        {Point(0, 1280, 0), "#000000"},    // just off the image
        {Point(0, 1e300, -1e300), "#000000"},
        {Point(-1, 0, 0), "#000000"},      // no image under a negative index
        {Point(2, 0, 0), "#ffffff"},       // no such screen
        {QJsonObject{{QStringLiteral("screenIndex"), 1}}, "#123456"},  // missing members read as 0
    };
    // On failure the point is printed as JSON, so the failing case can be told apart.
    for (const auto& c : colors) {
        EXPECT_EQ(Color(c.point), QString::fromLatin1(c.color)) << QJsonDocument(c.point).toJson().toStdString();
    }

    // Stop is sent without waiting because it gets no reply. After it, the kept images are gone,
    // and getColor answers white as for a screen it does not have.
    client.Send(Message(QStringLiteral("screenshot_stop"), QString()));
    EXPECT_EQ(Color(Point(0, 50, 150)), QStringLiteral("#ffffff"));
}

// Screens come first, with ids 1 and 2 and type 1. Windows follow as type 2 with their unclipped
// desktop geometry, and here the full-screen window is listed too.
TEST_F(TwoMonitors, ScreenListMarksThePrimaryInToolkitOrderThenListsWindowsUnclipped) {
    const auto reply = client.Ask(QStringLiteral("screenshot_getScreenWindowInfoList"), QString());
    ASSERT_TRUE(reply);
    const QJsonArray data = reply->value(QStringLiteral("value")).toObject().value(QStringLiteral("data")).toArray();
    ASSERT_EQ(data.size(), 4) << QJsonDocument(data).toJson().toStdString();
    // The screens' toolkit order is not fixed here, so the primary is recognised by its x of 1920.
    // Only the primary carries priScreen, and its value must be true.
    for (int i = 0; i < 2; ++i) {
        const QJsonObject screen = data.at(i).toObject();
        EXPECT_EQ(screen.value(QStringLiteral("id")).toInt(), i + 1);
        EXPECT_EQ(screen.value(QStringLiteral("type")).toInt(), 1);
        const bool isPrimary = screen.value(QStringLiteral("x")).toInt() == 1920;
        EXPECT_EQ(screen.contains(QStringLiteral("priScreen")), isPrimary);
        if (isPrimary) {
            EXPECT_EQ(screen.value(QStringLiteral("priScreen")), QJsonValue(true));
        }
    }
    // The id is cast to double to match how the reply's JSON number is compared.
    const auto window = [](uint32_t id, int x, int y, int width, int height) {
        return QJsonObject{{QStringLiteral("id"), static_cast<double>(id)}, {QStringLiteral("type"), 2},
                           {QStringLiteral("x"), x},       {QStringLiteral("y"), y},
                           {QStringLiteral("width"), width}, {QStringLiteral("height"), height}};
    };
    // Spanning keeps its full 300 width at x 1800 and comes before the full-screen window.
    EXPECT_EQ(data.at(2).toObject(), window(spanning, 1800, 100, 300, 200));
    EXPECT_EQ(data.at(3).toObject(), window(full, 0, 0, 1920, 1080));
    // Listing grabs nothing.
    EXPECT_EQ(Color(Point(0, 0, 0)), QStringLiteral("#ffffff"));
}

}  // namespace
}  // namespace KvHelper::Testing
