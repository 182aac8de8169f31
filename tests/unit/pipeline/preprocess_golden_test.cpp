// PreprocessImage's output, byte for byte, for every orientation code and for pictures that are
// shrunk, enlarged, shrunk one way and enlarged the other, or taken as they are. The hashes were
// taken from the single-threaded implementation (separate upright copy, one stbir call, one
// float pass); the parallel one must give the very same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/preprocess.h"
#include "platform/text.h"
#include "support/files.h"

namespace quorvel {
namespace {

// A 32-bit BMP of noise with a varying alpha, so that the resizer's alpha weighting matters
// and every pixel differs from its neighbours. Deterministic.
void WriteNoiseBmp(const std::filesystem::path& path, uint32_t width, uint32_t height) {
  const uint32_t rowBytes = width * 4;
  const uint32_t pixelBytes = rowBytes * height;
  std::vector<unsigned char> file(54 + pixelBytes);
  auto put32 = [&file](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  auto put16 = [&file](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);  // positive: rows bottom-up, as most BMPs are
  put16(26, 1);
  put16(28, 32);
  put32(34, pixelBytes);
  uint64_t state = 0x9E3779B97F4A7C15ull ^ (uint64_t{width} << 32 | height);
  for (size_t i = 54; i < file.size(); ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    file[i] = static_cast<unsigned char>(state >> 56);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// 64-bit FNV-1a over the tensor's bytes, eight at a time.
uint64_t TensorHash(const std::vector<float>& tensor) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const size_t bytes = tensor.size() * sizeof(float);
  const auto* data = reinterpret_cast<const unsigned char*>(tensor.data());
  for (size_t i = 0; i + 8 <= bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    hash = (hash ^ word) * 0x100000001b3ull;
  }
  return hash;
}

TEST(PreprocessImage, GivesTheSameBytesAsTheSingleThreadedImplementation) {
  struct Picture {
    uint32_t width, height;
    uint64_t hashes[8];  // orientation codes 1 to 8
  };
  // clang-format off
  const Picture pictures[] = {
      // shrunk both ways
      {2500, 1700,
       {0x7240a11c00eadcbbull, 0x31cd99dac89d7048ull, 0xf71dd7e1c89ee47full, 0x5141d27257b4e207ull,
        0x1775a4ac19e1781cull, 0x55d0075922ed7731ull, 0xfbc776fecb594f45ull, 0xbe5c040652f106f4ull}},
      // enlarged across, shrunk down (turned: the other way round)
      {1001, 1999,
       {0xd11b8c284f83819eull, 0x946a6a2eb7cd15b6ull, 0xab91b93688bb40b6ull, 0x154bbbcfdecf158cull,
        0x83b7740fe66e06a8ull, 0xa6d20800692deaa0ull, 0x7a42d132381b1b53ull, 0xe6040d59af42b79bull}},
      // the input size: no resize, only the turn
      {1536, 1536,
       {0x0d207cf6b40cd777ull, 0xd3ef2ca1b3a6800full, 0x923b7d5eb507a9bfull, 0x1003bbca83fc821full,
        0x4dd77ba2c893b398ull, 0x698072e161b06288ull, 0x949066970fa1f3b4ull, 0x540a53889c2bc094ull}},
      // a few pixels stretched over the whole input
      {5, 3,
       {0xa3b27dc134ff25c1ull, 0x3bf0853c3f746974ull, 0x6695923985ac8c88ull, 0xb85bf1b044357084ull,
        0x8890391d86a43fc9ull, 0x5c92c448f87ec618ull, 0x3aaa71defeecc1edull, 0x44cf422db4fa392bull}},
  };
  // clang-format on
  test::ScratchDir scratch;
  for (const Picture& picture : pictures) {
    const std::string name =
        "noise_" + std::to_string(picture.width) + "x" + std::to_string(picture.height) + ".bmp";
    const auto path = scratch / name;
    WriteNoiseBmp(path, picture.width, picture.height);
    for (int code = 1; code <= 8; ++code) {
      SCOPED_TRACE(name + ", orientation " + std::to_string(code));
      const PreparedImage image = PreprocessImage(WideFromPath(path), code);
      const bool turned = code >= 5;
      EXPECT_EQ(image.width, static_cast<int32_t>(turned ? picture.height : picture.width));
      EXPECT_EQ(image.height, static_cast<int32_t>(turned ? picture.width : picture.height));
      EXPECT_EQ(TensorHash(image.tensor), picture.hashes[code - 1]);
    }
  }
}

}  // namespace
}  // namespace quorvel
