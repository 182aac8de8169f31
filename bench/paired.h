#pragma once
// Side-by-side timing on a shared, noisy machine: the pipeline's operation and its bare
// baseline run alternately, one call of each per iteration (in alternating order), so that a
// change of load hits both alike. Each callable times its own measured part and returns it in
// milliseconds, which lets it keep set-up work (copies, deletions) out of the figure.
// Counters: ours_ms and bare_ms (medians of the calls) and ratio (median of the per-pair
// ratios ours / bare).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace quorvel::bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  const double upper = *mid;
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), mid);
  return (lower + upper) / 2.0;
}

struct PairTimes {
  std::vector<double> ours, bare, ratio;
};

// Register with ->UseManualTime(): an iteration's time is the sum of both measured parts.
template <typename Ours, typename Bare>
PairTimes RunPaired(benchmark::State& state, Ours&& ours, Bare&& bare) {
  PairTimes times;
  bool oursFirst = true;
  for (auto _ : state) {
    double a = 0.0, b = 0.0;
    if (oursFirst) {
      a = ours();
      b = bare();
    } else {
      b = bare();
      a = ours();
    }
    oursFirst = !oursFirst;
    times.ours.push_back(a);
    times.bare.push_back(b);
    times.ratio.push_back(b > 0.0 ? a / b : 0.0);
    state.SetIterationTime((a + b) / 1000.0);
  }
  state.counters["ours_ms"] = Median(times.ours);
  state.counters["bare_ms"] = Median(times.bare);
  state.counters["ratio"] = Median(times.ratio);
  return times;
}

}  // namespace quorvel::bench
