// PNG files decoded with libpng into 8-bit RGB and, where the file has one, its alpha band, for the tools' tests.
// SPDX-License-Identifier: MIT
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/png_image.hpp"

namespace catfield::testing {

// Decodes a PNG file with libpng into 8-bit RGB, with `alpha` filled only when the file
// has an alpha band (colour values are then as stored, not composed over a background);
// width 0 when it cannot be decoded.
inline tools::RgbImage decodePngFile(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return tools::RgbImage(0, 0);
  const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return tools::RgbImage(0, 0);
  tools::RgbImage decoded(static_cast<int>(image.width), static_cast<int>(image.height));
  for (std::size_t i = 0; i < decoded.pixels.size(); ++i) {
    decoded.pixels[i] = {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]};
    if (hasAlpha) decoded.alpha.push_back(rgba[4 * i + 3]);
  }
  return decoded;
}

}  // namespace catfield::testing
