// The parts of kvHelper that depend on the clock or on the machine's devices, driven in-process:
// daily log files across midnight, and the removable-drive test on a sysfs tree of our own.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>

#include "helper_service/DailyLog.h"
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
