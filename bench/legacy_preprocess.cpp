// The previous, single-threaded PreprocessImage (separate upright copy, one stbir call into a
// stretched buffer, one float pass), kept only as the benchmark's "before" side. Same texts and
// the same bytes as the pipeline's; without the trace line.
#include "legacy_preprocess.h"

#include <stb_image.h>
#include <stb_image_resize2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/files.h"

namespace quorvel::bench::legacy {
namespace {

struct StbFree {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};
using Pixels = std::unique_ptr<unsigned char, StbFree>;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// An RGBA picture, either stb's decoded buffer or our upright copy.
struct Rgba {
  Pixels decoded;
  std::unique_ptr<uint32_t[]> owned;
  int width = 0;
  int height = 0;
  const unsigned char* data() const {
    return owned ? reinterpret_cast<const unsigned char*>(owned.get()) : decoded.get();
  }
};

// Copies every source pixel (x, y) of a w x h picture to its upright place (x', y') for
// orientation Code. The picture is walked in tiles so that the scattered side of a rotation
// stays in cache.
template <int Code>
void OrientTiles(const unsigned char* src, uint32_t* dst, size_t w, size_t h) {
  constexpr size_t kTile = 64;
  const size_t outW = Code >= 5 ? h : w;
  for (size_t ty = 0; ty < h; ty += kTile) {
    const size_t yEnd = std::min(h, ty + kTile);
    for (size_t tx = 0; tx < w; tx += kTile) {
      const size_t xEnd = std::min(w, tx + kTile);
      for (size_t y = ty; y < yEnd; ++y) {
        const unsigned char* row = src + y * w * 4;
        for (size_t x = tx; x < xEnd; ++x) {
          size_t dx, dy;
          if constexpr (Code == 2) { dx = w - 1 - x; dy = y; }
          else if constexpr (Code == 3) { dx = w - 1 - x; dy = h - 1 - y; }
          else if constexpr (Code == 4) { dx = x; dy = h - 1 - y; }
          else if constexpr (Code == 5) { dx = y; dy = x; }
          else if constexpr (Code == 6) { dx = h - 1 - y; dy = x; }
          else if constexpr (Code == 7) { dx = h - 1 - y; dy = w - 1 - x; }
          else { dx = y; dy = w - 1 - x; }
          std::memcpy(dst + dy * outW + dx, row + x * 4, 4);
        }
      }
    }
  }
}

void Orient(Rgba& image, int32_t orientation) {
  if (orientation < 2 || orientation > 8) return;
  const size_t w = static_cast<size_t>(image.width);
  const size_t h = static_cast<size_t>(image.height);
  // RGBA pixels move as whole 32-bit words.
  std::unique_ptr<uint32_t[]> upright(new (std::nothrow) uint32_t[w * h]);
  if (!upright) return;  // no memory for the copy: use the picture as decoded
  uint32_t* dst = upright.get();
  const unsigned char* src = image.data();
  switch (orientation) {
    case 2: OrientTiles<2>(src, dst, w, h); break;
    case 3: OrientTiles<3>(src, dst, w, h); break;
    case 4: OrientTiles<4>(src, dst, w, h); break;
    case 5: OrientTiles<5>(src, dst, w, h); break;
    case 6: OrientTiles<6>(src, dst, w, h); break;
    case 7: OrientTiles<7>(src, dst, w, h); break;
    default: OrientTiles<8>(src, dst, w, h); break;
  }
  image.decoded.reset();
  image.owned = std::move(upright);
  if (orientation >= 5) std::swap(image.width, image.height);
}

}  // namespace

PreparedImage PreprocessImage(const std::wstring& imagePath, int32_t orientation) {
  Rgba image;
  {
    std::unique_ptr<std::FILE, FileCloser> file(OpenFile(imagePath, "rb"));
    if (!file) throw std::runtime_error("Failed to open file for stb_image");
    int channels = 0;
    image.decoded.reset(stbi_load_from_file(file.get(), &image.width, &image.height, &channels, 4));
    if (!image.decoded) {
      const char* reason = stbi_failure_reason();
      throw std::runtime_error(std::string("stb_image failed to load (") +
                               (reason ? reason : "unknown") + ")");
    }
  }
  Orient(image, orientation);

  constexpr size_t kSide = static_cast<size_t>(kModelInputSize);
  constexpr size_t kPixels = kSide * kSide;
  const unsigned char* square = image.data();
  std::unique_ptr<unsigned char[]> stretched;
  if (image.width != kModelInputSize || image.height != kModelInputSize) {
    stretched = std::make_unique<unsigned char[]>(kPixels * 4);  // zero-filled
    if (!stbir_resize_uint8_linear(image.data(), image.width, image.height, 0, stretched.get(),
                                   kModelInputSize, kModelInputSize, kModelInputSize * 4,
                                   STBIR_RGBA)) {
      throw std::runtime_error("stb_image_resize failed");
    }
    square = stretched.get();
  }

  PreparedImage prepared;
  prepared.tensor.resize(3 * kPixels);
  std::array<float, 256> unit{};
  for (int v = 0; v < 256; ++v) unit[static_cast<size_t>(v)] = static_cast<float>(v) / 255.0f;
  float* r = prepared.tensor.data();
  float* g = r + kPixels;
  float* b = g + kPixels;
  for (size_t i = 0; i < kPixels; ++i) {
    const unsigned char* px = square + i * 4;
    r[i] = unit[px[0]];
    g[i] = unit[px[1]];
    b[i] = unit[px[2]];
  }
  prepared.width = image.width;
  prepared.height = image.height;
  prepared.focalPx = static_cast<float>(image.width);

  return prepared;
}

}  // namespace quorvel::bench::legacy
