// The client page helper_service/web/ in headless Chromium against the real program: screenshot
// with the windows outlined, a pixel colour and the volume as the page shows them, and a page from
// a web origin that is not allowed refused. The page's own screenshot is kept in the build folder.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <filesystem>

#include "helper_service/tests/KvHelperTesting.h"
#include "test_support/Net.h"
#include "test_support/PulseAudioServer.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace KvHelper::Testing {
namespace {

using Zento::Testing::ChildProcess;

// The script gets the web folder, the helper's user data folder, the page port and the screenshot
// path, then 300, 250 and 35; the point 300,250 lies inside the Lesson window (x 200 to 600, y 150
// to 450), which matches the expected colour #2080c0, and 35 is the volume checked below on the
// page and on the sink.
TEST(BrowserClient, ShowsTheScreenshotColourAndVolumeAndAPageFromAnotherOriginIsRefused) {
    Zento::Testing::TestDesktop desktop;
    ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
    Zento::Testing::PulseAudioServer pulse;
    ASSERT_TRUE(pulse.Start({"load-module module-null-sink sink_name=speaker", "set-default-sink speaker"}))
        << pulse.Error();
    Zento::Testing::TestXClient windows(desktop.Display());
    ASSERT_NE(windows.CreateWindow(Zento::Testing::XWindowSpec("Lesson").At(200, 150).Size(400, 300).Colors({0x2080c0})),
              0u);

    // The port is picked before the helper starts, because the one allowed origin is built from it
    // and the script serves the page on that same port.
    const uint16_t pagePort = Zento::Testing::FreeLoopbackPort();
    KvHelperProcess helper;
    ASSERT_TRUE(helper.StartAndWait({{"ZENTO_KVHELPER_ORIGINS", "http://127.0.0.1:" + std::to_string(pagePort)}}))
        << helper.Output();

    const std::string artifact = KVHELPER_ARTIFACTS "/kvhelper_browser_client.png";
    std::filesystem::create_directories(KVHELPER_ARTIFACTS);
    // A file left by an earlier run is removed, so the final exists check shows that this run
    // wrote the screenshot.
    std::filesystem::remove(artifact);
    Zento::Testing::TempDir out;
    ChildProcess node;
    ASSERT_TRUE(node.Start({"node", KVHELPER_BROWSER_DIR "/browser_test.mjs", KVHELPER_WEB_DIR, helper.UserData(),
                            std::to_string(pagePort), artifact, "300", "250", "35"},
                           {}, out.Path() + "/node.txt"));
    ASSERT_TRUE(Zento::Testing::WaitUntil([&] { return !node.Running(); }, 90s)) << "the browser test hangs";
    const std::string output = Zento::Testing::ReadFile(out.Path() + "/node.txt");
    // The text is parsed from the last '{' onward. That works because the result object nests no
    // other object. With no '{' the whole output is parsed, giving an empty object, so the next
    // assertion fails and prints the output.
    const std::string lastLine = output.substr(output.rfind('{') == std::string::npos ? 0 : output.rfind('{'));
    const QJsonObject shown = QJsonDocument::fromJson(QByteArray::fromStdString(lastLine)).object();
    ASSERT_FALSE(shown.isEmpty()) << output << helper.LogText();

    EXPECT_EQ(shown.value(QStringLiteral("status")).toString(), QStringLiteral("done")) << output;
    EXPECT_EQ(shown.value(QStringLiteral("imageWidth")).toInt(), 1920);
    EXPECT_TRUE(shown.value(QStringLiteral("windows")).toArray().contains(QStringLiteral("Lesson"))) << output;
    EXPECT_EQ(shown.value(QStringLiteral("color")).toString(), QStringLiteral("#2080c0"));
    EXPECT_EQ(shown.value(QStringLiteral("volume")).toString(), QStringLiteral("35"));
    std::string sink;
    EXPECT_TRUE(pulse.Pactl({"get-sink-volume", "speaker"}, &sink));
    // The spaces around 35% keep a level such as 135% from matching, and this reads the real sink
    // rather than what the page shows.
    EXPECT_NE(sink.find(" 35% "), std::string::npos) << sink;
    EXPECT_EQ(shown.value(QStringLiteral("otherOrigin")).toString(), QStringLiteral("refused"));
    EXPECT_EQ(shown.value(QStringLiteral("afterRefusal")).toString(), QStringLiteral("#ffffff"));
    EXPECT_TRUE(std::filesystem::exists(artifact));
}

}  // namespace
}  // namespace KvHelper::Testing
