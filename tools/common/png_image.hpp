// 8-bit RGB images with an optional alpha band, encoded as PNG files with libpng.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace catfield::tools {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// An 8-bit RGB image, row-major from the top row. `alpha` is empty for an opaque image,
// or holds one opacity (0 transparent, 255 opaque) per pixel in the order of `pixels`.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  std::vector<std::uint8_t> alpha;

  RgbImage(int w, int h, Rgb fill = {})
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
  Rgb& at(int x, int y) {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
  Rgb at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

// The image as the bytes of a PNG file (8-bit RGB, or RGBA where the image has an alpha
// band; no interlacing), encoded with libpng.
// Throws std::runtime_error if libpng reports a fault.
std::string encodePng(const RgbImage& image);

}  // namespace catfield::tools
