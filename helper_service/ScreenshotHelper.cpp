/*
 * Answers the shell's screenshot commands, which arrive through WsHelper. startScreenshot lists
 * the desktop windows through the window system, then grabs each screen with the primary first. It
 * saves each grab as a PNG in the private folder and keeps the image in images under the same
 * index it reports. colorAt reads pixels from those kept images until screenshot_stop or the next
 * start clears them. screenWindowInfoList reports screens and windows in global coordinates
 * without grabbing; it numbers screens from 1 in the system's own order, not primary first.
 */
#include "helper_service/ScreenshotHelper.h"

#include <QColor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPixmap>
#include <QScreen>

#include "helper_service/CfgManager.h"
#include "helper_service/DesktopWindows.h"
#include "helper_service/JsonNumbers.h"
#include "helper_service/PngFile.h"
#include "helper_service/WsHelper.h"
#include "platform/x11/X11WindowSystem.h"

namespace KvHelper {
namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The handle goes in as a double, the number type that QJsonValue stores.
QJsonObject WindowItem(const QRect& rect, const DesktopWindowEntry& window) {
    return QJsonObject{{QStringLiteral("x"), rect.x()},
                       {QStringLiteral("y"), rect.y()},
                       {QStringLiteral("width"), rect.width()},
                       {QStringLiteral("height"), rect.height()},
                       {QStringLiteral("title"), window.title},
                       {QStringLiteral("level"), window.level},
                       {QStringLiteral("winId"), static_cast<double>(window.handle)}};
}

QJsonObject Geometry(const QRect& rect) {
    return QJsonObject{{QStringLiteral("x"), rect.x()},
                       {QStringLiteral("y"), rect.y()},
                       {QStringLiteral("width"), rect.width()},
                       {QStringLiteral("height"), rect.height()}};
}

// Screenshots show whatever is on screen: only the user may read them.
void MakePrivateFolder(const QString& folder) {
    // mkpath creates any missing parents; the permissions are set whether or not the folder
    // already existed.
    if (!QDir(folder).exists()) QDir().mkpath(folder);
    QFile::setPermissions(folder, kOwnerOnlyFolder);
}

}  // namespace

ScreenshotHelper::ScreenshotHelper(std::unique_ptr<Zento::Platform::WindowSystem> system, QObject* parent)
    : QObject(parent), windowSystem(std::move(system)) {
    // With no window system given, the X11 one is made here.
    if (!windowSystem) windowSystem = std::make_unique<Zento::Platform::X11WindowSystem>();
    connect(WsHelper::instance(), &WsHelper::sig_MainAppTextMessage, this, &ScreenshotHelper::onTextMessage);
    connect(WsHelper::instance(), &WsHelper::sig_MainAppObjMessage, this, &ScreenshotHelper::onObjMessage);
}

ScreenshotHelper::~ScreenshotHelper() = default;

QString ScreenshotHelper::screenshotFolder() {
    return QDir(CfgManager::instance()->getUserDataPath())
        .filePath(QStringLiteral("files/images/screenshot"));
}

void ScreenshotHelper::onTextMessage(const QString& key, const QString&) {
    if (key == QLatin1String("screenshot_start")) {
        WsHelper::instance()->sendMainAppObjMessage(key, startScreenshot());
    } else if (key == QLatin1String("screenshot_stop")) {
        // Only the kept images are dropped; the PNG files stay in the folder.
        images.clear();
    } else if (key == QLatin1String("screenshot_getScreenWindowInfoList")) {
        WsHelper::instance()->sendMainAppObjMessage(key, screenWindowInfoList());
    }
}

void ScreenshotHelper::onObjMessage(const QString& key, const QJsonObject& value) {
    if (key == QLatin1String("screenshot_getColor")) WsHelper::instance()->sendMainAppTextMessage(key, colorAt(value));
}

QJsonObject ScreenshotHelper::startScreenshot() {
    qDebug() << "====>startScreenshot";
    images.clear();
    const QString folder = screenshotFolder();
    MakePrivateFolder(folder);

    QVector<DesktopWindowEntry> windows = enumerateDesktopWindows(*windowSystem);
    QList<QScreen*> screens = QGuiApplication::screens();
    // Moves the primary screen to index 0, so it gets screenshot_0.png and screenIndex 0; if the
    // list does not contain it, the order is left unchanged.
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && screens.removeOne(primary))
        screens.prepend(primary);

    QJsonArray entries;
    for (int i = 0; i < screens.size(); ++i) {
        QScreen* screen = screens.at(i);
        const QRect geom = screen->geometry();
        QJsonArray allWindows;
        // Bottom-most first. A window that covers exactly one screen is full-screen: it is left out
        // of every screen's list.
        for (int w = windows.size() - 1; w >= 0; --w) {
            const QRect rect = windows.at(w).rect;
            if (rect == geom) {
                windows.removeAt(w);
                continue;
            }
            const QRect onScreen = rect.intersected(geom);
            // The window is clipped to the screen and moved into screen coordinates: a window at
            // (1900,100) of size 200×50 on a screen at (1920,0) becomes (0,100) of size 180×50.
            if (!onScreen.isEmpty()) allWindows.append(WindowItem(onScreen.translated(-geom.topLeft()), windows.at(w)));
        }

        const QImage grab = screen->grabWindow(0, 0, 0, geom.width(), geom.height()).toImage();
        const QString path = QDir(folder).filePath(QStringLiteral("screenshot_%1.png").arg(i));
        SavePng(grab, path);
        // Stored under the same index that screenIndex reports, which is the key colorAt looks up.
        images.insert(i, grab);

        QJsonObject screenInfo = Geometry(geom);
        screenInfo.insert(QStringLiteral("imgPath"), path);
        screenInfo.insert(QStringLiteral("scaleFactor"), screen->devicePixelRatio());
        screenInfo.insert(QStringLiteral("name"), screen->name());
        screenInfo.insert(QStringLiteral("serialNumber"), screen->serialNumber());
        screenInfo.insert(QStringLiteral("screenIndex"), i);
        entries.append(QJsonObject{{QStringLiteral("screenInfo"), screenInfo}, {QStringLiteral("allWindows"), allWindows}});
    }
    qDebug() << "end <====startScreenshot";
    return QJsonObject{{QStringLiteral("data"), entries}};
}

QJsonObject ScreenshotHelper::screenWindowInfoList() {
    QJsonArray items;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        QJsonObject item = Geometry(screens.at(i)->geometry());
        // Screens get ids from 1 and type 1; windows get their handle as id and type 2.
        item.insert(QStringLiteral("id"), i + 1);
        item.insert(QStringLiteral("type"), 1);
        if (screens.at(i) == QGuiApplication::primaryScreen()) item.insert(QStringLiteral("priScreen"), true);
        items.append(item);
    }
    for (const DesktopWindowEntry& window : enumerateDesktopWindows(*windowSystem)) {
        QJsonObject item = Geometry(window.rect);
        item.insert(QStringLiteral("id"), static_cast<double>(window.handle));
        item.insert(QStringLiteral("type"), 2);
        items.append(item);
    }
    return QJsonObject{{QStringLiteral("data"), items}};
}

QString ScreenshotHelper::colorAt(const QJsonObject& point) const {
    const int screenIndex = JsonInt(point, QStringLiteral("screenIndex"));
    const int x = JsonInt(point, QStringLiteral("x"));
    const int y = JsonInt(point, QStringLiteral("y"));
    // An index at or past the number of kept images, including when none are kept, answers white.
    if (screenIndex >= images.size()) return QStringLiteral("#ffffff");
    const QImage image = images.value(screenIndex);
    // No image (a negative index) or a point off the image: the name of an invalid colour.
    if (!image.valid(x, y)) return QColor().name();
    return image.pixelColor(x, y).name();
}

}  // namespace KvHelper
