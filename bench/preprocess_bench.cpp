// Preprocessing of the 12 MP photo: the pipeline beside its previous, single-threaded
// implementation (goal: <= 0.7 x), and beside the bare stb decode of the same file, which no
// preprocessing can go below (the floor).
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <cstdio>

#include "bench_data.h"
#include "legacy_preprocess.h"
#include "paired.h"
#include "pipeline/preprocess.h"
#include "platform/text.h"

namespace quorvel::bench {
namespace {

// The stage as the job runs it: orientation, decode, turn, stretch, float planes.
double Ours(const std::wstring& path) {
  const auto start = Clock::now();
  PreparedImage prepared = PreprocessImage(path, ReadExifOrientation(path));
  benchmark::DoNotOptimize(prepared.tensor.data());
  return MillisecondsSince(start);
}

void BM_Preprocess(benchmark::State& state) {
  if (FileSize(PhotoPath()) == 0) {
    state.SkipWithError("photo_12mp.jpg missing: build the fixtures target");
    return;
  }
  const std::wstring path = WideFromPath(PhotoPath());
  RunPaired(
      state, [&] { return Ours(path); },
      [&] {
        const auto start = Clock::now();
        PreparedImage prepared = legacy::PreprocessImage(path, ReadExifOrientation(path));
        benchmark::DoNotOptimize(prepared.tensor.data());
        return MillisecondsSince(start);
      });
}

void BM_PreprocessFloor(benchmark::State& state) {
  if (FileSize(PhotoPath()) == 0) {
    state.SkipWithError("photo_12mp.jpg missing: build the fixtures target");
    return;
  }
  const std::wstring widePath = WideFromPath(PhotoPath());
  const std::string path = PhotoPath().string();
  RunPaired(
      state, [&] { return Ours(widePath); },
      [&] {
        const auto start = Clock::now();
        std::FILE* file = std::fopen(path.c_str(), "rb");
        int w = 0, h = 0, channels = 0;
        unsigned char* pixels = file ? stbi_load_from_file(file, &w, &h, &channels, 4) : nullptr;
        if (file) std::fclose(file);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
        return MillisecondsSince(start);
      });
}

BENCHMARK(BM_Preprocess)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreprocessFloor)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
