// ScreenshotHelper: the shell's screenshot tool. "screenshot_start" grabs every screen (primary
// first) into screenshot_<i>.png under the user data folder, keeps the images for colour queries and
// reports, per screen, the windows on it clipped and relative to it; "screenshot_stop" drops the
// images; "screenshot_getScreenWindowInfoList" lists screens and windows without grabbing;
// "screenshot_getColor" names the colour of one pixel of a kept image. Main thread only.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QObject>

#include <memory>

#include "platform/WindowSystem.h"

namespace KvHelper {

class ScreenshotHelper : public QObject {
    Q_OBJECT

public:
    // Subscribes to WsHelper. Without a window system, the X11 one of $DISPLAY.
    explicit ScreenshotHelper(std::unique_ptr<Zento::Platform::WindowSystem> windowSystem = nullptr,
                              QObject* parent = nullptr);
    ~ScreenshotHelper() override;

    // userData/files/images/screenshot, private to the user once made.
    static QString screenshotFolder();

private:
    void onTextMessage(const QString& key, const QString& value);
    void onObjMessage(const QString& key, const QJsonObject& value);

    QJsonObject startScreenshot();
    QJsonObject screenWindowInfoList();
    QString colorAt(const QJsonObject& point) const;

    std::unique_ptr<Zento::Platform::WindowSystem> windowSystem;
    QMap<int, QImage> images;
};

}  // namespace KvHelper
