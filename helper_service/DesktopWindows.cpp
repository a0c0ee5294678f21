/*
 * Turns the window-system port's top-level list into DesktopWindowEntry values, topmost first,
 * skipping windows that are unmapped, minimised, untitled, hidden by title or without a size, and
 * numbering the rest downward from 99999.
 */
#include "helper_service/DesktopWindows.h"

#include <QDebug>

namespace KvHelper {

const QStringList& HiddenWindowTitles() {
    static const QStringList titles{QStringLiteral("Microsoft Text Input Application")};
    return titles;
}

QVector<DesktopWindowEntry> enumerateDesktopWindows(Zento::Platform::WindowSystem& windowSystem) {
    QVector<DesktopWindowEntry> entries;
    const auto windows = windowSystem.TopLevelWindows();
    // When the port gives no list, the result is empty, as it is when no window is accepted.
    if (!windows) return entries;
    qint32 level = 99999;
    // The port lists bottom first.
    for (auto it = windows->rbegin(); it != windows->rend(); ++it) {
        const Zento::Platform::TopLevelWindow& window = *it;
        const QString title = QString::fromStdString(window.title);
        if (!window.viewable || window.iconic || title.isEmpty() || HiddenWindowTitles().contains(title) ||
            window.geometry.width <= 0 || window.geometry.height <= 0)
            continue;
        DesktopWindowEntry entry;
        entry.rect = QRect(window.geometry.x, window.geometry.y, window.geometry.width, window.geometry.height);
        entry.title = title;
        // level drops only for accepted windows, so three accepted windows get 99999, 99998 and
        // 99997 with no gaps.
        entry.level = level--;
        entry.handle = window.id;
        qDebug().noquote() << "winInfo:" << entry.title << "level:" << entry.level << "bounds:" << entry.rect
                           << "winId:" << entry.handle;
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace KvHelper
