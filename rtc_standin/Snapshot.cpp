/*
 * Saves an I420 picture as PNG or JPEG, chosen by the path's extension, after converting it to
 * packed 8-bit RGB.
 */
#include "rtc_standin/Snapshot.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "rtc_standin/VideoFrames.h"

namespace Zento::RTCStandIn {
namespace {

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // Rows are width×3 bytes apart, with no padding. Any write failure returns false.
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool WriteJpeg(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
    // The file is closed on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    // libjpeg's default error handler ends the process; a write error is then reported by fclose.
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file.get());
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg takes a non-const row but only reads it. For width 640, row 2 starts at byte
        // 3840.
        JSAMPROW row = const_cast<uint8_t*>(&rgb[size_t(info.next_scanline) * width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fflush(file.get()) == 0 && !std::ferror(file.get());
}

}  // namespace

ImageFormat ImageFormatOf(const std::string& path) {
    const auto dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory, so "/a.b/shot" gives None
    // and so does "file.".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return ImageFormat::None;
    std::string extension = path.substr(dot + 1);
    // Case is ignored, so "Shot.JPG" is a JPEG.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == "png") return ImageFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return ImageFormat::Jpeg;
    return ImageFormat::None;
}

bool WriteImage(const std::string& path, const uint8_t* i420, int width, int height) {
    const ImageFormat format = ImageFormatOf(path);
    // Invalid input is rejected before converting. After this check, any format that is not PNG is
    // JPEG.
    if (format == ImageFormat::None || !i420 || width <= 0 || height <= 0) return false;
    const std::vector<uint8_t> rgb = ToRgb(i420, width, height);
    return format == ImageFormat::Png ? WritePng(path, rgb, width, height) : WriteJpeg(path, rgb, width, height);
}

}  // namespace Zento::RTCStandIn
