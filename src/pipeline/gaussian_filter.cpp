/*
 * Drops Gaussians holding a NaN or an infinity from a set in place, and fails the conversion when
 * none remain. The set is five parallel arrays sharing one row index, so a row is tested, moved
 * and cut in all of them together, and count follows.
 */
#include "pipeline/gaussian_filter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "pipeline/conversion_error.h"
#include "pipeline/pipeline_log.h"

namespace quorvel {
namespace {

bool AllFinite(const float* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

void Shrink(FloatMatrix& m, std::size_t rows) {
  m.data.resize(rows * static_cast<std::size_t>(m.cols));
  m.rows = static_cast<int32_t>(rows);
}

}  // namespace

std::size_t DropNonFiniteGaussians(GaussianSet& set) {
  // A negative count is taken as zero; cast directly it would become a huge number of rows.
  const std::size_t n = static_cast<std::size_t>(std::max(set.count, 0));
  float* means = set.means.data.data();
  float* scales = set.scales.data.data();
  float* rotations = set.rotations.data.data();
  float* colors = set.colors.data.data();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!AllFinite(means + i * 3, 3) || !AllFinite(scales + i * 3, 3) ||
        !AllFinite(rotations + i * 4, 4) || !AllFinite(colors + i * 3, 3) ||
        !std::isfinite(set.opacities[i])) {
      continue;
    }
    // kept never passes i, so no unread row is overwritten: with row 1 of 4 bad, row 2 moves to 1
    // and row 3 to 2, and kept ends at 3.
    if (kept != i) {
      std::copy_n(means + i * 3, 3, means + kept * 3);
      std::copy_n(scales + i * 3, 3, scales + kept * 3);
      std::copy_n(rotations + i * 4, 4, rotations + kept * 4);
      std::copy_n(colors + i * 3, 3, colors + kept * 3);
      set.opacities[kept] = set.opacities[i];
    }
    ++kept;
  }
  if (kept == n) return 0;
  Shrink(set.means, kept);
  Shrink(set.scales, kept);
  Shrink(set.rotations, kept);
  Shrink(set.colors, kept);
  set.opacities.resize(kept);
  set.count = static_cast<int32_t>(kept);
  return n - kept;
}

void KeepUsableGaussians(GaussianSet& set) {
  const std::size_t dropped = DropNonFiniteGaussians(set);
  if (dropped > 0) {
    LogInfo("  Dropped " + std::to_string(dropped) + " Gaussians with non-finite values; " +
            std::to_string(set.count) + " left.");
  }
  // A negative count arrives here unchanged, since dropping nothing returns early; hence <= and
  // not ==.
  if (set.count <= 0) throw ConversionFailure(ConversionErrorCode::NoUsableGaussians);
}

}  // namespace quorvel
