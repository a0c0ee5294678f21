// Screenshots as PNG files, written fast: 8-bit RGB (alpha is dropped), the "Sub" filter on every
// row, deflate at its quickest setting, and the rows shared out to worker threads, each compressing
// its band into one piece of the same zlib stream (pieces end on byte boundaries through sync
// flushes; their checksums are combined). Any PNG reader reads the result.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace KvHelper {

// The PNG file of image, its rows compressed by up to parts threads (the caller's one of them).
QByteArray EncodePng(const QImage& image, int parts);
// Writes image to path as PNG, replacing the file, readable by the user alone; false when it cannot.
// Uses a thread per core.
bool SavePng(const QImage& image, const QString& path);

}  // namespace KvHelper
