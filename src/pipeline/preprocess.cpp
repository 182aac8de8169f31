#include "pipeline/preprocess.h"

#include <stb_image.h>
#include <stb_image_resize2.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "pipeline/pipeline_log.h"
#include "platform/exif.h"
#include "platform/files.h"

namespace quorvel {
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
  std::unique_ptr<unsigned char[]> owned;
  int width = 0;
  int height = 0;
  const unsigned char* data() const { return owned ? owned.get() : decoded.get(); }
};

// Destination (x', y') of source pixel (x, y) for orientations 2..8, with W, H the source size.
void Orient(Rgba& image, int32_t orientation) {
  if (orientation < 2 || orientation > 8) return;
  const size_t w = static_cast<size_t>(image.width);
  const size_t h = static_cast<size_t>(image.height);
  const bool swaps = orientation >= 5;
  const size_t outW = swaps ? h : w;
  std::unique_ptr<unsigned char[]> upright(new (std::nothrow) unsigned char[w * h * 4]);
  if (!upright) return;  // no memory for the copy: use the picture as decoded
  const auto* src = reinterpret_cast<const uint32_t*>(image.data());
  auto* dst = reinterpret_cast<uint32_t*>(upright.get());
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      size_t dx = x, dy = y;
      switch (orientation) {
        case 2: dx = w - 1 - x; dy = y; break;
        case 3: dx = w - 1 - x; dy = h - 1 - y; break;
        case 4: dx = x; dy = h - 1 - y; break;
        case 5: dx = y; dy = x; break;
        case 6: dx = h - 1 - y; dy = x; break;
        case 7: dx = h - 1 - y; dy = w - 1 - x; break;
        case 8: dx = y; dy = w - 1 - x; break;
        default: break;
      }
      std::memcpy(dst + dy * outW + dx, src + y * w + x, 4);
    }
  }
  image.decoded.reset();
  image.owned = std::move(upright);
  if (swaps) std::swap(image.width, image.height);
}

}  // namespace

int32_t ReadExifOrientation(const std::wstring& imagePath) {
  return ReadImageOrientation(imagePath);
}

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

  LogInfoWide(L"  Loaded image: " + imagePath + L"  orig=" + std::to_wstring(image.width) + L"x" +
              std::to_wstring(image.height) + L"  input=" + std::to_wstring(kModelInputSize) +
              L"x" + std::to_wstring(kModelInputSize));
  return prepared;
}

}  // namespace quorvel
