// Whether a mounted volume lives on a removable drive (a USB stick, a card reader), from the block
// device's "removable" attribute in sysfs. A partition answers for its disk; a device that is not a
// block device (tmpfs, overlay, a network share) is not removable.
#pragma once

#include <QString>

namespace KvHelper {

// device: the device node as the mount table names it (e.g. /dev/sdb1). sysfsRoot: where sysfs is
// mounted; tests give a folder of their own.
bool IsRemovableDevice(const QString& device, const QString& sysfsRoot = QStringLiteral("/sys"));

}  // namespace KvHelper
