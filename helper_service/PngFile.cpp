/*
 * Encodes a QImage as an 8-bit RGB PNG. The rows are split into bands, and each band is filtered
 * and deflated on its own thread. The pieces are then joined into one zlib stream inside a single
 * IDAT chunk. Each Band carries its raw length and Adler-32, so EncodePng can combine the
 * checksums without the raw bytes. Only the last band finishes the deflate stream; the others end
 * in sync flushes, so the pieces join on byte boundaries. SavePng runs EncodePng with one part per
 * hardware thread and writes the bytes to a file only its owner can read or write.
 */
#include "helper_service/PngFile.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace KvHelper {
namespace {

// One horizontal strip of the image: its rows, whether it ends the stream, its compressed piece,
// and the checksum and length of the filtered bytes behind that piece. adler starts at 1, the
// Adler-32 of no data.
struct Band {
    int firstRow = 0;
    int endRow = 0;
    bool last = false;
    QByteArray deflated;
    uLong adler = 1;
    uLong rawSize = 0;
};

// Filters and compresses rows [firstRow, endRow) of an RGB32 image into a piece of a raw deflate
// stream; the last band finishes the stream.
void CompressBand(const QImage& image, Band& band) {
    const int width = image.width();
    // Each row is one filter-type byte plus three bytes per pixel; a width of 1920 gives 5761
    // bytes.
    const size_t rowBytes = 1 + 3 * size_t(width);
    std::vector<unsigned char> raw(rowBytes * size_t(band.endRow - band.firstRow));
    unsigned char* out = raw.data();
    for (int y = band.firstRow; y < band.endRow; ++y) {
        const QRgb* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        *out++ = 1;  // Sub: each byte minus the same byte of the pixel before
        // Reset for every row, because Sub treats the bytes left of the first pixel as zero.
        unsigned char previous[3] = {0, 0, 0};
        for (int x = 0; x < width; ++x) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(qRed(pixels[x])),
                                          static_cast<unsigned char>(qGreen(pixels[x])),
                                          static_cast<unsigned char>(qBlue(pixels[x]))};
            for (int c = 0; c < 3; ++c) {
                *out++ = static_cast<unsigned char>(rgb[c] - previous[c]);
                previous[c] = rgb[c];
            }
        }
    }
    band.rawSize = raw.size();
    // Checksum of this band's bytes alone; EncodePng chains the bands in order.
    band.adler = adler32(1L, raw.data(), static_cast<uInt>(raw.size()));

    z_stream stream{};
    // Fastest level, runs only: screens are mostly flat colour, which Sub turns into runs of zeros.
    deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_RLE);
    // The buffer is sized from deflateBound plus a small margin so that the single deflate call
    // below can take all of the input at once.
    band.deflated.resize(static_cast<int>(deflateBound(&stream, raw.size()) + 16));
    stream.next_in = raw.data();
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
    stream.avail_out = static_cast<uInt>(band.deflated.size());
    deflate(&stream, band.last ? Z_FINISH : Z_SYNC_FLUSH);
    // total_out is the number of bytes actually written; trimming to it leaves just this band's
    // piece.
    band.deflated.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
}

void AppendBigEndian(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Writes the length, then the type and the data, then a CRC-32 over the type and the data only,
// not the length.
void AppendChunk(QByteArray& out, const char type[4], const QByteArray& data) {
    AppendBigEndian(out, static_cast<quint32>(data.size()));
    const int start = out.size();
    out.append(type, 4);
    out.append(data);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + start), static_cast<uInt>(out.size() - start));
    AppendBigEndian(out, static_cast<quint32>(crc));
}

}  // namespace

QByteArray EncodePng(const QImage& source, int parts) {
    if (source.isNull()) return {};
    const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                             ? source
                             : source.convertToFormat(QImage::Format_RGB32);
    const int height = image.height();
    // Never more parts than rows, so no band is empty; with height 0, std::max keeps the upper
    // bound at 1 and there is one band.
    parts = std::clamp(parts, 1, std::max(1, height));
    std::vector<Band> bands(static_cast<size_t>(parts));
    for (int i = 0; i < parts; ++i) {
        // The integer division spreads the rows: height 10 and 3 parts give [0,3), [3,6) and
        // [6,10).
        bands[size_t(i)].firstRow = int(qint64(height) * i / parts);
        bands[size_t(i)].endRow = int(qint64(height) * (i + 1) / parts);
        bands[size_t(i)].last = i == parts - 1;
    }
    {
        std::vector<std::thread> workers;
        // Bands 1 and up get new threads and band 0 runs on the calling thread. Each writes only
        // its own Band and reads the shared image. All threads are joined before any band is read.
        for (int i = 1; i < parts; ++i) workers.emplace_back(CompressBand, std::cref(image), std::ref(bands[size_t(i)]));
        CompressBand(image, bands[0]);
        for (std::thread& worker : workers) worker.join();
    }

    QByteArray header;
    AppendBigEndian(header, static_cast<quint32>(image.width()));
    AppendBigEndian(header, static_cast<quint32>(height));
    // Colour type 2 is truecolour without alpha, so any alpha in an ARGB32 source is not written.
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filtering, no interlace

    QByteArray data("\x78\x01", 2);  // zlib header: deflate, 32 KiB window, fastest
    uLong adler = 1;
    for (const Band& band : bands) {
        data.append(band.deflated);
        // adler32_combine needs the length of the block being appended; chaining in band order
        // gives the checksum of the whole filtered stream.
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawSize));
    }
    AppendBigEndian(data, static_cast<quint32>(adler));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", data);
    AppendChunk(png, "IEND", QByteArray());
    return png;
}

bool SavePng(const QImage& image, const QString& path) {
    // hardware_concurrency may report 0; std::max turns that into one part.
    const QByteArray png = EncodePng(image, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    if (png.isEmpty()) return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // The owner-only permissions are applied after the file is opened and truncated.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(png) == png.size() && file.flush();
}

}  // namespace KvHelper
