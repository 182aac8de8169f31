#pragma once
// Inputs shared by the benchmarks: file locations and a SHARP-sized set of Gaussians.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "pipeline/model_cache.h"
#include "pipeline/records.h"

namespace quorvel::bench {

// Gaussians of the real model's output: 2 layers x 768 x 768.
inline constexpr int32_t kSharpGaussians = 2 * 768 * 768;

// The 12 MP test photo (4032 x 3024 JPEG) of the generated fixtures.
std::filesystem::path PhotoPath();
// The SHARP-interface model that returns kSharpGaussians Gaussians.
std::filesystem::path SharpScaleModelPath();
// The model of the real model's weight (1.2 GB of fp16 weights, SHARP's interface).
std::filesystem::path HeavyModelPath();
// A scratch folder for files the benchmarks write (created on demand).
std::filesystem::path OutputDir();

// kSharpGaussians Gaussians as the model returns them: random unit quaternions, log-normal
// scales, colours and opacities in [0, 1], means on a card 1.5 to 4 in front of the camera.
// Deterministic. Random rotations matter: axis-aligned Gaussians make the eigen-solver's work
// trivial and would flatter the unprojection.
const GaussianSet& ModelGaussians();

// True if the two sets hold the same bits in every container.
bool SameBits(const GaussianSet& a, const GaussianSet& b);

// The optimised model copy off while it lives: for comparisons in which the pipeline must make
// its session from the original model, as the bare baseline does.
struct ModelCacheOff {
  bool was = ModelCacheEnabled();
  ModelCacheOff() { SetModelCacheEnabled(false); }
  ~ModelCacheOff() { SetModelCacheEnabled(was); }
  ModelCacheOff(const ModelCacheOff&) = delete;
  ModelCacheOff& operator=(const ModelCacheOff&) = delete;
};

// Size in bytes of a file, 0 if it does not exist.
std::uintmax_t FileSize(const std::filesystem::path& path);

}  // namespace quorvel::bench
