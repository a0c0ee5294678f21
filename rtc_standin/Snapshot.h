// Writes an I420 picture as a PNG or JPEG file, chosen by the path's extension.
#pragma once

#include <cstdint>
#include <string>

namespace Zento::RTCStandIn {

enum class ImageFormat { None, Png, Jpeg };
// ".png" → Png, ".jpg"/".jpeg" → Jpeg (any letter case), anything else None.
ImageFormat ImageFormatOf(const std::string& path);
// False when the format is unknown or the file cannot be written.
bool WriteImage(const std::string& path, const uint8_t* i420, int width, int height);

}  // namespace Zento::RTCStandIn
