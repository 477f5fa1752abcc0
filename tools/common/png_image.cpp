// 8-bit RGB images with an optional alpha band, encoded as PNG files with libpng.
// SPDX-License-Identifier: MIT
#include "common/png_image.hpp"

#include <png.h>

#include <csetjmp>
#include <stdexcept>
#include <vector>

namespace catfield::tools {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

}  // namespace

std::string encodePng(const RgbImage& image) {
  const bool withAlpha = !image.alpha.empty();
  if (withAlpha && image.alpha.size() != image.pixels.size()) {
    throw std::runtime_error("PNG encoding failed: the alpha band does not match the image");
  }
  std::string out;
  // One row of RGBA, made before the jump point below so that nothing is allocated after it.
  std::vector<png_byte> row(withAlpha ? static_cast<std::size_t>(image.width) * 4 : 0);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) throw std::runtime_error("PNG encoding failed: no memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("PNG encoding failed: no memory");
  }
  // libpng reports faults by a long jump back here; nothing with a destructor is
  // created between this point and the jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoding failed");
  }
  {
    png_set_write_fn(png, &out, &appendBytes, &flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rgb is three bytes with no padding, so each image row is a PNG row as it stands.
    static_assert(sizeof(Rgb) == 3);
    for (int y = 0; y < image.height; ++y) {
      const std::size_t first = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
      if (!withAlpha) {
        png_write_row(png, reinterpret_cast<png_const_bytep>(&image.pixels[first]));
        continue;
      }
      for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x) {
        const Rgb& pixel = image.pixels[first + x];
        row[4 * x] = pixel.red;
        row[4 * x + 1] = pixel.green;
        row[4 * x + 2] = pixel.blue;
        row[4 * x + 3] = image.alpha[first + x];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace catfield::tools
