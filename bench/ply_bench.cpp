// WritePly of 1,179,648 Gaussians vs writing a buffer of the same size to the same folder.
// Goal: WritePly <= 1.5 x the plain write.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bench_data.h"
#include "paired.h"
#include "pipeline/ply_writer.h"
#include "pipeline/unproject.h"
#include "platform/text.h"

namespace quorvel::bench {
namespace {

constexpr float kFocal = 4032.0f;
constexpr int32_t kWidth = 4032;
constexpr int32_t kHeight = 3024;

// What the writer receives in a conversion: the model's Gaussians after unprojection.
const GaussianSet& Unprojected() {
  static const GaussianSet set = [] {
    GaussianSet s = ModelGaussians();
    UnprojectGaussians(s, kFocal, kWidth, kHeight, 0);
    return s;
  }();
  return set;
}

std::filesystem::path PlyPath() { return OutputDir() / "bench_writeply.ply"; }
std::filesystem::path BufferPath() { return OutputDir() / "bench_buffer.bin"; }

// The PLY's size, from one untimed write.
std::uintmax_t PlySize() {
  static const std::uintmax_t size = [] {
    WritePly(Unprojected(), WideFromPath(PlyPath()), kFocal, kWidth, kHeight, 1.0f);
    return FileSize(PlyPath());
  }();
  return size;
}

// ours: WritePly to a file that exists from the previous call; bare: one fwrite of a buffer of
// the PLY's size to a file in the same folder. The old file goes first, as WritePly's does:
// truncating it in place instead makes ext4 write the data out at close (auto_da_alloc), which
// would slow the baseline down. threads is WritePly's encoder thread count (0 = all).
void PlyPair(benchmark::State& state, unsigned threads) {
  const GaussianSet& set = Unprojected();
  const std::wstring plyPath = WideFromPath(PlyPath());
  const std::uintmax_t bytes = PlySize();
  std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131u);
  const std::filesystem::path bufferPath = BufferPath();
  const std::string path = bufferPath.string();
  bool failed = false;
  RunPaired(
      state,
      [&] {
        const auto start = Clock::now();
        WritePly(set, plyPath, kFocal, kWidth, kHeight, 1.0f, threads);
        return MillisecondsSince(start);
      },
      [&] {
        const auto start = Clock::now();
        std::error_code ignored;
        std::filesystem::remove(bufferPath, ignored);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
          failed = true;
        }
        if (file) std::fclose(file);
        return MillisecondsSince(start);
      });
  if (failed) state.SkipWithError("writing the buffer file failed");
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Ply(benchmark::State& state) { PlyPair(state, 0); }

// The encoder on two threads (the writing one included): run under taskset -c 0,1, this is what
// a 2-core machine sees.
void BM_Ply_2_threads(benchmark::State& state) { PlyPair(state, 2); }

BENCHMARK(BM_Ply)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ply_2_threads)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
