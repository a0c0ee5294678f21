// The visible, titled top-level windows of the desktop, topmost first, as the screenshot tool
// lists them. Windows come from the window-system port; the handle of a window is its X window id.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include "platform/WindowSystem.h"

namespace KvHelper {

struct DesktopWindowEntry {
    QRect rect;        // in the window system's screen coordinates
    QString title;
    qint32 level = 0;  // 99999 for the topmost window, one less for each further one
    quint32 handle = 0;
};

// Titles of windows that are never listed.
const QStringList& HiddenWindowTitles();

// Accepted: viewable, not minimised, with a title that is not hidden, and a size. Logs one
// "winInfo:" line per accepted window.
QVector<DesktopWindowEntry> enumerateDesktopWindows(Zento::Platform::WindowSystem& windowSystem);

}  // namespace KvHelper
