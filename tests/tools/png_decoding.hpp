// PNG files decoded with libpng into 8-bit RGB, for the tools' tests.
#pragma once

#include <png.h>

#include <string>

#include "common/png_image.hpp"

namespace catfield::testing {

// Decodes a PNG file with libpng into 8-bit RGB; width 0 when it cannot be decoded.
inline tools::RgbImage decodePngFile(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return tools::RgbImage(0, 0);
  image.format = PNG_FORMAT_RGB;
  tools::RgbImage decoded(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) return tools::RgbImage(0, 0);
  return decoded;
}

}  // namespace catfield::testing
