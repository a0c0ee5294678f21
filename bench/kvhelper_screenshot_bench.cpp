// kvhelper_screenshot_bench: how long the shell waits for "screenshot_start" on one 1920×1080
// screen (grab, PNG file, reply over the WebSocket), next to ImageMagick's `import -window root`
// writing a PNG of the same screen, in alternating rounds on one private Xvfb. Medians are printed
// with their ratio; nothing is asserted.
#include <sys/wait.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "helper_service/tests/KvHelperTesting.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using KvHelper::Testing::KvHelperProcess;
using KvHelper::Testing::WsTestClient;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    Zento::Testing::TestDesktop desktop(Zento::Testing::TestDesktop::Manager::None, 1920, 1080);
    if (!desktop.Ready()) {
        std::fprintf(stderr, "no X server: %s\n", desktop.Problem().c_str());
        return 1;
    }
    // Something on screen besides the background, as a user's desktop would have.
    Zento::Testing::TestXClient windows(desktop.Display());
    windows.CreateWindow(Zento::Testing::XWindowSpec("Lesson").At(100, 100).Size(1200, 800).Colors(
        {0x3060c0, 0xe0e0e0, 0x208040, 0xc03030}));
    KvHelperProcess helper;
    WsTestClient client;
    if (!helper.StartAndWait() || !client.Connect(helper.Port())) {
        std::fprintf(stderr, "kvHelper did not start: %s\n", helper.Output().c_str());
        return 1;
    }
    Zento::Testing::TempDir folder;
    const std::string png = folder.Path() + "/import.png";

    std::vector<double> helperTimes, importTimes;
    // One warm-up of each, then alternating rounds.
    for (int round = -1; round < rounds; ++round) {
        auto start = Clock::now();
        if (!client.Ask(QStringLiteral("screenshot_start"), QString(), 30s)) {
            std::fprintf(stderr, "no reply to screenshot_start\n");
            return 1;
        }
        const double helperTime = Milliseconds(start);

        start = Clock::now();
        Zento::Testing::ChildProcess import;
        if (!import.Start({"import", "-window", "root", png}) ||
            !Zento::Testing::WaitUntil([&] { return !import.Running(); }, 60s, 1ms)) {
            std::fprintf(stderr, "import did not run\n");
            return 1;
        }
        const double importTime = Milliseconds(start);
        const int status = import.Stop();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "import failed\n");
            return 1;
        }
        if (round >= 0) {
            helperTimes.push_back(helperTime);
            importTimes.push_back(importTime);
        }
    }
    const double helperMedian = Median(helperTimes);
    const double importMedian = Median(importTimes);
    std::printf("one 1920x1080 screen, PNG file, median of %d rounds\n", rounds);
    std::printf("  kvHelper screenshot_start (grab, PNG, reply): %8.1f ms\n", helperMedian);
    std::printf("  import -window root (ImageMagick, PNG):       %8.1f ms\n", importMedian);
    std::printf("  ratio import / kvHelper:                      %8.2f\n", importMedian / helperMedian);
    // The files, so a faster writer is not bought with a far larger file.
    const auto size = [](const std::string& path) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(path, error);
        return error ? 0.0 : static_cast<double>(bytes) / 1024;
    };
    std::printf("  PNG sizes: kvHelper %.0f KiB, import %.0f KiB\n",
                size(helper.UserData() + "/files/images/screenshot/screenshot_0.png"), size(png));
    return 0;
}
