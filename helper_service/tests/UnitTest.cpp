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

TEST(DailyLog, MessagesEitherSideOfMidnightGoToTwoFilesInAFolderMadeOnDemand) {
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
