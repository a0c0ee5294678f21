/*
 * Handles windowOper_showWindow: it parses the decimal window handle from the text value, checks
 * its range and asks the window control to raise that window. The X11 control is used when none is
 * given.
 */
#include "helper_service/WindowOperHelper.h"

#include <QDebug>

#include <limits>

#include "helper_service/WsHelper.h"
#include "platform/x11/X11WindowControl.h"

namespace KvHelper {

WindowOperHelper::WindowOperHelper(std::unique_ptr<Zento::Platform::WindowControl> windowControl, QObject* parent)
    : QObject(parent), control(std::move(windowControl)) {
    if (!control) control = std::make_unique<Zento::Platform::X11WindowControl>();
    connect(WsHelper::instance(), &WsHelper::sig_MainAppTextMessage, this, &WindowOperHelper::onTextMessage);
}

WindowOperHelper::~WindowOperHelper() = default;

void WindowOperHelper::onTextMessage(const QString& key, const QString& value) {
    if (key != QLatin1String("windowOper_showWindow")) return;
    bool ok = false;
    // Surrounding whitespace is accepted: " 4194311 " parses to 4194311.
    qlonglong handle = value.trimmed().toLongLong(&ok);
    // Not a number, or no window handle (they are unsigned 32-bit): no window.
    if (!ok || handle < 0 || handle > std::numeric_limits<quint32>::max()) handle = 0;
    qDebug() << "showWindow:" << handle;
    // The range check above makes the cast to quint32 lossless.
    if (handle != 0) control->BringToFront(static_cast<quint32>(handle));
}

}  // namespace KvHelper
