// UnprojectGaussians on 1,179,648 Gaussians with 1 thread and with more, up to all hardware
// threads. Goals: one thread <= 450 ns per Gaussian; all threads >= 70 % parallel efficiency
// (T1 / (p x Tp)) with bitwise the same result as one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "pipeline/unproject.h"

namespace quorvel::bench {
namespace {

// A 4032 x 3024 landscape photo: f = W, sx = 0.5, sy = 0.375.
constexpr float kFocal = 4032.0f;
constexpr int32_t kWidth = 4032;
constexpr int32_t kHeight = 3024;

const GaussianSet& OneThreadResult() {
  static const GaussianSet result = [] {
    GaussianSet set = ModelGaussians();
    UnprojectGaussians(set, kFocal, kWidth, kHeight, 1);
    return set;
  }();
  return result;
}

void BM_Unproject(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const GaussianSet& input = ModelGaussians();
  GaussianSet work;
  for (auto _ : state) {
    state.PauseTiming();
    work = input;
    state.ResumeTiming();
    UnprojectGaussians(work, kFocal, kWidth, kHeight, threads);
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = threads;
  state.counters["per_gaussian"] = benchmark::Counter(
      static_cast<double>(input.count),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["same_bits_as_1_thread"] = SameBits(work, OneThreadResult()) ? 1 : 0;
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int t = 1; t < all; t *= 2) counts.push_back(t);
  counts.push_back(all);
  for (int t : counts) b->Arg(t);
}

BENCHMARK(BM_Unproject)->Apply(ThreadCounts)->ArgName("threads")->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel::bench
