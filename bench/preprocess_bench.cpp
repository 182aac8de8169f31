// Preprocessing of the 12 MP photo by the pipeline vs a bare stb decode + stb resize of the same
// file. Goal: pipeline <= 1.3 x bare.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_resize2.h>

#include <cstdio>
#include <memory>

#include "bench_data.h"
#include "pipeline/preprocess.h"
#include "platform/text.h"

namespace quorvel::bench {
namespace {

bool PhotoReady(benchmark::State& state) {
  if (FileSize(PhotoPath()) == 0) {
    state.SkipWithError("photo_12mp.jpg missing: build the fixtures target");
    return false;
  }
  return true;
}

// The stage as the job runs it: orientation, decode, upright, stretch, float planes.
void BM_Preprocess_Pipeline(benchmark::State& state) {
  if (!PhotoReady(state)) return;
  const std::wstring path = WideFromPath(PhotoPath());
  for (auto _ : state) {
    const int32_t orientation = ReadExifOrientation(path);
    PreparedImage prepared = PreprocessImage(path, orientation);
    benchmark::DoNotOptimize(prepared.tensor.data());
  }
}

// Only the two library calls: decode to RGBA, stretch to 1536 x 1536 into a zeroed buffer.
void BM_Preprocess_BareStb(benchmark::State& state) {
  if (!PhotoReady(state)) return;
  const std::string path = PhotoPath().string();
  constexpr size_t kSide = static_cast<size_t>(kModelInputSize);
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_file(file, &w, &h, &channels, 4);
    std::fclose(file);
    auto stretched = std::make_unique<unsigned char[]>(kSide * kSide * 4);
    unsigned char* out = stbir_resize_uint8_linear(pixels, w, h, 0, stretched.get(),
                                                   kModelInputSize, kModelInputSize,
                                                   kModelInputSize * 4, STBIR_RGBA);
    benchmark::DoNotOptimize(out);
    stbi_image_free(pixels);
  }
}

BENCHMARK(BM_Preprocess_Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preprocess_BareStb)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel::bench
