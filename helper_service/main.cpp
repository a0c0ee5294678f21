// kvHelper: the desktop helper service the shell starts next to itself. It listens on a loopback
// WebSocket, tells the shell its port through kvHelperCfg.json in the user data folder, and serves
// screenshots, drives, clipboard files, window activation, the system volume and live subtitles until the shell's
// connection closes.
//
//   kvHelper logPath=<log folder> userDataPath=<user data folder>
#include <QApplication>
#include <QSystemTrayIcon>

#include "helper_service/AudioManager.h"
#include "helper_service/CfgManager.h"
#include "helper_service/ClipboardHelper.h"
#include "helper_service/CommandLine.h"
#include "helper_service/DailyLog.h"
#include "helper_service/ScreenshotHelper.h"
#include "helper_service/StorageHelper.h"
#include "helper_service/WindowOperHelper.h"
#include "helper_service/WsServerHelper.h"
#include "helper_service/speech/SpeechMainHelper.h"

int main(int argc, char* argv[]) {
    // Qt reads these only before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);

    QSystemTrayIcon trayIcon;
    trayIcon.hide();

    const QMap<QString, QString> arguments = KvHelper::ParseCommandLine(QCoreApplication::arguments());
    KvHelper::DailyLog::Install(arguments.value(QStringLiteral("logPath")));
    qInfo() << "============================-----=============================";

    KvHelper::CfgManager::instance()->setUserDataPath(arguments.value(QStringLiteral("userDataPath")));
    if (!KvHelper::WsServerHelper::instance()->start()) return 1;

    // Handlers live until the process ends; each subscribes to WsHelper as it is made.
    KvHelper::SpeechMainHelper speechMainHelper;
    KvHelper::ScreenshotHelper screenshotHelper;
    KvHelper::ClipboardHelper clipboardHelper;
    KvHelper::WindowOperHelper windowOperHelper;
    KvHelper::StorageHelper storageHelper;
    KvHelper::AudioManager audioManager;

    return app.exec();
}
