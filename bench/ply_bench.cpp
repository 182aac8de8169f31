// WritePly of 1,179,648 Gaussians vs writing a buffer of the same size to the same folder.
// Goal: WritePly <= 1.5 x the plain write.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bench_data.h"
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

void BM_Ply_WritePly(benchmark::State& state) {
  const GaussianSet& set = Unprojected();
  const std::wstring path = WideFromPath(PlyPath());
  const std::uintmax_t bytes = PlySize();
  for (auto _ : state) {
    WritePly(set, path, kFocal, kWidth, kHeight, 1.0f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes));
}

void BM_Ply_WriteBuffer(benchmark::State& state) {
  const std::uintmax_t bytes = PlySize();
  std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131u);
  const std::filesystem::path bufferPath = BufferPath();
  const std::string path = bufferPath.string();
  for (auto _ : state) {
    // The old file goes first, as WritePly's does: truncating it in place instead makes ext4
    // write the data out at close (auto_da_alloc), which would slow this baseline down.
    std::error_code ignored;
    std::filesystem::remove(bufferPath, ignored);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      state.SkipWithError("cannot create the buffer file");
      break;
    }
    const size_t written = std::fwrite(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
    if (written != buffer.size()) {
      state.SkipWithError("short write");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes));
}

BENCHMARK(BM_Ply_WritePly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ply_WriteBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel::bench
