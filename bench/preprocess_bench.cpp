// Preprocessing of the 12 MP photo by the pipeline vs a bare stb decode + stb resize of the same
// file. Goal: pipeline <= 1.3 x bare.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_resize2.h>

#include <cstdio>
#include <memory>

#include "bench_data.h"
#include "paired.h"
#include "pipeline/preprocess.h"
#include "platform/text.h"

namespace quorvel::bench {
namespace {

// ours: the stage as the job runs it (orientation, decode, upright, stretch, float planes);
// bare: only the two library calls, decode to RGBA and stretch into a zeroed 1536² buffer.
void BM_Preprocess(benchmark::State& state) {
  if (FileSize(PhotoPath()) == 0) {
    state.SkipWithError("photo_12mp.jpg missing: build the fixtures target");
    return;
  }
  const std::wstring widePath = WideFromPath(PhotoPath());
  const std::string path = PhotoPath().string();
  constexpr size_t kSide = static_cast<size_t>(kModelInputSize);
  RunPaired(
      state,
      [&] {
        const auto start = Clock::now();
        const int32_t orientation = ReadExifOrientation(widePath);
        PreparedImage prepared = PreprocessImage(widePath, orientation);
        benchmark::DoNotOptimize(prepared.tensor.data());
        return MillisecondsSince(start);
      },
      [&] {
        const auto start = Clock::now();
        std::FILE* file = std::fopen(path.c_str(), "rb");
        int w = 0, h = 0, channels = 0;
        unsigned char* pixels = file ? stbi_load_from_file(file, &w, &h, &channels, 4) : nullptr;
        if (file) std::fclose(file);
        auto stretched = std::make_unique<unsigned char[]>(kSide * kSide * 4);
        unsigned char* out =
            pixels ? stbir_resize_uint8_linear(pixels, w, h, 0, stretched.get(), kModelInputSize,
                                               kModelInputSize, kModelInputSize * 4, STBIR_RGBA)
                   : nullptr;
        benchmark::DoNotOptimize(out);
        stbi_image_free(pixels);
        return MillisecondsSince(start);
      });
}

BENCHMARK(BM_Preprocess)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
