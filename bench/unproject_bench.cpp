// UnprojectGaussians on 1,179,648 Gaussians: p threads (ours) beside 1 thread (bare), for p up
// to all hardware threads. Goals: one thread <= 450 ns per Gaussian; all threads >= 70 %
// parallel efficiency (T1 / (p x Tp)) with bitwise the same result as one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "paired.h"
#include "pipeline/unproject.h"

namespace quorvel::bench {
namespace {

// A 4032 x 3024 landscape photo: f = W, sx = 0.5, sy = 0.375.
constexpr float kFocal = 4032.0f;
constexpr int32_t kWidth = 4032;
constexpr int32_t kHeight = 3024;

// Counters besides the paired ones: efficiency (median of T1 / (p x Tp) per pair),
// ns_per_gaussian_1t, and same_bits_as_1_thread.
void BM_Unproject(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const GaussianSet& input = ModelGaussians();
  GaussianSet many, one;
  const auto timed = [&](GaussianSet& work, unsigned count) {
    work = input;  // in place: start from the model's values every time, outside the figure
    const auto start = Clock::now();
    UnprojectGaussians(work, kFocal, kWidth, kHeight, count);
    benchmark::ClobberMemory();
    return MillisecondsSince(start);
  };
  const PairTimes times = RunPaired(
      state, [&] { return timed(many, threads); }, [&] { return timed(one, 1); });
  std::vector<double> efficiency;
  for (double r : times.ratio) efficiency.push_back(r > 0.0 ? 1.0 / (r * threads) : 0.0);
  state.counters["threads"] = threads;
  state.counters["efficiency"] = Median(efficiency);
  state.counters["ns_per_gaussian_1t"] = Median(times.bare) * 1e6 / input.count;
  state.counters["same_bits_as_1_thread"] = SameBits(many, one) ? 1 : 0;
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int t = 2; t < all; t *= 2) counts.push_back(t);
  counts.push_back(all);
  for (int t : counts) b->Arg(t);
}

BENCHMARK(BM_Unproject)->Apply(ThreadCounts)->ArgName("threads")->Iterations(4)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
