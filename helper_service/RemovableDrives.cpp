/*
 * Resolves the device node's name under sysfs class/block, moves from a partition up to its disk,
 * and reads that disk's removable attribute. Any step that does not resolve gives false.
 */
#include "helper_service/RemovableDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace KvHelper {
namespace {

// Returns an empty string when the file cannot be read; trimmed() drops the newline that ends the
// attribute's text.
QString ReadAttribute(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

}  // namespace

bool IsRemovableDevice(const QString& device, const QString& sysfsRoot) {
    if (!device.startsWith(QLatin1String("/dev/"))) return false;
    // /dev/disk/by-label/… and other links lead to the node itself.
    const QString node = QFileInfo(device).canonicalFilePath();
    // When the link cannot be resolved, for instance because the node does not exist, the given
    // name is used as it is.
    const QString name = QFileInfo(node.isEmpty() ? device : node).fileName();
    if (name.isEmpty()) return false;
    QString block = QFileInfo(sysfsRoot + QStringLiteral("/class/block/") + name).canonicalFilePath();
    if (block.isEmpty()) return false;
    // A partition's entry sits inside its disk's folder (…/sdb/sdb1), so the parent folder is the
    // disk.
    if (QFileInfo::exists(block + QStringLiteral("/partition"))) block = QFileInfo(block).path();
    return ReadAttribute(block + QStringLiteral("/removable")) == QLatin1String("1");
}

}  // namespace KvHelper
