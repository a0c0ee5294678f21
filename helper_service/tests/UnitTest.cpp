// The parts of kvHelper that depend on the clock or on the machine's devices, driven in-process:
// daily log files across midnight, and the removable-drive test on a sysfs tree of our own.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>

#include "helper_service/DailyLog.h"
#include "helper_service/PngFile.h"
#include "helper_service/PeerUser.h"
#include "helper_service/RemovableDrives.h"
#include "test_support/TempDir.h"

namespace KvHelper {
namespace {

using Zento::Testing::ReadFile;
using Zento::Testing::TempDir;

TEST(DailyLog, MessagesEitherSideOfMidnightGoToTwoPrivateFilesInAFolderMadeOnDemand) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.Path()) + QStringLiteral("/not/yet/there");
    const QMessageLogContext noContext;
    const QDateTime before(QDate(2026, 3, 1), QTime(23, 59, 59, 999));
    const QDateTime after(QDate(2026, 3, 2), QTime(0, 0, 0, 0));
    DailyLog::Write(folder, QtWarningMsg, noContext, QStringLiteral("late %1"), before);
    DailyLog::Write(folder, QtCriticalMsg, noContext, QStringLiteral("early"), after);

    EXPECT_EQ(ReadFile(folder.toStdString() + "/kvHelper_20260301.log"),
              "[2026-03-01 23:59:59.999] Warning (File: , Line: 0, Function: ): late %1\n");
    EXPECT_EQ(ReadFile(folder.toStdString() + "/kvHelper_20260302.log"),
              "[2026-03-02 00:00:00.000] Critical (File: , Line: 0, Function: ): early\n");
    // Only the user reads the log: the folders it made and its files.
    namespace fs = std::filesystem;
    const auto rights = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
    for (const char* made : {"/not", "/not/yet", "/not/yet/there"})
        EXPECT_EQ(rights(dir.Path() + made), fs::perms::owner_all) << made;
    EXPECT_EQ(rights(folder.toStdString() + "/kvHelper_20260301.log"), fs::perms::owner_read | fs::perms::owner_write);

    // A file an earlier version left readable is made private; a long message is cut, with its length.
    const std::string old = folder.toStdString() + "/kvHelper_20260303.log";
    std::ofstream(old) << "";
    fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const QString huge = QStringLiteral("Received message: ") + QString(1024 * 1024, QLatin1Char('x'));
    DailyLog::Write(folder, QtDebugMsg, noContext, huge, QDateTime(QDate(2026, 3, 3), QTime(12, 0)));
    EXPECT_EQ(rights(old), fs::perms::owner_read | fs::perms::owner_write);
    const std::string line = ReadFile(old);
    EXPECT_LT(line.size(), 1200u);
    EXPECT_NE(line.find(": Received message: xxx"), std::string::npos);
    EXPECT_NE(line.find("... (cut, 1048594 characters in all)\n"), std::string::npos) << line.substr(line.size() - 80);
}

TEST(DailyLog, RepeatedWarningsAreWrittenFiveTimesIn10SecondsThenCounted) {
    DailyLog::RepeatFilter filter;
    const QString warning = QStringLiteral("Stream error: Connection terminated");
    int written = 0;
    for (int i = 0; i < 500; ++i) written += filter.Check(QtWarningMsg, warning, 1000 + i).write;
    EXPECT_EQ(written, 5);
    // Other texts and debug lines are not held back by it.
    EXPECT_TRUE(filter.Check(QtCriticalMsg, QStringLiteral("another"), 1600).write);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(filter.Check(QtDebugMsg, warning, 1700 + i).write);
    // The first repeat after the window is written, with the count of those left out.
    const DailyLog::RepeatFilter::Verdict later = filter.Check(QtWarningMsg, warning, 11000);
    EXPECT_TRUE(later.write);
    EXPECT_EQ(later.leftOut, 495);
    EXPECT_EQ(filter.Check(QtWarningMsg, warning, 11001).leftOut, 0);
}

// The fast PNG writer against Qt's reader, pixel for pixel: one row and one column, sizes that do
// not split evenly, more bands than rows, and content from flat to noisy.
TEST(PngFile, AnyReaderGetsBackEveryPixel) {
    auto image = [](int width, int height, QImage::Format format, quint32 seed) {
        QImage picture(width, height, format);
        quint32 state = seed;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                // Flat blocks with some noise, as a desktop has.
                const QRgb flat = qRgb((x / 7) * 13, (y / 5) * 29, (x + y) / 3);
                picture.setPixel(x, y, (state >> 28) == 0 ? qRgb(state >> 8, state >> 16, state >> 24) : flat);
            }
        return picture;
    };
    const struct {
        const char* name;
        QImage picture;
        int parts;
    } cases[] = {
        {"one pixel", image(1, 1, QImage::Format_RGB32, 1), 2},
        {"one row", image(37, 1, QImage::Format_RGB32, 2), 2},
        {"one column", image(1, 41, QImage::Format_RGB32, 3), 2},
        {"uneven bands", image(301, 203, QImage::Format_RGB32, 4), 3},
        {"more bands than rows", image(50, 3, QImage::Format_RGB32, 5), 8},
        {"one band", image(640, 480, QImage::Format_RGB32, 6), 1},
        {"another pixel format", image(99, 77, QImage::Format_RGB888, 7), 2},
        {"opaque alpha format", image(64, 64, QImage::Format_ARGB32, 8), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray png = EncodePng(c.picture, c.parts);
        QImage read;
        ASSERT_TRUE(read.loadFromData(png, "PNG"));
        ASSERT_EQ(read.size(), c.picture.size());
        int wrong = 0;
        for (int y = 0; y < read.height(); ++y)
            for (int x = 0; x < read.width(); ++x) wrong += read.pixel(x, y) != c.picture.pixel(x, y);
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_TRUE(EncodePng(QImage(), 2).isEmpty());
}

// The peer's socket is found by both ends, in the IPv4 table and, for a client on an IPv6 socket,
// by its IPv4-mapped address in the IPv6 one; sockets that only share a port do not count.
TEST(PeerUser, FindsThePeersSocketByBothEnds) {
    const QByteArray tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2864 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:2864 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
        "   2: 0100007F:D431 0100007F:2864 01 00000000:00000000 00:00000000 00000000  1000        0 3 1\n"
        "   3: 0200007F:D432 0100007F:2864 01 00000000:00000000 00:00000000 00000000  1001        0 4 1\n";
    const QByteArray tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:D433 0000000000000000FFFF00000100007F:2864 01 00000000:00000000 00:00000000 00000000 65534        0 5 1\n";
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    const TcpEndpoint helper{loopback, 10340};
    EXPECT_EQ(PeerUserInTable(tcp, {loopback, 0xD431}, helper), std::optional<uid_t>(1000));
    EXPECT_EQ(PeerUserInTable(tcp, {loopback, 0xD432}, helper), std::nullopt);  // 127.0.0.2 holds that one
    EXPECT_EQ(PeerUserInTable(tcp, {loopback, 0xD431}, {loopback, 10341}), std::nullopt);
    EXPECT_EQ(PeerUserInTable(tcp6, {loopback, 0xD433}, helper), std::optional<uid_t>(65534));
    EXPECT_EQ(PeerUserInTable(QByteArray("garbage\n1: x y z\n"), {loopback, 0xD431}, helper), std::nullopt);
}

// A sysfs tree with a USB stick (sdb, one partition), a fixed disk (sda) and a loop device.
class RemovableDrives : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const fs::path root = dir.Path();
        const fs::path devices = root / "devices/pci0000:00";
        Disk(devices / "usb1/1-1/host6/target6:0:0/6:0:0:0/block/sdb", "1", {"sdb1"});
        Disk(devices / "ata1/host0/target0:0:0/0:0:0:0/block/sda", "0", {"sda1", "sda2"});
        Disk(root / "devices/virtual/block/loop0", "0", {});
    }

    void Disk(const std::filesystem::path& disk, const std::string& removable, const std::vector<std::string>& parts) {
        namespace fs = std::filesystem;
        fs::create_directories(disk);
        std::ofstream(disk / "removable") << removable << "\n";
        fs::create_directories(fs::path(dir.Path()) / "class/block");
        fs::create_directory_symlink(disk, fs::path(dir.Path()) / "class/block" / disk.filename());
        for (const auto& part : parts) {
            fs::create_directories(disk / part);
            std::ofstream(disk / part / "partition") << "1\n";
            fs::create_directory_symlink(disk / part, fs::path(dir.Path()) / "class/block" / part);
        }
    }

    TempDir dir;
};

TEST_F(RemovableDrives, APartitionAnswersForItsDisk) {
    const QString sysfs = QString::fromStdString(dir.Path());
    const struct {
        const char* device;
        bool removable;
    } cases[] = {
        {"/dev/sdb1", true}, {"/dev/sdb", true},     {"/dev/sda2", false},       {"/dev/loop0", false},
        {"/dev/sdz1", false}, {"tmpfs", false},      {"server:/export", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRemovableDevice(QString::fromLatin1(c.device), sysfs), c.removable) << c.device;
}

}  // namespace
}  // namespace KvHelper
