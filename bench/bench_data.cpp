/*
 * Supplies the benchmarks with file locations and a synthetic Gaussian set, plus helpers to
 * compare sets and measure files. Paths come from an environment variable or else the build's
 * default, and are returned without checking that the file exists; callers test that with
 * FileSize. The Gaussians are generated once and then shared by reference.
 */
#include "bench_data.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace quorvel::bench {
namespace {

// A location baked in by the build, overridable from the environment.
std::filesystem::path Location(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as unset.
  return std::filesystem::path(value && *value ? value : built_in);
}

FloatMatrix Matrix(int32_t rows, int32_t cols) {
  FloatMatrix m;
  m.rows = rows;
  m.cols = cols;
  m.data.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  return m;
}

template <typename T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  // Compares bits, not values: 0.0 and -0.0 differ, while NaNs with identical bits match.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

GaussianSet MakeModelGaussians() {
  const int32_t n = kSharpGaussians;
  GaussianSet set;
  set.means = Matrix(n, 3);
  set.scales = Matrix(n, 3);
  set.rotations = Matrix(n, 4);
  set.colors = Matrix(n, 3);
  set.opacities.resize(static_cast<size_t>(n));
  set.count = n;
  // The fixed seed makes runs repeatable. All values draw from this one generator, so adding or
  // reordering a draw changes everything after it.
  std::mt19937 random(20250307u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_real_distribution<float> ndc(-1.0f, 1.0f);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const float z = 1.5f + 2.5f * unit(random);
    float* mean = &set.means.data[i * 3];
    // Scaling by depth keeps x and y within -z to z: at z = 4 they span -4 to 4.
    mean[0] = ndc(random) * z;
    mean[1] = ndc(random) * z;
    mean[2] = z;
    for (size_t k = 0; k < 3; ++k) {
      // The median scale is 0.004; a draw of 1 gives about 0.008, a draw of -1 about 0.002.
      set.scales.data[i * 3 + k] = 0.004f * std::exp(0.7f * gauss(random));
      set.colors.data[i * 3 + k] = unit(random);
    }
    float q[4];
    float norm = 0.0f;
    // norm is the squared length here; a near-zero quaternion is redrawn, as dividing by its
    // length would be unstable.
    do {
      norm = 0.0f;
      for (float& c : q) {
        c = gauss(random);
        norm += c * c;
      }
    } while (norm < 1e-6f);
    norm = std::sqrt(norm);
    for (size_t k = 0; k < 4; ++k) set.rotations.data[i * 4 + k] = q[k] / norm;
    set.opacities[i] = 0.05f + 0.95f * unit(random);
  }
  return set;
}

}  // namespace

std::filesystem::path PhotoPath() {
  return Location("QUORVEL_FIXTURE_DIR", QUORVEL_FIXTURE_DIR) / "images" / "photo_12mp.jpg";
}

std::filesystem::path SharpScaleModelPath() {
  return Location("QUORVEL_BENCH_FIXTURE_DIR", QUORVEL_BENCH_FIXTURE_DIR) / "models" /
         "sharp_scale.onnx";
}

std::filesystem::path HeavyModelPath() {
  return Location("QUORVEL_BENCH_FIXTURE_DIR", QUORVEL_BENCH_FIXTURE_DIR) / "models" /
         "sharp_heavy.onnx";
}

std::filesystem::path OutputDir() {
  const std::filesystem::path dir = Location("QUORVEL_BENCH_OUT_DIR", QUORVEL_BENCH_OUT_DIR);
  // A failure here is not reported; it shows up when a benchmark writes to the folder.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

const GaussianSet& ModelGaussians() {
  static const GaussianSet set = MakeModelGaussians();
  return set;
}

bool SameBits(const GaussianSet& a, const GaussianSet& b) {
  return a.count == b.count && SameBytes(a.means.data, b.means.data) &&
         SameBytes(a.scales.data, b.scales.data) &&
         SameBytes(a.rotations.data, b.rotations.data) &&
         SameBytes(a.colors.data, b.colors.data) && SameBytes(a.opacities, b.opacities);
}

std::uintmax_t FileSize(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // Any error gives 0, and so does an empty file, so callers treat both as missing.
  return error ? 0 : size;
}

}  // namespace quorvel::bench
